#pragma once
// One dragged item: a copy of its file information, the row it was dragged from and its pane (not owned).

#include "foundation/files/FileInfoClass.h"

#include <QPointer>

class NFileBrowser;

struct NDraggedInfo {
    NDraggedInfo(const FileInfoClass& info, int srcRow, NFileBrowser* browser)
        : iInfo(info), iSrcRow(srcRow), iBrowser(browser) {}

    FileInfoClass iInfo;
    int iSrcRow = -1;
    NFileBrowser* iBrowser = nullptr;
};
