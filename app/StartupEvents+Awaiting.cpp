// Until the single-instance event channel is built, start-up installs no handlers and has no queued
// argument events to dispatch.
#include "app/StartupEvents.h"

void InstallStartupEventHandlers(int) {}

void DispatchQueuedArgumentEvents() {}
