#pragma once
// The application shell's delegate: so far the count of running transfers, the open documents, the numbers
// of new main windows, the droplet flag and the files handed over before the application is ready.

#include <QList>
#include <QString>

class NDocument;
class NFileBrowser;
class WndController;
struct FSSpec;

class NMain {
public:
    // YES adds one running transfer, NO takes one away (never below 0).
    void SetTransfer(bool running);
    int RunningTransfers() const { return iTransfers; }
    // The application is the active one of the desktop.
    static bool AmIAtFront();

    // The application's delegate; made on first use.
    static NMain* Shared();
    // Set once start-up has opened the first windows; files handed over before then wait in the slots.
    bool IsReady() const { return iReady; }
    void SetReady(bool ready) { iReady = ready; }
    // Handed-over files: an "Internet Location" file connects, a server-info file downloads. Both come
    // with the connection requests; until then the file is only accepted.
    void ReadURLFromResAndConnect(const QString&) {}
    void ReadSrvInfoAndDownload(const QString&) {}

    // Every open document, oldest first. Documents add themselves when made and leave when destroyed.
    const QList<NDocument*>& Documents() const { return iDocuments; }
    void AddDocument(NDocument* document);
    void RemoveDocument(NDocument* document);

    // The number of the next main window: 1, 2, ... up to the count of windows stored at the last quit,
    // then 0 (no stored settings).
    int WhatsMyNumber();
    void SetLastOpenedDocNumber(int count) { iLastOpenedDocNumber = count; }
    // 1 while the user's command for a new main window makes a document.
    int iUserNewDocument = 0;

    // The nearest visible main window to the right of the given one, wrapping to the leftmost; none when
    // it is the only one.
    WndController* BrowserToTheRight(bool unused, WndController* controller) const;

    // Shows a local folder (for a file, the folder holding it) with ".." selected in the document's selected
    // pane, or in a new local tab of that pane's strip when the pane is remote. A spec without a path is the
    // all-disks level, shown only by a local pane. Answers the pane that shows it; nullptr when the document
    // has no selected pane or nothing exists at the path.
    NFileBrowser* OpenLocalFolder(const FSSpec* folder, NDocument* document);

    // Set by whoever opens a droplet window, read and cleared by that window's controller.
    static bool DropletWindowFlag;

    // Files handed to documents before the application was ready: "Internet Location" files and the
    // others, one slot each, for start-up to open.
    static QString PendingLocationFile;
    static QString PendingServerFile;

private:
    int iTransfers = 0;
    bool iReady = false;
    int iCurrentDocNumber = 0;
    int iLastOpenedDocNumber = 0; // written by the quit handling
    QList<NDocument*> iDocuments;
};
