#include "window/NTabs.h"

void NTabs::SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title) {
    if (browser)
        iTabs[browser].title = title;
}

void NTabs::SetBusyTab(bool busy, NFileBrowser* browser) {
    if (browser)
        iTabs[browser].busy = busy;
}
