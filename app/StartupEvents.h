#pragma once

#include <chrono>

// Installs the start-up's event handlers (by the number of the start-up step that installs them) and, after
// the first windows, dispatches the events made from this instance's own arguments: once the shown windows
// are on screen and one of them is active, or when `settleLimit` has passed.
void InstallStartupEventHandlers(int step);
void DispatchQueuedArgumentEvents(std::chrono::milliseconds settleLimit = std::chrono::seconds(5));
