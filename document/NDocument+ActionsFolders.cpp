// The document's menu actions that move a pane or show what it holds: going to folders, selecting rows,
// tabs, a second window at the same place, the raw listing, the transcript and the columns.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NNewEntry.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryFile>
#include <QTreeView>

namespace {

// A number sender (a toolbar or a pane button passing its code) gives its value, anything else its tag.
int CodeOf(QObject* sender) {
    // Example: a toolbar button with intValue 7 gives 7 whatever its tag; a menu item without the
    // property gives its tag; a null sender has no property and falls to ObjectTag.
    const QVariant value = sender ? sender->property("intValue") : QVariant();
    return value.isValid() ? value.toInt() : ObjectTag(sender);
}

// Maps GoToFolder's codes to standard folder ids; 0 stands for a code with no standard folder, and
// GoToFolder then does nothing.
uint32_t StandardFolderOfCode(int code) {
    switch (code) {
    case 2:
        return kFolderComputer;
    case 3:
        return kFolderHome;
    case 4:
        return kFolderApplications;
    case 5:
        return kFolderFavorites;
    case 6:
        return kFolderDocuments;
    case 7:
        return kFolderDesktop;
    case 10:
        return kFolderDownloads;
    default:
        return 0;
    }
}

// The root of a server's path style, which GoToFolder's code 2 asks for: "\" for DOS, "[000000]"
// for VMS, "/" for the rest.
QString RootOfStyle(int pathStyle) {
    switch (pathStyle) {
    case kPathStyleDos:
        return QStringLiteral("\\");
    case kPathStyleVms:
        return QStringLiteral("[000000]");
    default:
        return QStringLiteral("/");
    }
}

// How long to wait for ls, and again for it to end after a kill.
constexpr int kListingWaitMs = 10000;

// "ls -la" of the folder, run without a shell so that no character of its name is read as a command.
// Null when ls could not run to its end.
QString LocalRawListing(const QString& folder) {
    // Output goes to a temporary file, which QTemporaryFile removes when it goes out of scope at
    // the end of this function.
    QTemporaryFile output;
    if (!output.open())
        return {};
    QProcess ls;
    ls.setStandardOutputFile(output.fileName());
    ls.setStandardErrorFile(QProcess::nullDevice());
    // "--" ends the options, so a folder whose name starts with "-" is read as a path.
    ls.start(QStringLiteral("ls"), {QStringLiteral("-la"), QStringLiteral("--"), folder});
    // A run that does not end in time is killed and waited for so it does not linger, and the
    // result is null, which ShowFileListing takes as nothing to show.
    if (!ls.waitForFinished(kListingWaitMs)) {
        ls.kill();
        ls.waitForFinished(kListingWaitMs);
        return {};
    }
    // Read back through its name, as the process wrote it.
    QFile shown(output.fileName());
    if (!shown.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(shown.readAll());
}

// The file's text read as UTF-8, or a null string when it cannot be opened.
QString FileText(const char* path) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// ---- Going to folders ----

void NDocument::GoToFolder(QObject* sender) {
    const int code = CodeOf(sender);
    // Codes 100 and 101 belong to the pane's back and forward control, which gets the code itself;
    // without a pane or control they do nothing.
    if (code == 100 || code == 101) {
        NFileBrowser* pane = SelectedBrowser();
        if (pane != nullptr && pane->BackFwd() != nullptr)
            pane->BackFwd()->Action(code);
        return;
    }
    GoToFolder(code);
}

void NDocument::GoToFolder(int code, NFileBrowser* pane) {
    if (pane == nullptr)
        pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    const bool remote = pane->Type() == kPaneRemote;
    // Code 1 goes up a folder; 8 opens the go-to sheet; 2 and 3 on a remote pane go to the server
    // root or home; the rest are standard local folders.
    if (code == 1) {
        GoFolderUp(false);
        return;
    }
    if (code == 8) {
        auto* sheet = new NGoToFolder();
        if (remote) {
            sheet->InitWithNib();
            sheet->SetEdit(pane->iRemotePath, LoadLocalized(QStringLiteral("MsgChDir")));
        } else {
            sheet->InitWithNibWithDelegate(
                [this, target = QPointer<NFileBrowser>(pane)](const QString& text, QLabel* message) {
                    return target && CheckFolder(text, message, target.data());
                });
            sheet->SetEdit(pane->iCurrentPathString, LoadLocalized(QStringLiteral("MsgChDir1")));
        }
        // The sheet's answer reaches ChangeDirectory for this pane.
        BeginPaneSheet(this, sheet, pane, Window(), &NDocument::ChangeDirectory);
        return;
    }
    if (remote && (code == 2 || code == 3)) {
        // Code 2 uses the root of the server's path style, taken as Unix without a client, so a
        // VMS server goes to "[000000]"; code 3 uses the stored remote home.
        const QString folder =
            code == 2 ? RootOfStyle(pane->iFtp ? pane->iFtp->pathStyle : kPathStyleUnix) : pane->iRemoteHome;
        pane->SetSelectRemoteOn(QStringLiteral(".."));
        pane->iUseOfflineBrowsing = true;
        // The folder is put into the server's own name form before the change-directory command
        // starts.
        const XString target = pane->RealFileName(folder);
        BeginAsyncCommand(kCmdChangeDir, &target, pane);
        return;
    }
    const uint32_t folder = StandardFolderOfCode(code);
    if (folder == 0)
        return;
    // A standard folder is a local one: a remote pane hands it to the pane beside it.
    NFileBrowser* local = remote ? BesidePane(pane, iWC) : pane;
    if (local != nullptr && local->Type() == kPaneLocal)
        SetFolder(folder, local);
}

// ---- Selection ----

void NDocument::SelectItems(QObject* sender) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    // Tags 1 and 2 ask for a pattern on a sheet prefilled with the last one, and SelectGroup gets
    // true for tag 1 and false for tag 2; tags 3, 4, 5 and 10 act at once, and other tags do
    // nothing.
    switch (const int tag = ObjectTag(sender)) {
    case 1:
    case 2: {
        auto* sheet = new NNewEntry();
        sheet->InitWithNib();
        sheet->SetPrompt(LoadLocalized(QString::fromLatin1(tag == 1 ? "ExpandSel" : "ShrinkSel")));
        sheet->SetToolTip(LoadLocalized(QStringLiteral("WldCrdTip")));
        sheet->SetNewEntry(NPrefs::Shared() ? NPrefs::Shared()->LastSel() : QString());
        BeginPaneSheet(this, sheet, pane, Window(), &NDocument::SelectGroup, tag == 1);
        break;
    }
    case 3:
        pane->SelectAll();
        break;
    case 4:
        pane->UnselectAll();
        break;
    case 5:
        pane->InvertSelection();
        break;
    case 10:
        pane->CollapseFolders();
        break;
    default:
        break;
    }
}

// ---- Tabs and windows ----

void NDocument::NewTab(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    // No tab bar or a droplet window means no new tab.
    if (pane == nullptr || pane->iTabs == nullptr || (iWC != nullptr && iWC->iDroplet))
        return;
    // The new tab carries the My Computer title and opens at the pane's current path.
    CreateNewTab(LoadLocalized(QString::fromLatin1(kMyComputerKey)), pane->iTabs, true,
                 pane->iCurrentPathString);
}

void NDocument::ChangeTab(QObject* sender) {
    NFileBrowser* pane = SelectedBrowser();
    // A nonzero tag passes true, a zero tag false.
    if (pane != nullptr && pane->iTabs != nullptr)
        pane->iTabs->ChangeTabToNext(ObjectTag(sender) != 0);
}

NDocument* NDocument::DuplicateBrowser(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return nullptr;
    // Selection, scroll position and expanded folders are taken before the new document exists.
    QPoint scroll;
    const QSet<QString> selection = pane->SaveSelection(&scroll);
    const QStringList expanded = pane->SaveExpandedItems();
    // The iNewDocument hook, when set, makes the document instead of the main object. The result
    // is null only without a selected pane or when no document was made; a document without a pane
    // is returned as it is.
    NDocument* document =
        iNewDocument ? iNewDocument() : (NMain::Shared() ? NMain::Shared()->NewDocument() : nullptr);
    NFileBrowser* copy = document ? document->SelectedBrowser() : nullptr;
    if (copy == nullptr)
        return document;
    if (pane->Type() == kPaneLocal) {
        copy->SetType(kPaneLocal);
        if (document->RefreshBrowserAndCombo(copy, pane->iCurrentDirSpec ? &*pane->iCurrentDirSpec : nullptr,
                                             QString())) {
            // Expanded folders come back before the selection, so rows inside them exist when they
            // are reselected; neither is restored if the refresh fails.
            copy->RestoreExpandedItems(expanded);
            copy->RestoreSelection(selection, scroll);
        }
        return document;
    }
    if (pane->Type() != kPaneRemote || pane->iConnectInfo == nullptr)
        return document;
    // The new pane logs in on its own and opens the folder this one shows, or the folder of the one row
    // selected in it.
    QString folder = pane->iRemotePath;
    // Example: remote path "/srv" and one selected row "docs/a.txt" give "/srv/docs"; a row
    // "a.txt" with no slash leaves "/srv".
    if (const std::vector<int> rows = pane->SelectedRowIndexes(); rows.size() == 1) {
        if (NFileBrowserRow* row = pane->FileRowAtIndex(rows.front())) {
            const QString relative = row->RelativePath();
            const qsizetype cut = relative.lastIndexOf(QLatin1Char('/'));
            if (cut > 0) {
                if (!folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                folder += relative.left(cut);
            }
        }
    }
    // The login details are copied before the converters are set up and the folder to open after
    // login is set; the connect comes last.
    copy->iConnectInfo->Assign(*pane->iConnectInfo);
    copy->InitConverters();
    copy->SetChangeDirAfterLogin(folder);
    document->ConnectFtpClient(copy, nullptr, kConnectRestored);
    return document;
}

// ---- What a pane shows ----

void NDocument::ShowFileListing(QObject* sender) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    // A text edit sender receives the listing directly; with no sender the listing is redone only
    // when the viewer is already open.
    auto* into = qobject_cast<QPlainTextEdit*>(sender);
    NTextViewer& viewer = pane->iTextViewer;
    if (sender == nullptr && !viewer.IsOpen())
        return;
    QString text, title;
    if (pane->Type() == kPaneRemote) {
        // A remote listing is the stored offline copy of the current folder's listing, read only
        // while the pane is idle; no stored file means nothing to show.
        if (pane->iFtp == nullptr || pane->iAsyncCommand != kCmdIdle)
            return;
        XString file;
        const XString folder = pane->RealFileName(pane->iRemotePath);
        pane->iFtp->FindOfflineListing(&file, folder.Text());
        if (file.Text() == nullptr || *file.Text() == '\0')
            return;
        text = FileText(file.Text());
        title = pane->iRemotePath;
    } else if (pane->ContainsZipListing() != nullptr) {
        // The tool's own output of the folder shown, as it printed it.
        if (pane->iZip == nullptr || pane->iLocalZipInProgress || pane->iZip->RawListing().empty())
            return;
        text = FileText(pane->iZip->RawListing().c_str());
        title = pane->CurrentPathString();
    } else if (!pane->iCurrentDirSpec) {
        // A pane with no folder shows the empty-listing message under the My Computer title.
        text = LoadLocalized(QStringLiteral("FLEmpty"));
        title = LoadLocalized(QString::fromLatin1(kMyComputerKey));
    } else {
        title = QString::fromStdString(FSSpecPath(*pane->iCurrentDirSpec));
        text = LocalRawListing(title);
        if (text.isNull())
            return;
    }
    if (into != nullptr) {
        into->setPlainText(text);
        return;
    }
    viewer.Open();
    // The title changes only when a sender asked, so a refresh keeps the title it had.
    if (sender != nullptr)
        viewer.SetTitle(title);
    viewer.SetText(text);
    viewer.Show();
}

void NDocument::FitColumns(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    QTreeView* view = pane ? pane->Browser() : nullptr;
    if (view == nullptr || view->header() == nullptr)
        return;
    // Every header column is sized to its content.
    for (int column = 0; column < view->header()->count(); ++column)
        view->resizeColumnToContents(column);
}

// A menu item is never a pane's own trace: it shows or hides the window's transcript drawer.
void NDocument::ShowTrace(QObject*) {
    if (QDockWidget* drawer = iWC ? iWC->TraceDrawer() : nullptr)
        drawer->setVisible(!drawer->isVisible());
}
