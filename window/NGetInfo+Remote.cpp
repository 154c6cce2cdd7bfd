// The panel for items of a remote pane: what a row's listing tells of it, and the three things the panel asks
// of the pane's server through its document (a size count, a permission change, an owner and group change),
// one at a time, since the pane runs one command at a time.
#include "window/NGetInfo.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/strings/KestString.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NImageView.h"
#include "window/NPermService.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QWidget>

#include <cinttypes>
#include <cstdio>

namespace {

// On a server's entry the archive-member bit marks a package, the enterable bit an S3 bucket.
constexpr UInt32 kAttribPackage = kAttribArchiveEntry;
constexpr UInt32 kAttribBucket = kAttribEnterable;

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

QString SizeText(UInt64 size) {
    return QStringLiteral("%1 (%2)").arg(NGetInfo::ConvertSize(size), NBrowser::ConvertSize(size));
}

NDocument* DocumentOf(NFileBrowser* pane) {
    return pane != nullptr ? dynamic_cast<NDocument*>(pane->Delegate()) : nullptr;
}

QString Utf8(const XString& text) {
    return QString::fromUtf8(text.Text() != nullptr ? text.Text() : "").trimmed();
}

// A row's item by its whole path, as the pane shows paths, in the folder the panel was opened on: the pane
// may have gone on into a folder where the same names are other items, and the listed bytes read as UTF-8
// would name something else on a server of another encoding.
QString PathBelow(const QString& folder, int style, const FileInfoClass* entry) {
    const QString name = entry->cname.Get() != nullptr
                             ? CFStringGetQString(entry->cname.Get())
                             : QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
    if (style == kPathStyleVms && !folder.startsWith(QLatin1Char('/')))
        return StringByAppendingRemotePathComponent(folder, name, !(entry->attrib & kAttribFolder));
    return StringByAppendingRemotePathComponent(folder, name, style);
}

} // namespace

int NGetInfo::RemoteProtocol() const {
    return iBrowser && iBrowser->iConnectInfo ? iBrowser->iConnectInfo->protocol : -1;
}

bool NGetInfo::RemoteOffersModes() const {
    const int protocol = RemoteProtocol();
    return protocol == kServerProtocolFtp || protocol == kServerProtocolSftp ||
           protocol == kServerProtocolFtpTls;
}

bool NGetInfo::InitWithFileInfo(const NFileBrowserRow* row, NFileBrowser* brws, QPoint* position) {
    if (row == nullptr || row->ItemID() == nullptr || brws == nullptr || brws->Type() != kPaneRemote)
        return false;
    iBrowser = brws;
    return ShowPanelForRemote(row, position);
}

bool NGetInfo::ShowPanelForRemote(const NFileBrowserRow* row, QPoint* position) {
    const FileInfoClass* entry = row->ItemID();
    iShowPermissions = RemoteOffersModes();
    iPathStyle = iBrowser->iFtp ? iBrowser->iFtp->pathStyle : kPathStyleUnix;
    iRemoteFolder = iBrowser->iRemotePath;
    ShowPanel(false, position);
    if (iShowPermissions)
        SetupToolbar({kTabGeneral, kTabOwnership, kTabPermissions});
    else
        SetupToolbar({kTabGeneral, kTabOwnership});
    iSmallIcon->SetImage(NFileBrowser::GetRemoteIcon(entry));
    iShowOrg->hide();

    const bool folder = (entry->attrib & kAttribFolder) != 0;
    const bool link = (entry->attrib & kAttribAlias) != 0;
    const bool bucket = (entry->attrib & kAttribBucket) != 0;
    QString kind;
    iRSize1->clear();
    iRSize2->clear();
    if (folder) {
        kind = QStringLiteral("Folder");
        if (entry->attrib & kAttribPackage) {
            kind = QStringLiteral("PackFolder");
            iRSize1->setText(SizeText(entry->size));
        }
    } else {
        kind = (entry->attrib & kAttribPackage) ? QStringLiteral("PackFile")
               : bucket                         ? QStringLiteral("Bucket")
                                                : QStringLiteral("File");
        iRSize1->setText(SizeText(entry->size));
        // A plain file's size is its listed one; a link or a bucket is measured on the server.
        iRCalcBtn->setVisible(iBrowser && (link || bucket));
        iRecurse->hide();
    }
    if (link)
        kind += QStringLiteral("Lnk");
    iRKind->setText(LoadLocalized(kind));

    // The row's path below the pane's folder, one name after another in the server's style.
    const QString relative = row->RelativePath();
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? relative : parts.last();
    iName->setText(name);
    iWindow->setWindowTitle(name);
    QString path = iRemoteFolder;
    if (iPathStyle == kPathStyleVms && !iRemoteFolder.startsWith(QLatin1Char('/'))) {
        path = StringByAppendingRemotePathComponent(path, relative, !folder);
    } else {
        for (const QString& part : parts)
            path = StringByAppendingRemotePathComponent(path, part, iPathStyle);
    }
    iRPath->setText(path);

    iOwnerGroup[0] = Utf8(entry->user);
    iOwnerGroup[1] = Utf8(entry->group);
    const bool s3 = RemoteProtocol() == kServerProtocolAmazonS3;
    iGroupR->setEnabled(iShowPermissions);
    iSetBtn1->setEnabled(iShowPermissions);
    iGroupL->setEnabled(iShowPermissions);
    iGroupR->setText(iShowPermissions ? iOwnerGroup[1] : QString());
    iGroupR->setReadOnly(!iShowPermissions);
    iOwnerR->setText(iShowPermissions || s3 ? iOwnerGroup[0] : QString());
    iOwnerR->setEnabled(iShowPermissions || s3);
    iOwnerR->setReadOnly(!iShowPermissions);
    iSetBtn1->setVisible(iShowPermissions);

    const bool dated =
        entry->time.highSeconds != 0 || entry->time.lowSeconds != 0 || entry->time.fraction != 0;
    if (dated) {
        const QDateTime date = QDateTime::fromSecsSinceEpoch(UnixSecondsFromUTCDateTime(entry->time));
        iModified->setText(
            QStringLiteral("%1 %2").arg(QLocale().toString(date.date(), QLocale::LongFormat),
                                        QLocale().toString(date.time(), QLocale::ShortFormat)));
    } else {
        iModified->setText(Text("Unknown"));
    }

    iOrgPerm = iPerm->ConvertPermCodeToButtons(NAppHelp::GetPermCode(entry->perm.Text()), true);
    iBrowser->RegisterForGetInfo(this);
    SetInterfaceForBackground();
    ShowWindow(position);
    iWindow->activateWindow();
    return true;
}

void NGetInfo::ReadRemoteSelection(const std::vector<NFileBrowserRow*>& rows) {
    iPathStyle = iBrowser->iFtp ? iBrowser->iFtp->pathStyle : kPathStyleUnix;
    iRemoteFolder = iBrowser->iRemotePath;
    iMultiLock[0]->hide();
    iMultiLock[1]->hide();
    iPermClear = 0;
    iPermSet = 0xFFFF;
    iMFiles = iMFolders = 0;
    iMTotalSize = 0;
    iMHasLink = false;
    std::map<QString, int> kinds;
    for (NFileBrowserRow* row : rows) {
        const FileInfoClass* entry = row->ItemID();
        if (entry == nullptr || row->iName == QLatin1String(".."))
            continue;
        iMultiItemList->Add(new FileInfoClass(*entry));
        const bool folder = (entry->attrib & kAttribFolder) != 0;
        if (folder) {
            ++iMFolders;
        } else {
            ++iMFiles;
            iMTotalSize += entry->size;
        }
        iMHasLink = iMHasLink || (entry->attrib & kAttribAlias);
        const UInt16 mode = NAppHelp::GetPermCode(entry->perm.Text());
        iPermSet &= mode;
        iPermClear |= mode;
        // A server's item has no type of its own to ask for: its name tells it.
        QString kind;
        if (folder) {
            kind = Text("BFolder");
        } else if (row->iName.contains(QLatin1Char('.'))) {
            const QMimeType type = QMimeDatabase().mimeTypeForFile(row->iName, QMimeDatabase::MatchExtension);
            kind = type.isDefault() ? QString() : type.comment();
        } else {
            kind = Text("File");
        }
        if (!kind.isEmpty())
            ++kinds[kind];
    }
    ShowMergedPermissions();
    iSmallIcon->SetImage(QFileIconProvider().icon(QAbstractFileIconProvider::File));
    iMultiKind->setReadOnly(false);
    iMultiKind->setPlainText(KindSummary(kinds));
    iMultiKind->moveCursor(QTextCursor::Start);
    iMultiKind->ensureCursorVisible();
    iMultiKind->setReadOnly(true);
    iRecurse->setVisible(iMFolders != 0);
    iRSize1 = iMSize1;
    iRSize2 = iMSize2;
    iMSize3->hide();
    iMSize1->clear();
    iMSize2->clear();
    const bool countable = iMFolders != 0 || iMHasLink;
    iMCalcBtn->setVisible(countable);
    if (iMFolders == 0) {
        iRSize1->setText(SizeText(iMTotalSize));
        iRSize2->setText(QStringLiteral("%1 %2").arg(iMFiles).arg(Text("FileMany")));
    }
    iBrowser->RegisterForGetInfo(this);
    SetInterfaceForBackground();
}

QString NGetInfo::RSuperPath() const {
    if (!iWasRemote)
        return {};
    if (iMultiItemList)
        return iRemoteFolder;
    return SuperRemotePathComponent(iRPath->text(), iPathStyle);
}

// ---- The three tasks ----

void NGetInfo::StopRemoteTask() {
    if (NDocument* document = DocumentOf(iBrowser))
        document->Stop(true, iBrowser);
}

void NGetInfo::CalcSize() {
    if (!iBrowser)
        return;
    iTotalSize = iMTotalSize;
    iFiles = iMFiles;
    iFolders = iMFolders;
    if (iRemoteCalculating) {
        StopRemoteTask();
        iRemoteCalculating = false;
        SetInterfaceForBackground();
        SizeFinished();
        return;
    }
    NDocument* document = DocumentOf(iBrowser);
    if (document == nullptr)
        return;
    bool started = false;
    int awaited = 1;
    if (!iMultiItemList) {
        const QString path = iRPath->text();
        started = document->CalcOneDirSize(this, path, LastRemotePathComponent(path, iPathStyle), iBrowser);
    } else {
        CFileInfoList counted;
        FileInfoClass* entry = nullptr;
        int position = 0;
        while (iMultiItemList->GetNext(&entry, &position)) {
            if (!(entry->attrib & (kAttribFolder | kAttribAlias)))
                continue;
            auto* copy = new FileInfoClass(*entry);
            // Counted by its whole path as the pane shows paths, which the pane turns into the server's
            // bytes.
            const QString path = PathBelow(iRemoteFolder, iPathStyle, entry);
            copy->name = XString(path.toUtf8().constData());
            // Its row shows the count only while the pane still lists the folder it is in.
            if (iBrowser->iRemotePath != iRemoteFolder) {
                CFStringRef shown = CFStringCreateWithQString(path);
                copy->cname = CString(shown);
                CFRelease(shown);
            }
            counted.Add(copy);
        }
        awaited = counted.GetCount();
        started = awaited > 0 && document->CalcMultiDirSize(this, &counted, iBrowser);
    }
    if (!started) {
        sound::NSBeep();
        return;
    }
    iSizesAwaited = awaited;
    iRemoteCalculating = true;
    iRSize1->setText(Text("StatSIZE"));
    iRSize2->clear();
    SetInterfaceForBackground();
}

void NGetInfo::SizeReady(const QString& result) {
    // Local panels count on their own; an answer to a calculation already ended (stopped, let go) is late.
    if (!iRemoteCalculating)
        return;
    // The pane counts one item after another and answers each: the calculation ends with the last.
    const bool last = --iSizesAwaited <= 0;
    // "-" is a count stopped; a count that failed is an error, which no later item's total may hide.
    const bool failedBefore = iRSize1->text() == Text("CalcErr");
    bool failed = result != QLatin1String("-");
    if (!result.isEmpty() && result.front().isDigit()) {
        unsigned long long size = 0;
        unsigned files = 0;
        unsigned folders = 0;
        char kind = 0;
        const QByteArray text = result.toLatin1();
        failed = std::sscanf(text.constData(), "%llu %u %u %c", &size, &files, &folders, &kind) != 4;
        if (!failed && !failedBefore)
            SetFileFoldInfo(size, files, folders, kind, 0);
    }
    if (failed) {
        iRSize1->setText(Text("CalcErr"));
        iRSize2->clear();
    }
    if (last) {
        iRemoteCalculating = false;
        SetInterfaceForBackground();
        SizeFinished();
    }
}

void NGetInfo::SizeFinished() {
    if (iCalcProg != nullptr)
        iCalcProg->hide();
    if (iCalcBtn != nullptr)
        iCalcBtn->setText(Text("BtnCalcSize"));
    if (iRSize1 != nullptr && iRSize1->text() == Text("StatSIZE")) {
        iRSize1->clear();
        iRSize2->clear();
    }
}

void NGetInfo::PermReady(bool ok, bool stopped) {
    if (iAttrSetting) {
        iAttrSetting = false;
        SetInterfaceForBackground();
        if (stopped)
            return;
        if (ok) {
            ShowSetOk();
            return;
        }
        const char* reply = iBrowser && iBrowser->iFtp ? iBrowser->iFtp->reply.GetText() : nullptr;
        NQuestion::ShowSheetFromRes(QStringLiteral("PermErr"),
                                    QString::fromUtf8(reply ? reply : "").trimmed(), 1, 0, iWindow);
        // The boxes and the octal text as the panel showed them at opening.
        if (iMultiItemList)
            ShowMergedPermissions();
        else
            iPerm->ConvertPermCodeToButtons(iOrgPerm, true);
        return;
    }
    if (!iOGSetting)
        return;
    iOGSetting = false;
    SetInterfaceForBackground();
    if (stopped || ok)
        return;
    iOwnerR->setText(iOwnerGroup[0]);
    iGroupR->setText(iOwnerGroup[1]);
    NQuestion::ShowSheet(Text("OGErr"), 1, 0, iWindow);
    iPerm->ConvertPermCodeToButtons(iOrgPerm, true);
}

// Busy: the running task's button stops it, the others wait. Idle: every button of an attached panel is free.
void NGetInfo::SetInterfaceForBackground() {
    if (!iWasRemote)
        return;
    struct Task {
        QPushButton* button;
        QProgressBar* indicator;
        bool running;
        const char* idle;
    };
    const Task tasks[] = {{iCalcBtn, iCalcProg, iRemoteCalculating, "BtnCalcSize"},
                          {iAttrBtn, iAttrProg, iAttrSetting, "BtnAttrSet"},
                          {iSetBtn1, nullptr, iOGSetting, "BtnAttrSet"}};
    const bool attached = iBrowser != nullptr;
    const bool busy = iRemoteCalculating || iAttrSetting || iOGSetting;
    for (const Task& task : tasks) {
        if (task.button == nullptr)
            continue;
        if (task.running) {
            task.button->setText(Text("BtnStop"));
            if (task.indicator != nullptr)
                task.indicator->show();
        } else if (task.button->text() == Text("BtnStop")) {
            task.button->setText(Text(task.idle));
            if (task.indicator != nullptr)
                task.indicator->hide();
        }
        task.button->setEnabled(attached && (task.running || !busy));
    }
    iSetBtn1->setEnabled(iSetBtn1->isEnabled() && iShowPermissions);
    if (!attached) {
        // What was read stays readable; nothing can be changed any more.
        iOwnerR->setReadOnly(true);
        iGroupR->setReadOnly(true);
        iMatrix->setEnabled(false);
        iCHMOD->setReadOnly(true);
        iRecurse->setEnabled(false);
    }
}

void NGetInfo::SetRemotePerm() {
    if (!iBrowser)
        return;
    if (iAttrSetting) {
        StopRemoteTask();
        iAttrSetting = false;
        SetInterfaceForBackground();
        return;
    }
    NDocument* document = DocumentOf(iBrowser);
    const bool recurse = !iRecurse->isHidden() && iRecurse->isChecked();
    bool started = false;
    if (document != nullptr && iMultiItemList) {
        UInt16 set = 0;
        UInt16 clear = 0xFFFF;
        iPerm->GetPermValueSet(&set, &clear);
        CFileInfoList items;
        FileInfoClass* entry = nullptr;
        int position = 0;
        while (iMultiItemList->GetNext(&entry, &position)) {
            auto* copy = new FileInfoClass(*entry);
            copy->name = iBrowser->RealFileName(PathBelow(iRemoteFolder, iPathStyle, entry));
            items.Add(copy);
        }
        started = document->ChangeRemPerm(this, &items, set, clear, recurse, iBrowser);
    } else if (document != nullptr) {
        // A field that holds no mode from 0 to 0777 never reaches the server.
        bool valid = false;
        const UInt16 mode = iPerm->GetPermValue(&valid);
        started = valid &&
                  document->ChangeRemPerm(this, iRPath->text(), QString::number(mode, 8), recurse, iBrowser);
    }
    if (!started) {
        sound::NSBeep();
        return;
    }
    iAttrSetting = true;
    SetInterfaceForBackground();
}

void NGetInfo::SetRemoteOwnerGroup() {
    if (!iBrowser || !iShowPermissions)
        return;
    if (iOGSetting) {
        StopRemoteTask();
        iOGSetting = false;
        SetInterfaceForBackground();
        return;
    }
    NDocument* document = DocumentOf(iBrowser);
    const bool recurse = !iRecurse->isHidden() && iRecurse->isChecked();
    // An empty field leaves that name as it is.
    const auto name = [](const QLineEdit* field) {
        const QString text = field->text().trimmed();
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    if (document == nullptr ||
        !document->ChangeUserGroup(this, iRPath->text(), name(iOwnerR), name(iGroupR), recurse, iBrowser)) {
        sound::NSBeep();
        return;
    }
    iOGSetting = true;
    SetInterfaceForBackground();
}
