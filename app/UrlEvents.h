#pragma once
// The pending URL request of the application delegate (NMain::SetURLParameters) carried out: a folder opens
// in a window, an item is fetched; the request is dropped afterwards.
void ConnectOrQueueURLRequest();
