#pragma once
// One side's tab strip: so far the title and busy mark of the tab that shows a pane.

#include <QHash>
#include <QString>

class NFileBrowser;

class NTabs {
public:
    void SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title);
    void SetBusyTab(bool busy, NFileBrowser* browser);

    QString TitleForBrowser(NFileBrowser* browser) const { return iTabs.value(browser).title; }
    bool IsBusy(NFileBrowser* browser) const { return iTabs.value(browser).busy; }
    // Forgets a pane that goes away.
    void RemoveBrowser(NFileBrowser* browser) { iTabs.remove(browser); }

private:
    struct Tab {
        QString title;
        bool busy = false;
    };
    QHash<NFileBrowser*, Tab> iTabs;
};
