#pragma once

// Installs the start-up's event handlers (by the number of the start-up step that installs them) and, after
// the first windows, dispatches the events made from this instance's own arguments.
void InstallStartupEventHandlers(int step);
void DispatchQueuedArgumentEvents();
