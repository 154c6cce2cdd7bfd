// What a pane asks of its document when the user acts inside it: double clicks, names typed in place, focus
// and the transcript, visited folders, and the address-book and favourites menus.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/strings/KestString.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/launch/Launchers.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/S3Api.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

using document::CStringText;
using document::DisplayName;
using document::OfflineBrowsingPreferred;

namespace {

bool HasDisplayName(const FileInfoClass* item) {
    return item != nullptr && (!item->name.IsEmpty() || item->cname.Get() != nullptr);
}

// The text of a key with its "%1", "%2" place holders filled in.
QString Localized(const char* key, const QString& a = QString(), const QString& b = QString()) {
    QString text = LoadLocalized(QString::fromLatin1(key));
    if (text.contains(QLatin1String("%1")))
        text = b.isNull() ? text.arg(a) : text.arg(a, b);
    return text;
}

// A bucket name S3 accepts in a host name (virtual-host addressing), hence also without upper case.
bool ValidBucketName(const QString& name) {
    if (name.size() < 3 || name != name.toLower())
        return false;
    return S3_validate_bucket_name(name.toUtf8().constData(), S3UriStyleVirtualHost) == S3StatusOK;
}

} // namespace

uint32_t NDocument::KeyModFromQt(Qt::KeyboardModifiers keys) {
    uint32_t word = 0;
    if (keys & (Qt::AltModifier | Qt::ShiftModifier))
        word |= kKeyModOption;
    if (keys & Qt::ControlModifier)
        word |= kKeyModCommand;
    return word;
}

// ---- Double click ----

void NDocument::DoubleClickItem(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers keys) {
    DoubleClick(pane, entry, KeyModFromQt(keys));
}

void NDocument::DoubleClick(NFileBrowser* pane, FileInfoClass* item, uint32_t keyMod) {
    if (pane == nullptr || !HasDisplayName(item))
        return;
    const bool option = keyMod == kKeyModOption;
    const QString name = DisplayName(item);
    if (pane->Type() == kPaneRemote) {
        if (pane->IsLocked())
            return;
        if (item->attrib & (kAttribFolder | kAttribEnterable)) {
            if ((item->attrib & kAttribFolder) && (keyMod & kKeyModOption)) {
                DownloadSelectedItems(pane);
                return;
            }
            if (name == QLatin1String("..")) {
                GoRemoteFolderUp(pane);
                return;
            }
            if (item->attrib & kAttribAlias)
                pane->iCwdOnLink = true;
            GoRemoteFolderDown(pane, item);
            return;
        }
        if (item->attrib & kAttribAlias) {
            pane->SetSelectRemoteOn(QStringLiteral(".."));
            pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
            BeginAsyncCommand(kCmdChangeDirIfFolder, &item->name, pane);
            return;
        }
        if (iDoubleClickSynchroFlag)
            return;
        const NPrefs* prefs = NPrefs::Shared();
        const int action = prefs ? prefs->DblClickRFile() : kRemFileDownload;
        if (!option && action == kRemFileOpen)
            OpenFile(static_cast<QObject*>(nullptr));
        else if ((!option && action == kRemFileEdit) || (option && action == kRemFileDownload))
            EditWithBBEdit(false);
        else
            DownloadSelectedItems(pane);
        return;
    }
    if (pane->Type() != kPaneLocal)
        return;
    if ((item->attrib & (kAttribFolder | kAttribAlias)) && !option) {
        if (item->attrib & kAttribArchiveEntry) {
            GetZipListingFor(item, pane);
            return;
        }
        if (name == QLatin1String("..")) {
            GoLocalFolderUp(pane);
            return;
        }
        if (GoLocalFolderDown(pane, item))
            return;
    }
    if (iDoubleClickSynchroFlag)
        return;
    if (!(keyMod & kKeyModOption) && (item->attrib & kAttribArchive) && !pane->ContainsZipListing()) {
        GetZipListingFor(item, pane);
        return;
    }
    // A member of the archive shown is taken out first, then opened as a local file is.
    if ((item->attrib & kAttribArchiveEntry) && !(item->attrib & kAttribFolder) &&
        pane->ContainsZipListing()) {
        OpenZipMembers({QString::fromUtf8(item->name.Text() ? item->name.Text() : "")}, pane);
        return;
    }
    if (item->spec == nullptr)
        return;
    std::string path = FSSpecPath(*item->spec);
    if (item->attrib & kAttribAlias) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) {
            item->attrib = kAttribUnresolvedAlias;
            return;
        }
        path = resolved;
    }
    OpenLocalFiles({QString::fromStdString(path)});
}

bool NDocument::OpenLocalFiles(QStringList paths) {
    while (!paths.isEmpty()) {
        const QString path = paths.takeFirst();
        // The desktop's opener runs a program or what a launcher names instead of showing it, and a server
        // can send a file with an execute bit: running it is the user's decision, as in any file manager.
        if (!IsProgramOrLauncher(path.toStdString())) {
            OpenWithDefaultApplication(path);
            continue;
        }
        NQuestion::SetButtonOKTemp(QString::fromLatin1(kOpenButtonKey));
        NQuestion::ShowSheetFromRes(QString::fromLatin1(kOpenProgramKey),
                                    strings::ShownName(QFileInfo(path).fileName()),
                                    kQuestionOK | kQuestionCancel, kIconCaution, Window(),
                                    [document = QPointer<NDocument>(this), path, paths](int code) {
                                        if (document.isNull())
                                            return;
                                        if (code == kAnswerGoOn)
                                            document->OpenWithDefaultApplication(path);
                                        document->OpenLocalFiles(paths);
                                    });
        return true;
    }
    return true;
}

void NDocument::OpenWithDefaultApplication(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (iOpenLocalFile) {
        if (!iOpenLocalFile(url))
            CannotOpenFile(path);
        return;
    }
    // The desktop's opener tells only later, by its exit status, that no application took the file; the
    // library's own call would report it started and nothing more.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            CannotOpenFile(path);
        return;
    }
    // Not the document's child: closing the window must not end what the opener started.
    auto* process = new QProcess();
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QPointer<NDocument> document(this);
    QObject::connect(process, &QProcess::finished,
                     [document, process, path](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (document && (status != QProcess::NormalExit || code != 0))
                             document->CannotOpenFile(path);
                     });
    QObject::connect(process, &QProcess::errorOccurred,
                     [document, process, path](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         if (document)
                             document->CannotOpenFile(path);
                     });
    process->start();
}

void NDocument::CannotOpenFile(const QString& path) {
    NQuestion::ShowSheetFromRes(QString::fromLatin1(kOpenFileErrKey),
                                strings::ShownName(QFileInfo(path).fileName()), kQuestionOK, kIconCaution,
                                Window());
}

bool NDocument::DownloadSelectedItems(NFileBrowser* pane) {
    if (pane == nullptr || pane->SelectedRow() == nullptr)
        return false;
    QList<NFileBrowserRow*> rows;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (pane->GetNextFileRowSel(&row))
        if (row != nullptr && row->ItemID() != nullptr && row->iName != QLatin1String(".."))
            rows << row;
    if (rows.isEmpty())
        return true;
    NPrefs* prefs = NPrefs::Shared();
    QString folder = prefs != nullptr ? prefs->DefDownPath() : QString();
    if (folder.isEmpty())
        folder = QString::fromStdString(UserDownloadsFolder());
    // A folder that cannot be made is named with the reason, rather than every file failing on its own.
    std::string reason;
    if (!MakeUserFolder(folder.toStdString(), 0777, &reason)) {
        NQuestion::ShowSheet(
            LoadLocalized(QStringLiteral("DownloadFolderErr")).arg(folder, QString::fromStdString(reason)),
            kQuestionOK, 0, Window());
        return true;
    }
    CopyRemoteFilesToLocal(rows, pane, QUrl::fromLocalFile(folder));
    return true;
}

// ---- Names typed in place ----

bool NDocument::ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) {
    FileInfoClass* item = row ? row->ItemID() : nullptr;
    if (pane == nullptr || item == nullptr)
        return false;
    // One name for one item: a path would move it elsewhere, ".." would climb out of the folder. The rename
    // sheet is the way to move by typing a path.
    if (!IsSingleItemName(newName)) {
        NQuestion::ShowSheetFromRes(QString::fromLatin1(kBadNameKey), newName, kQuestionOK, 0, Window());
        if (item->attrib & kAttribNewItem) {
            // As if the naming was abandoned: the remote row never made goes, the local untitled folder too.
            const QString path = row->RelativePath();
            QTimer::singleShot(0, pane, [pane, path] { pane->EditingAborted(pane->GetRowNamed(path)); });
        }
        return false;
    }
    if (pane->Type() == kPaneLocal) {
        const QString oldName = DisplayName(item);
        OSErr error = paramErr;
        FSRef ref, renamed;
        // A volume's entry is its mount point: renaming that is no relabelling, and is refused.
        if (pane->iCurrentDirSpec && item->spec && FSpMakeFSRef(item->spec, &ref) == noErr) {
            error = FSRenameUnicode(&ref, newName.toStdString(), &renamed);
            if (error == afpAccessDenied) {
                // Refused, yet the item may bear the name already (a file system that keeps its own case).
                FSRef parent, named;
                if (FSGetParentRef(&ref, &parent) == noErr &&
                    FSMakeChildRef(&parent, newName.toStdString(), &named) == noErr &&
                    named.inode == ref.inode && named.device == ref.device) {
                    renamed = named;
                    error = noErr;
                }
            }
        }
        if (error == noErr) {
            // Named, a new folder is new no more: abandoning a later rename must not take it back.
            item->attrib &= ~kAttribNewItem;
            FSSpec spec;
            if (FSRefMakeFSSpec(&renamed, &spec) == noErr)
                item->SetFSSpec(&spec);
            item->name = XString(newName.toUtf8().constData());
            CFStringRef display = CFStringCreateWithQString(newName);
            item->cname = display;
            CFRelease(display);
            struct stat st {};
            if (stat(renamed.path.c_str(), &st) == 0)
                item->time = LocalItemDate(st);
            return true;
        }
        const QString message =
            error == dupFNErr ? Localized("RenErr2", oldName, newName) : Localized("RenErr1", newName);
        NQuestion::ShowSheet(message, kQuestionOK, 0, Window());
        return false;
    }
    if (pane->Type() != kPaneRemote || pane->iFtp == nullptr)
        return false;
    XString oldReal, newReal;
    RemoteRenamePaths(pane, row, newName, &oldReal, &newReal);
    pane->SetSelectRemoteOn(newName);
    if (item->attrib & kAttribNewItem) {
        const bool bucketList =
            pane->iConnectInfo && pane->iConnectInfo->protocol == kServerProtocolAmazonS3 &&
            pane->iFtp->currentDir.Text() && strcmp(pane->iFtp->currentDir.Text(), "/") == 0;
        if (bucketList && !ValidBucketName(newName)) {
            QPointer<NFileBrowser> target(pane);
            NQuestion::ShowSheet(Localized("S3BucketShort") + QStringLiteral("\n\n") +
                                     Localized("S3BucketShort2"),
                                 kQuestionOK, 0, Window(), [this, target](int code) {
                                     if (target)
                                         EditSelectedItem(code, target);
                                 });
            return true;
        }
        if (BeginAsyncCommand(kCmdMakeDir, &newReal, pane))
            item->attrib &= ~kAttribNewItem;
        return true;
    }
    CFileInfoList list(pane->iListing);
    auto* renamedEntry =
        new FileInfoClass(newReal.Text(), 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    auto* oldEntry = new FileInfoClass(*item);
    oldEntry->name = oldReal;
    list.AddHead(renamedEntry);
    list.AddHead(oldEntry);
    // A rename onto a listed name replaces that item: only a new listing shows which row is left.
    pane->iNeedRefresh = pane->iListing.LookupName(newReal.Text()) != nullptr;
    BeginAsyncCommand(kCmdRename, &list, pane);
    return true;
}

void NDocument::RemoteRenamePaths(NFileBrowser* pane, const NFileBrowserRow* row, const QString& newName,
                                  XString* from, XString* to) {
    const FileInfoClass* item = row->ItemID();
    const bool folder = item != nullptr && (item->attrib & kAttribFolder) != 0;
    const int style = pane->iFtp ? pane->iFtp->pathStyle : int(kPathStyleUnix);
    const QString oldPath = row->RelativePath();
    const QString parent = row->pParent ? SuperRemotePathComponent(oldPath, style) : QString();
    QString newPath = newName;
    const XString typed(newName.toUtf8().constData());
    if (!parent.isEmpty() && !typed.IsAbsolutePath(style)) {
        XString joined(parent.toUtf8().constData());
        joined.AppendPathComponent(typed.Text(), style, !folder);
        newPath = QString::fromUtf8(joined.Text());
    }
    *to = pane->RealFileName(newPath);
    *from = pane->RealFileName(oldPath);
    if (style == kPathStyleVms && folder)
        *from += ".DIR";
}

bool NDocument::NewItemCreationAborted(NFileBrowser* pane, NFileBrowserRow* row) {
    FileInfoClass* item = row ? row->ItemID() : nullptr;
    if (pane == nullptr || item == nullptr)
        return false;
    if (pane->Type() != kPaneLocal)
        return true;
    FSRef ref;
    if (item->spec == nullptr || FSpMakeFSRef(item->spec, &ref) != noErr)
        return false;
    FSDeleteObject(&ref);
    return true;
}

void NDocument::EditSelectedItem(int, NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    QString name;
    pane->StartSelEnumerator();
    if (!pane->GetNextSel(&name))
        return;
    pane->SetEditable(true);
    pane->RefreshAndEditNewItem(name);
    pane->SetEditable(false);
}

// ---- Visited folders ----

bool NDocument::SwitchToVisitedRemoteFolder(const QString& path, NFileBrowser* pane) {
    if (pane == nullptr || path.isEmpty())
        return false;
    const XString remote = pane->RealFileName(path);
    pane->SetSelectRemoteOn(QStringLiteral(".."));
    pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
    return BeginAsyncCommand(kCmdChangeDir, &remote, pane);
}

void NDocument::SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) {
    FSRef ref;
    FSSpec spec;
    if (pane == nullptr || !path.startsWith(QLatin1Char('/')) ||
        FSPathMakeRef(document::LocalPathBytes(path).c_str(), &ref, nullptr) != noErr ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return;
    RefreshBrowserAndCombo(pane, &spec, QStringLiteral(".."));
}

// ---- Focus and the transcript ----

void NDocument::BecomeFirstResponder(NFileBrowser* pane) {
    ClearTraceAssigments();
    if (pane == nullptr)
        return;
    // The side of the list that takes the focus is the one the window's commands act on from now.
    if (iWC)
        iWC->MakeActiveSideOf(pane);
    iTrace = pane->iTrace.get();
    if (iTrace && iWC)
        iTrace->SetTextField(iWC->iTextView1);
    if (iWC) {
        iWC->BindConsole(pane);
        iWC->NotifyButtonsChanged();
    }
}

// The selection mark of the left tab view comes with the window's tab views.
void NDocument::ResignFirstResponder(NFileBrowser*) {}

void NDocument::Refresh() {
    RefreshBrowser(iLBrws, true);
    // The right side's pane is its strip's, which the document does not keep.
    NFileBrowser* right = iRBrws;
    if (right == nullptr && iWC != nullptr && !iWC->iDroplet)
        right = iWC->SidePane(2);
    if (right != iLBrws)
        RefreshBrowser(right, true);
}

bool NDocument::CheckFolder(const QString& path, QLabel* message, NFileBrowser* pane) {
    if (pane == nullptr)
        return false;
    if (!GetFullFolderPath(path, pane->iCurrentDirSpec).isNull())
        return true;
    if (message)
        message->setText(Localized("MsgFoldNotFnd"));
    return false;
}

QString NDocument::GetFullFolderPath(const QString& path, const std::optional<FSSpec>& folder) {
    if (path.isEmpty())
        return {};
    // A relative path is the pane's, never the program's working folder; and only a folder can be gone to:
    // a file or a link to one found here would close the sheet with nothing shown. A link to a folder
    // leads to the folder itself, which the pane can list.
    QString full = path;
    if (QDir::isRelativePath(path)) {
        if (!folder)
            return {};
        full = QString::fromStdString(FSSpecPath(*folder)) + QLatin1Char('/') + path;
    }
    const QFileInfo info(full);
    const QString canonical = info.isDir() ? info.canonicalFilePath() : QString();
    return canonical.isEmpty() ? QString() : canonical;
}

// ---- Errors of the local file manager ----

bool NDocument::FileManagerErrorCopying(const QString& error, const QString& from, const QString&) {
    SetError(error, from);
    return false;
}

bool NDocument::FileManagerErrorRemoving(const QString& error, const QString& path) {
    SetError(error, path);
    return false;
}

bool NDocument::FileManagerErrorMoving(const QString& error, const QString& from, const QString&) {
    SetError(error, from);
    return false;
}

void NDocument::SetError(const QString& error, const QString& path) {
    iLocalErrors.append(QStringLiteral("%1 - %2").arg(path, error));
}

void NDocument::CantCreateFile(const QString& name) {
    NQuestion::ShowSheet(Localized("MsgCrErr", name, QStringLiteral(" ")), kQuestionOK, 0, Window());
}

// ---- Address-book and favourites menus ----

void NDocument::ABChosen(QAction* item) {
    ABChosen(item, QGuiApplication::keyboardModifiers());
}

void NDocument::ABChosen(QAction* item, Qt::KeyboardModifiers keys) {
    const QMenu* menu = item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
    if (menu == nullptr)
        return;
    const QString title = document::PaneMenuTitle(menu);
    // The address-book menus carry what they show after the side's letter ("ABLG", "ABLG*").
    const bool left = title.startsWith(QLatin1String(kMenuAddressBook))
                          ? title.mid(2, 1) == QLatin1String("L")
                          : title.endsWith(QLatin1Char('L'));
    NFileBrowser* pane = GetBrowserObjectForType(left ? kControlLeftUp : kControlRightUp);
    if (title.startsWith(QLatin1String(kMenuRemoteFavorites))) {
        const QString object = item->data().toString();
        if (pane == nullptr || object.size() < 2 || pane->iFtp == nullptr)
            return;
        const int style = pane->iFtp->pathStyle;
        QString path = object.mid(1);
        if (object.at(0) == QLatin1Char('D')) {
            pane->SetSelectRemoteOn(QStringLiteral(".."));
        } else {
            pane->SetSelectRemoteOn(LastRemotePathComponent(path, style));
            path = SuperRemotePathComponent(path, style);
        }
        pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
        pane->iCwdOnLink = true;
        const XString remote = pane->RealFileName(path);
        BeginAsyncCommand(kCmdChangeDir, &remote, pane);
        return;
    }
    if (title.startsWith(QLatin1String(kMenuFavorites))) {
        // The item carries the local path; a place of the side bar is found again through its bookmark,
        // whose volume may have come back since the menu was made.
        QString path = item->data().toString();
        const int tag = item->property("tag").toInt();
        if (pane == nullptr)
            return;
        NSideBarLink* sideBar = tag >= kMenuTagFirstSidebarItem && NMain::Shared() != nullptr
                                    ? NMain::Shared()->iSideBar
                                    : nullptr;
        if (tag >= kMenuTagFirstSidebarItem) {
            const QByteArray alias = sideBar != nullptr
                                         ? sideBar->GetAliasHandleForIndex(tag - kMenuTagFirstSidebarItem)
                                         : QByteArray();
            if (alias.isEmpty() || !sideBar->GetPosixPathFromAlias(alias, &path))
                return;
        }
        if (path.isEmpty()) {
            RefreshBrowserAndCombo(pane, nullptr, QStringLiteral(".."));
            return;
        }
        // The path's own bytes: a place's name need not be UTF-8.
        const std::string bytes = document::LocalPathBytes(path);
        struct stat st {};
        if (stat(bytes.c_str(), &st) != 0)
            return;
        FSRef ref, parent;
        FSSpec spec;
        if (S_ISDIR(st.st_mode))
            SwitchToVisitedLocalFolder(path, pane);
        else if (FSPathMakeRef(bytes.c_str(), &ref, nullptr) == noErr &&
                 FSGetParentRef(&ref, &parent) == noErr && FSRefMakeFSSpec(&parent, &spec) == noErr)
            RefreshBrowserAndCombo(pane, &spec, path.section(QLatin1Char('/'), -1));
        // Places whose icon was unknown may be reachable now.
        if (sideBar != nullptr)
            sideBar->RefreshSideBaritems();
        return;
    }
    if (!title.startsWith(QLatin1String(kMenuAddressBook)) || pane == nullptr)
        return;
    if (item->property("tag").toInt() == kMenuTagAddressBook) {
        if (pane->iTabs != nullptr)
            pane->iTabs->ShowAddressBook();
        return;
    }
    CServerInfo server;
    if (NAddrBookLink* book = NAddrBookLink::Shared())
        book->CServerInfoOfOryginal(item->data().toString(), &server);
    if (keys & Qt::ControlModifier) {
        // The pane keeps what it shows; the server opens beside it.
        pane = CreateNewTab(item->text(), pane->iTabs, false);
        if (pane == nullptr)
            return;
    }
    pane->SetChangeDirAfterLogin(CStringText(server.remote));
    ConnectFtpClient(pane, &server, kConnectNew);
}
