// One local item and one volume: what the panel shows of them, the size count, the preview's text.
#include "window/NGetInfo.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/util/TextFormats.h"
#include "localtools/CLocalCounter.h"
#include "localtools/LocalCatalog.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/launch/OpenWith.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowser.h"
#include "window/NImageView.h"
#include "window/NPermService.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int kSizeMode = 5;
// Interval at which the size counter is polled for completion.
constexpr std::chrono::milliseconds kPoll{500};
// The text preview shows at most this much of a file.
constexpr qint64 kPreviewBytes = 100000;
// The used-space level turns to a warning and then a critical colour.
constexpr double kVolumeWarning = 0.8;
// Used fractions at or above these levels switch the level bar to amber, then red.
constexpr double kVolumeCritical = 0.9;

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// Whole seconds only, shown in the locale's long format.
QString DateText(const struct statx_timestamp& stamp) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(stamp.tv_sec);
    return QLocale().toString(date, QLocale::LongFormat);
}

// A zero code gives an empty field; otherwise the high byte comes first, e.g. bytes
// 'A','B','C','D' give "ABCD".
QString FourChars(OSType code) {
    if (code == 0)
        return {};
    const char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(chars, 4);
}

} // namespace

// The formatted string is released here; "? B" stands in when formatting fails.
QString NGetInfo::ConvertSize(UInt64 bytes) {
    CFStringRef text = FormatByteCount(bytes);
    if (text == nullptr)
        return QStringLiteral("? B");
    QString result = CFStringGetQString(text);
    CFRelease(text);
    return result;
}

// The percentage is truncated, and a share below 1% is raised to 1, e.g. 5 free of 1000 gives 0.5,
// shown as 1; a total of 0 gives 0.
int NGetInfo::FreePercent(UInt64 total, UInt64 free) {
    if (total == 0)
        return 0;
    const int percent = static_cast<int>(static_cast<double>(free) / static_cast<double>(total) * 100.0);
    return percent == 0 && free != total ? 1 : percent;
}

// On failure the panel is closed only when it was to be shown for this call.
bool NGetInfo::InitWithFile(const FileInfoClass* entry, bool showInterface, QPoint* position) {
    if (!ShowPanelForLocal(entry, showInterface, position)) {
        if (showInterface)
            CloseGetInfo();
        return false;
    }
    return true;
}

bool NGetInfo::ShowPanelForLocal(const FileInfoClass* entry, bool showInterface, QPoint* position) {
    iShowPermissions = true;
    // A new or explicitly shown panel is built; a reused panel that summarised several items drops
    // its list and returns the General tab to the single-item view.
    if (showInterface || iWindow == nullptr) {
        ShowPanel(true, position);
    } else if (iMultiItemList) {
        // A drop on a summary of several items: the panel now shows one item.
        iMultiItemList.reset();
        iLocalPane = nullptr;
        iViewsTab[kTabGeneral] = iGeneralView;
        iLastTab = nullptr;
    }
    SetupToolbar({kTabGeneral, kTabOwnership, kTabPermissions, kTabPreview});
    const std::string path = entry && entry->spec ? FSSpecPath(*entry->spec) : std::string();
    struct stat own;
    // lstat, so a link is described itself; an item that is gone shows a question and fails.
    if (path.empty() || lstat(path.c_str(), &own) != 0) {
        NQuestion::ShowQuest(Text("CantGetInfo"), 1, 2);
        return false;
    }
    iFNameSpec = *entry->spec;
    const QString qpath = QString::fromStdString(path);
    // Done before any field is filled, because it repoints iSize1..3 and iPath at the volume or
    // item widgets.
    SetInterfaceForVolume((entry->attrib & kAttribVolume) != 0);
    iWindow->setAcceptDrops(true);
    iPath->setText(qpath);
    ShowIcon(qpath);
    iImage->clear();
    QString name = CFStringGetQString(entry->cname.Get());
    if (name.isEmpty())
        name = QFileInfo(qpath).fileName().isEmpty() ? qpath : QFileInfo(qpath).fileName();
    iName->setText(name);
    iWindow->setWindowTitle(name);

    // The locked flag is the immutable attribute; a link has none of its own.
    bool locked = false;
    // O_NOFOLLOW makes a link fail to open, so it shows unlocked, and the box is disabled for it.
    if (const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        locked = IsImmutable(fd);
        close(fd);
    }
    iLocked->setChecked(locked);
    iLocked->setEnabled(!S_ISLNK(own.st_mode));

    DesktopApp app;
    OpenWith::ApplicationsFor(qpath, &app);
    if (app.id.isEmpty()) {
        iOpenBy->setText(Text("NotAssigned"));
        iOpenIcon->clear();
        iOpenIcon->hide();
    } else {
        iOpenBy->setText(app.name);
        // The desktop entry's icon is either a file path or a theme icon name.
        const QIcon icon = QFileInfo(app.icon).isAbsolute() ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
        iOpenIcon->setPixmap(icon.pixmap(16, 16));
        iOpenIcon->setVisible(!icon.isNull());
    }

    const bool link = S_ISLNK(own.st_mode);
    struct stat target;
    // stat follows the link, so reaches tells whether its target exists and whether it is a
    // folder.
    const bool reaches = stat(path.c_str(), &target) == 0;
    const bool folder = !link && S_ISDIR(own.st_mode);
    QString kind;
    if (link)
        kind = Text(reaches && S_ISDIR(target.st_mode) ? "FolderLnk" : "FileLnk");
    else if (folder)
        kind = Text((entry->attrib & kAttribVolume) ? "Volume" : "Folder");
    else
        kind = KindOfType(QMimeDatabase().mimeTypeForFile(qpath));

    // Attributes cannot be set on folders; the recurse box appears only for folders and starts
    // unchecked each time.
    iSetAttrBtn->setEnabled(!folder);
    iRecurse->setVisible(folder);
    iRecurse->setChecked(false);
    if (folder) {
        iSize1->setText(Text((entry->attrib & kAttribVolume) ? "StatVSIZE" : "StatSIZE"));
        iSize2->clear();
        iSize3->clear();
        // A folder's sizes come later from the counter through TimerCounter.
        StartCounting(false);
    } else {
        const UInt64 size = UInt64(own.st_size);
        // st_blocks counts 512-byte units whatever the filesystem's block size.
        const UInt64 onDisk = UInt64(own.st_blocks) * 512;
        iSize1->setText(QStringLiteral("%1 (%2)").arg(ConvertSize(size), NBrowser::ConvertSize(size)));
        iSize2->setText(Text("FoldInfo").arg(ConvertSize(size), ConvertSize(0)));
        iSize3->setText(QStringLiteral("%1 (%2) %3")
                            .arg(ConvertSize(onDisk), NBrowser::ConvertSize(onDisk), Text("OnDisk")));
    }

    iHasAlias = false;
    iPathStat->setText(Text("GIWhere"));
    // A reachable link is shown by its resolved target, which is kept in iAliasSpec for the
    // show-original button.
    if (link && reaches) {
        const QString original = QFileInfo(qpath).canonicalFilePath();
        FSSpec spec;
        if (!original.isEmpty() && CPathToFSSpec(original.toLocal8Bit().constData(), nullptr, &spec)) {
            iAliasSpec = spec;
            iHasAlias = true;
            iPathStat->setText(Text("Original"));
            iPath->setText(original);
        }
    }
    iKind->setText(kind);
    iNodeId->setText(QString::number(own.st_ino));

    struct statx times {};
    // Birth time is not kept by every filesystem; without it the created row is hidden.
    const bool haveTimes =
        statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &times) == 0;
    iModified->setText(haveTimes && (times.stx_mask & STATX_MTIME) ? DateText(times.stx_mtime) : QString());
    const bool born = haveTimes && (times.stx_mask & STATX_BTIME);
    iCreated->setText(born ? DateText(times.stx_btime) : QString());
    iCreated->setVisible(born);
    iCreatedStat->setVisible(born);

    FillNamePopUps();
    ReadOwnerGroup();

    OSType type = 0;
    OSType creator = 0;
    FSRef ref;
    if (FSpMakeFSRef(&iFNameSpec, &ref) == noErr)
        FSGetTypeCreator(&ref, &type, &creator);
    iCreator->setText(FourChars(creator));
    iType->setText(FourChars(type));

    // The starting permission buttons are kept in iOrgPerm.
    iOrgPerm = iPerm->ConvertPermCodeToButtons(UInt16(own.st_mode), true);
    iShowOrg->setVisible(iHasAlias);
    // Only a panel with no tab shown yet opens on General.
    if (iLastTab == nullptr)
        tact(kTabGeneral);
    ShowWindow(position);
    iWindow->activateWindow();
    return true;
}

void NGetInfo::ShowIcon(const QString& path) {
    const QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    iIconImage->SetImage(icon);
    iSmallIcon->SetImage(icon);
}

// Repoints the size and path pointers at the volume or the item widget set, so later code writes
// to whichever one is shown.
void NGetInfo::SetInterfaceForVolume(bool volume) {
    if (volume) {
        iSize1 = iVSize1;
        iSize2 = iVSize2;
        iSize3 = iVSize3;
        iPath = iVPath;
        struct statvfs info;
        const QByteArray path = QString::fromStdString(FSSpecPath(iFNameSpec)).toLocal8Bit();
        UInt64 total = 0;
        UInt64 free = 0;
        if (statvfs(path.constData(), &info) == 0) {
            // f_bavail counts blocks available to ordinary users, so free can be below what the
            // root user sees.
            total = UInt64(info.f_blocks) * info.f_frsize;
            free = UInt64(info.f_bavail) * info.f_frsize;
        }
        iCapacity->setText(QStringLiteral("%1 (%2)").arg(ConvertSize(total), NBrowser::ConvertSize(total)));
        // For example, 100 GB total with 15 GB free gives used 0.85, a bar value of 850 and the
        // warning colour.
        const double used = total == 0 ? 0.0 : double(total - std::min(free, total)) / double(total);
        iVolProgress->setValue(static_cast<int>(used * 1000));
        const char* colour = used >= kVolumeCritical  ? "#d03030"
                             : used >= kVolumeWarning ? "#e0a020"
                                                      : "#3a8ee6";
        iVolProgress->setStyleSheet(
            QStringLiteral("QProgressBar::chunk { background: %1; }").arg(QString::fromLatin1(colour)));
        iFreeSpace->setText(QStringLiteral("%1%2").arg(FreePercent(total, free)).arg(Text("FreeSpace1")));
    } else {
        iSize1 = iLSize1;
        iSize2 = iLSize2;
        iSize3 = iLSize3;
        iPath = iLPath;
        iVolProgress->setValue(0);
    }
    QWidget* general = volume ? iVolGeneralView : iGeneralView;
    // If General is showing, it is reactivated so the newly chosen view replaces the old one.
    const bool showing = iLastTab == iViewsTab[kTabGeneral];
    iViewsTab[kTabGeneral] = general;
    if (showing) {
        iLastTab = nullptr;
        tact(kTabGeneral);
    }
}

// ---- Size counts ----

void NGetInfo::StartCounting(bool list) {
    // The counter is reused across counts; if it refuses to start, no timer runs and the size
    // fields keep what they had.
    if (!iLocalCounter)
        iLocalCounter = std::make_unique<CLocalCounter>();
    const bool started = list ? iLocalCounter->StartForItems(iMultiItemList.get(), kSizeMode)
                              : iLocalCounter->StartForSpec(&iFNameSpec, kSizeMode);
    if (!started)
        return;
    delete iLocalCalcTimer;
    iLocalCalcTimer = new QTimer(this);
    connect(iLocalCalcTimer, &QTimer::timeout, this, [this] { TimerCounter(); });
    iLocalCalcTimer->start(kPoll);
}

void NGetInfo::TimerCounter() {
    // Polled every kPoll until the counter is done; a count stopped on request leaves the first
    // size field empty.
    if (!iLocalCounter || !iLocalCounter->IsDone())
        return;
    delete iLocalCalcTimer;
    iLocalCalcTimer = nullptr;
    if (iLocalCounter->IsStopRequested()) {
        iSize1->clear();
        return;
    }
    SetFileFoldInfo(iLocalCounter->logicalTotal, iLocalCounter->finder.files, iLocalCounter->finder.folders,
                    'X', iLocalCounter->physicalTotal);
}

// Kind 'X' is a local count whose numbers replace the fields; every other kind adds to the running
// totals, and with several items the totals are shown.
void NGetInfo::SetFileFoldInfo(UInt64 size, UInt32 files, UInt32 folders, char kind, UInt64 pSize) {
    if (kind != 'X') {
        // A remote count adds to the totals the calculation started from; a file measured alone ('F') is
        // one the selection already counted.
        iTotalSize += size;
        if (kind != 'F')
            iFiles += files;
        iFolders += folders;
        if (iMultiItemList) {
            size = iTotalSize;
            files = iFiles;
            folders = iFolders;
        }
    }
    const QString text = QStringLiteral("%1 (%2)").arg(ConvertSize(size), NBrowser::ConvertSize(size));
    // Upper-case kinds are final and lower-case ones provisional, shown with "~"; 'X' writes the
    // local fields and every other kind writes the remote ones.
    if (kind < 'a') {
        if (kind == 'X') {
            iSize1->setText(text);
            iSize3->setText(QStringLiteral("%1 (%2) %3")
                                .arg(ConvertSize(pSize), NBrowser::ConvertSize(pSize), Text("OnDisk")));
        } else {
            iRSize1->setText(text);
        }
    } else {
        iRSize1->setText(QStringLiteral("~%1 (~%2)").arg(ConvertSize(size), NBrowser::ConvertSize(size)));
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(kind)));
    // The files-and-folders line is written only for D, X and F in either case.
    if (upper != 'D' && upper != 'X' && upper != 'F')
        return;
    // A count of exactly 1 takes the singular word.
    const QString counts = QStringLiteral("%1 %2 %3 %4 %5.")
                               .arg(files)
                               .arg(Text(files == 1 ? "File" : "FileMany"), Text("AndStr"))
                               .arg(folders)
                               .arg(Text(folders == 1 ? "Folder" : "FoldMany"));
    (kind == 'X' ? iSize2 : iRSize2)->setText(counts);
}

// ---- Preview ----

bool NGetInfo::ReadFile(const QByteArray& path) {
    // Paths over 2048 bytes are refused; anything that is not a regular file gets a listing of its
    // entries instead, which is empty and false for a non-folder.
    if (path.isEmpty() || path.size() > 2048)
        return false;
    QFile file;
    if (!OpenPreviewed(path, &file)) {
        QString text;
        for (const QString& name :
             QDir(QFile::decodeName(path)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            text += name + QLatin1Char('\n');
        iEdit->setPlainText(text);
        return !text.isEmpty();
    }
    // Text already in the preview is kept; a new read takes at most kPreviewBytes, decoded as
    // Latin-1.
    if (iEdit->document()->isEmpty())
        iEdit->setPlainText(QString::fromLatin1(file.read(kPreviewBytes)));
    return !iEdit->document()->isEmpty();
}

bool NGetInfo::OpenPreviewed(const QByteArray& path, QFile* file) {
    // By the item's own bytes (a name that is no UTF-8 has no text that leads back to it), and without
    // waiting: only a regular file holds something to show, a named pipe would hold the panel until
    // something writes to it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // On success the QFile owns the descriptor through AutoCloseHandle; otherwise it is closed
    // here.
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (fd >= 0)
        ::close(fd);
    return false;
}
