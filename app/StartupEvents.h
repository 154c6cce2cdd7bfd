#pragma once

// Installs the start-up's event handlers (at the start-up steps that name them) and, after the first
// windows, dispatches the events made from this instance's own arguments.
void InstallStartupEventHandlers(int step);   // step: the start-up step number that installs them
void DispatchQueuedArgumentEvents();
