#pragma once
// A pane's text viewer: a plain window showing one text file, such as the raw listing of the pane's folder.

#include "window/NTextViewer.h"

#include <QString>

class NListingViewer : public NTextViewer {
public:
    // Makes the window when it is not open.
    void Open();
    bool IsOpen() const { return iWindow != nullptr; }
    void SetText(const QString& text);
    void Show();
};
