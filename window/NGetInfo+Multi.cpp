// A summary of several items selected in one local pane, and an entry shown without its pane.
#include "window/NGetInfo.h"

#include "document/DocumentConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NAppHelp.h"
#include "localtools/CLocalCounter.h"
#include "localtools/LocalCatalog.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NImageView.h"
#include "window/NPermService.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QToolBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSizeModeMulti = 5;

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// An empty result means the entry or its spec is missing; callers take it as "skip this item".
std::string EntryPath(const FileInfoClass* entry) {
    return entry != nullptr && entry->spec != nullptr ? FSSpecPath(*entry->spec) : std::string();
}

// The generic document icon with a small lock over its lower right quarter.
QIcon GenericLockedIcon() {
    // The canvas starts transparent, so anything the 32 by 32 document icon leaves uncovered stays
    // clear.
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, QFileIconProvider().icon(QAbstractFileIconProvider::File).pixmap(32, 32));
    const QIcon lock = QIcon::fromTheme(QStringLiteral("object-locked"));
    if (!lock.isNull()) {
        painter.drawPixmap(16, 16, lock.pixmap(16, 16));
    } else {
        // Drawn when the theme has no lock: a shackle over a body.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(70, 70, 70), 2));
        painter.drawArc(QRect(20, 15, 8, 9), 0, 180 * 16);
        painter.fillRect(QRect(18, 20, 12, 10), QColor(70, 70, 70));
    }
    painter.end();
    return QIcon(image);
}

} // namespace

// The database's fallback type reads as the localized "File" rather than that type's generic
// description.
QString NGetInfo::KindOfType(const QMimeType& type) {
    return type.isDefault() ? Text("File") : type.comment();
}

// Sorting by count and walking backwards puts the largest groups first; equal counts come out in
// reverse key order. For example {"Folder": 2, "PNG image": 1} gives "2 Folders" then "1 PNG
// image", and "Class" with a count of 2 becomes "Classes".
QString NGetInfo::KindSummary(const std::map<QString, int>& kinds) {
    std::vector<std::pair<QString, int>> sorted(kinds.begin(), kinds.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    QStringList lines;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        QString kind = it->first;
        if (it->second >= 2)
            kind += kind.endsWith(QLatin1Char('s')) ? QStringLiteral("es") : QStringLiteral("s");
        lines << QStringLiteral("%1 %2").arg(it->second).arg(kind);
    }
    return lines.join(QLatin1Char('\n'));
}

// Only local and remote panes are accepted; any other pane type returns false before the window is
// touched.
bool NGetInfo::InitWithBrowser(NFileBrowser* brws, QPoint* position) {
    if (brws == nullptr || (brws->Type() != kPaneLocal && brws->Type() != kPaneRemote))
        return false;
    const bool local = brws->Type() == kPaneLocal;
    if (local)
        iLocalPane = brws;
    else
        iBrowser = brws;
    // Any earlier count is dropped before the new list is built, so its results cannot reach this
    // selection.
    iLocalCounter.reset();
    iMultiItemList = std::make_unique<CFileInfoList>();
    iShowPermissions = local || RemoteOffersModes();
    ShowPanel(local, position);
    if (iShowPermissions)
        SetupToolbar({kTabGeneral, kTabPermissions});
    else
        SetupToolbar({kTabGeneral});
    iWindow->setAcceptDrops(local);
    iShowOrg->hide();
    const std::vector<NFileBrowserRow*> rows = brws->SelectedRows();
    iName->setText(Text("Items").arg(rows.size()));
    iWindow->setWindowTitle(Text("MItems"));
    // A remote selection is read from the listing alone and the window is shown at once; the
    // local-only steps below are skipped.
    if (!local) {
        ReadRemoteSelection(rows);
        ShowWindow(position);
        return true;
    }
    // iPermSet starts with every bit on and is ANDed with each mode, so it keeps the bits all
    // items share. iPermClear starts at zero and is ORed, so it holds the bits any item has. For
    // modes 0644 and 0755 these become 0644 and 0755, and 0111 marks the mixed bits.
    iPermClear = 0;
    iPermSet = 0xFFFF;
    iMFiles = iMFolders = 0;
    for (NFileBrowserRow* row : rows) {
        const FileInfoClass* entry = row->ItemID();
        // Rows without an entry and the ".." parent row stay out of the list.
        if (entry == nullptr || row->iName == QLatin1String(".."))
            continue;
        iMultiItemList->Add(new FileInfoClass(*entry));
        struct stat info;
        const std::string path = EntryPath(entry);
        // An item that cannot be lstat'ed remains in the list for the lock and kind summaries but
        // adds nothing to the merged permissions.
        if (path.empty() || lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            iMFolders = 1;
        iPermSet &= UInt16(info.st_mode);
        iPermClear |= UInt16(info.st_mode);
    }
    ShowMergedPermissions();
    ReadMultiItemsLock();
    ReadMultiItemsType();
    iRecurse->setVisible(iMFolders != 0);
    // The size labels are pointed at the multi-item ones before counting starts, and "StatSIZE"
    // shows there until then.
    iSize1 = iMSize1;
    iSize2 = iMSize2;
    iSize3 = iMSize3;
    iMSize1->setText(Text("StatSIZE"));
    iMSize2->clear();
    iMSize3->clear();
    StartCounting(true);
    ShowWindow(position);
    return true;
}

void NGetInfo::ShowMergedPermissions() {
    iPerm->ConvertPermCodeToButtons(iPermSet, iPermClear, true);
}

void NGetInfo::ReadMultiItemsType() {
    std::map<QString, int> kinds;
    const QMimeDatabase mime;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (iMultiItemList && iMultiItemList->GetNext(&entry, &pos)) {
        const QString path = QString::fromStdString(EntryPath(entry));
        // Items with no path are not counted in any kind.
        if (path.isEmpty())
            continue;
        // Folders too in the database's words, so that they read like the documents beside them.
        const QFileInfo info(path);
        QString kind;
        if (info.exists())
            kind = KindOfType(mime.mimeTypeForFile(info));
        else if (entry->attrib & kAttribFolder)
            kind = Text("BFolder");
        else if (!info.suffix().isEmpty()) {
            // Gone since: its name alone tells its kind, and a kind the name does not tell is left out.
            const QMimeType type = mime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
            kind = type.isDefault() ? QString() : type.comment();
        } else {
            kind = Text("File");
        }
        if (!kind.isEmpty())
            ++kinds[kind];
    }
    iMultiKind->setReadOnly(false);
    iMultiKind->setPlainText(KindSummary(kinds));
    // The cursor is moved to the start so the summary shows from its first line.
    iMultiKind->moveCursor(QTextCursor::Start);
    iMultiKind->ensureCursorVisible();
    iMultiKind->setReadOnly(true);
}

void NGetInfo::ReadMultiItemsLock() {
    int count = 0;
    int locked = 0;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    // Every item counts toward the total, but one with no path or that cannot be opened adds
    // nothing to locked.
    while (iMultiItemList && iMultiItemList->GetNext(&entry, &pos)) {
        ++count;
        const std::string path = EntryPath(entry);
        if (path.empty())
            continue;
        // O_NOFOLLOW makes a symbolic link fail to open, so it counts as unlocked. O_NONBLOCK
        // keeps the open of a FIFO from waiting.
        if (const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            locked += IsImmutable(fd) ? 1 : 0;
            close(fd);
        }
    }
    iSmallIcon->SetImage(QFileIconProvider().icon(QAbstractFileIconProvider::File));
    // With three items of which one is locked, both boxes are checked; with all three locked, only
    // the first is checked and the icon gains the lock. An empty list leaves only the second box
    // checked.
    const bool all = count > 0 && locked == count;
    iMultiLock[0]->setChecked(locked > 0);
    iMultiLock[1]->setChecked(!all);
    if (all)
        iSmallIcon->SetImage(GenericLockedIcon());
}

// This read-only panel takes everything from the entry itself. Its name uses cname when that is
// non-empty, otherwise the raw name bytes as UTF-8.
bool NGetInfo::InitWithFileInfo(const FileInfoClass* entry, QPoint* position) {
    if (entry == nullptr)
        return false;
    iReadOnly = true;
    ShowPanel(false, position);
    SetupToolbar({kTabGeneral, kTabOwnership, kTabPermissions});
    const QString name = CFStringGetQString(entry->cname.Get()).isEmpty()
                             ? QString::fromUtf8(entry->name.Text())
                             : CFStringGetQString(entry->cname.Get());
    iName->setText(name);
    iWindow->setWindowTitle(name);
    const bool folder = (entry->attrib & kAttribFolder) != 0;
    iRKind->setText(Text(folder ? "Folder" : "File"));
    // A folder's listed size is not shown; a file shows it in both formats.
    iRSize1->setText(
        folder ? QString()
               : QStringLiteral("%1 (%2)").arg(ConvertSize(entry->size), NBrowser::ConvertSize(entry->size)));
    iRSize2->clear();
    iRPath->setText(name);
    iSmallIcon->SetImage(QFileIconProvider().icon(folder ? QAbstractFileIconProvider::Folder
                                                         : QAbstractFileIconProvider::File));
    iOwnerR->setText(QString::fromUtf8(entry->user.Text()).trimmed());
    iGroupR->setText(QString::fromUtf8(entry->group.Text()).trimmed());
    // The permission buttons come from the entry's listed permission text, and iOrgPerm keeps that
    // code as it was at opening.
    iOrgPerm = iPerm->ConvertPermCodeToButtons(NAppHelp::GetPermCode(entry->perm.Text()), true);
    iShowOrg->hide();
    ShowWindow(position);
    return true;
}
