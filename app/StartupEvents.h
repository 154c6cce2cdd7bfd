#pragma once
// Installs the start-up's event handlers (by the number of the start-up step) and, after the first
// windows, dispatches the events made from this instance's own arguments.
void InstallStartupEventHandlers(int step); // step: the start-up step number that installs them
void DispatchQueuedArgumentEvents();
