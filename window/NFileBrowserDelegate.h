#pragma once
// What a file pane asks of its document. Each call has a body that does nothing (or answers nothing), so a
// delegate gives bodies only to the calls it handles and the pane calls the rest without asking first.

#include "platform/cf/CFData.h"
#include "window/NBrowser.h"

#include <QString>
#include <QStringList>
#include <Qt>

#include <vector>

class FileInfoClass;
class NPreviewTaskDelegate;
class QUrl;
class NFileBrowser;
class QMimeData;
class NFileBrowserRow;
class WndController;

// What a pane lets travel onto it by any road: the operation (EDropOperation) and, when it is none and there
// is something to tell the user, the key of the message that says why and the text it names.
struct TransferAnswer {
    int operation = 0;
    const char* refusal = nullptr;
    QString about = {};
};

class NFileBrowserDelegate : public NBrowserDelegate {
public:
    // The window the pane's buttons notices go to; none outside a window.
    virtual WndController* WC() const { return nullptr; }
    // A worker's message for the pane, on the main thread.
    virtual void MainThreadResponseHandler(long /*msgid*/, CFDataRef /*data*/, NFileBrowser* /*pane*/) {}
    virtual void SetStopButton() {}
    // Starts a command of the pane's client; false when refused.
    virtual bool BeginAsyncCommand(int /*cmd*/, const void* /*param*/, NFileBrowser* /*pane*/) {
        return false;
    }
    // A pane closed before its delegate: the delegate must not keep its address.
    virtual void RemoveBrowser(NFileBrowser* /*pane*/) {}
    virtual void BecomeFirstResponder(NFileBrowser* /*pane*/) {}
    virtual void ResignFirstResponder(NFileBrowser* /*pane*/) {}
    // Shows the parent of the focused pane's folder.
    virtual void GoFolderUp(bool /*force*/) {}
    // Copies the pane's selection to the opposite pane.
    virtual void UpDownCopy(NFileBrowser* /*pane*/) {}
    // A row of the pane opened by double click or Return.
    virtual void DoubleClickItem(NFileBrowser* /*pane*/, FileInfoClass* /*entry*/,
                                 Qt::KeyboardModifiers /*keys*/) {}
    // Local files opened with the desktop's default application; false when the delegate leaves that to
    // the pane. A program or a launcher is asked about first.
    virtual bool OpenLocalFiles(QStringList /*paths*/) { return false; }
    // A name typed in place: the delegate renames the item; false leaves the row as it was.
    virtual bool ItemNameHasChanged(NFileBrowser* /*pane*/, NFileBrowserRow* /*row*/,
                                    const QString& /*name*/) {
        return false;
    }
    // A new entry's naming was abandoned: true when its row is to go.
    virtual bool NewItemCreationAborted(NFileBrowser* /*pane*/, NFileBrowserRow* /*row*/) { return false; }
    // Lists a remote pane's visited folder again (the path as the pane shows it).
    // False when the pane did not start changing folder (busy, or no path).
    virtual bool SwitchToVisitedRemoteFolder(const QString& /*path*/, NFileBrowser* /*pane*/) {
        return false;
    }
    // Lists a local folder in the pane; an empty path is the all-disks view.
    // Lists the pane's folder again; force lists it even when it seems unchanged.
    virtual void RefreshBrowser(NFileBrowser* /*pane*/, bool /*force*/) {}
    virtual void RefreshBrowserAndCombo(NFileBrowser* /*pane*/, const QString& /*folder*/) {}
    // Space in the pane's list: the selected file in the preview.
    virtual void ViewFile(NFileBrowser* /*pane*/) {}
    virtual void FillPreviewLocalInfo(NFileBrowserRow* /*row*/, NFileBrowser* /*pane*/) {}
    virtual void FillPreviewRemoteInfo(NFileBrowserRow* /*row*/, NFileBrowser* /*pane*/) {}
    // The pane's selected files in the outside editor, or fetched for what the pane's iActionAfterBBE asks.
    virtual void EditWithBBEdit(bool /*newFile*/, NFileBrowser* /*pane*/) {}
    // A preview of the pane's that is still being made stops: a pending or running download, a picture
    // being read.
    virtual void StopPVInProgress(NFileBrowser* /*pane*/) {}
    // Whether the pane is the one the window's commands and its previews follow.
    virtual bool IsPaneInUse(const NFileBrowser* /*pane*/) const { return false; }
    // Who hears of the pane's preview downloads.
    virtual NPreviewTaskDelegate* PreviewTaskDelegate() { return nullptr; }
    // Remote rows of a pane that is not a server's own (search results) dropped into a local folder: the
    // delegate fetches them; false when it does not.
    virtual bool PromisedFilesDropped(NFileBrowser* /*pane*/, const std::vector<NFileBrowserRow*>& /*rows*/,
                                      const QUrl& /*destination*/) {
        return false;
    }
    // Local files dropped on a list that collects items (the burn list): the delegate adds them; false when
    // it took none.
    virtual bool ItemHasBeenAdded(const QMimeData* /*data*/, NFileBrowser* /*pane*/) { return false; }
    // The pane's folder or its up button changed: what the window's commands may do can have changed with it.
    virtual void PaneStateChanged(NFileBrowser* /*pane*/) {}
    // The links of the pane's selected items, one a line (http: web addresses; userpass: with the login);
    // with exactly one item its link also goes into *url when url is given. Null when there is nothing to
    // link or the user cancelled.
    virtual QString GetLinksOfSelectedItemsAsHTTP(bool /*http*/, QUrl* /*url*/, bool /*userpass*/,
                                                  NFileBrowser* /*pane*/) {
        return {};
    }
};
