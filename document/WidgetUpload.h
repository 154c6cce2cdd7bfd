#pragma once
// A window opened for a widget's upload: its pane holds the files to send once logged in, and the process
// that asked is answered when the window closes.

#include <sys/types.h>

class NFileBrowser;

// The short name that marks the server record of a widget upload's window.
inline constexpr char kWidgetUploadMode[] = "_WIDGET_UPLOAD_MODE_";
// The answer to the widget whose upload window closed.
inline constexpr short kWidgetWindowClosedCode = 4;

// Answers the process that asked for a widget upload; set by start-up, null until then.
extern void (*gWidgetAnswer)(pid_t widget, short code);

// The pane holds a widget's files, not yet sent, for the server of its record.
bool WaitsForWidgetUpload(const NFileBrowser* brws);
