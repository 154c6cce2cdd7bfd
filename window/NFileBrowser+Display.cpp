// What a row shows besides its texts: its icon (made when the row is first shown, kept in the row) and its
// text colour by its attribute bits.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/EntryPicture.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"

#include <QColor>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QTreeView>

#include <algorithm>

namespace {
constexpr uint32_t kAttribNewEntry = 128;
constexpr uint32_t kAttribServer = 0x2000;
constexpr int kIconSize = 16;
// Logical header columns: a row's icon is made only for column 0, and its kind only for column 3.
constexpr int kRowIconColumn = 0;
constexpr int kKindColumn = 3;

// Built on the first call and then shared by every row for the rest of the process.
const QIcon& FolderIcon() {
    static const QIcon icon = NSWorkspace::iconForFileType(NSWorkspace::FourCC("fldr"));
    return icon;
}

const QIcon& DocumentIcon() {
    static const QIcon icon = NSWorkspace::iconForFileType(NSWorkspace::FourCC("docu"));
    return icon;
}

// One icon per MIME type for the whole process: a large folder has few types and many files.
QIcon IconForName(const QString& name) {
    // Keyed by the MIME type's name, so each type is looked up in the icon theme once.
    static QHash<QString, QIcon> byType;
    static const QMimeDatabase database;
    // MatchExtension judges by the name alone and never opens the file, so the same lookup serves
    // names that are not on this disk.
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // The default type means the extension matched nothing, so the plain document icon is used.
    if (type.isDefault())
        return DocumentIcon();
    auto it = byType.find(type.name());
    if (it == byType.end()) {
        // Tries the type's own theme icon, then its generic one. A null result is stored as the
        // document icon, so the theme is not asked again for that type.
        QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        it = byType.insert(type.name(), icon.isNull() ? DocumentIcon() : icon);
    }
    return *it;
}

QIcon WithLinkBadge(const QIcon& icon) {
    // Keyed by the source icon's cacheKey, so each distinct icon is drawn and badged only once.
    static QHash<qint64, QIcon> badged;
    const auto it = badged.constFind(icon.cacheKey());
    if (it != badged.constEnd())
        return *it;
    QPixmap canvas(kIconSize, kIconSize);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    icon.paint(&painter, 0, 0, kIconSize, kIconSize);
    // Without the LinkArrow image, the result is the icon redrawn at 16 pixels with no badge.
    const QIcon badge = NamedImages::ImageNamed(QStringLiteral("LinkArrow"));
    if (!badge.isNull())
        badge.paint(&painter, 0, 0, kIconSize, kIconSize);
    painter.end();
    return *badged.insert(icon.cacheKey(), QIcon(canvas));
}

// Reads one colour through the given getter. With no shared prefs it returns an invalid QColor,
// which RowForeground turns into no foreground at all. Alpha is not carried over.
QColor PrefColor(PrefsColor (NPrefs::*get)() const) {
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr)
        return {};
    const PrefsColor c = (prefs->*get)();
    return QColor::fromRgbF(c.red, c.green, c.blue);
}
} // namespace

// Tries, in order, the entry's own picture, then folder, server, or the name's MIME type. The link
// badge is added to the last three only, never to a picture.
QIcon NFileBrowser::GetRemoteIcon(const FileInfoClass* entry) {
    if (entry == nullptr)
        return DocumentIcon();
    // An entry that brought a picture of itself (a video's thumbnail) is shown by it; one whose picture is
    // missing or unreadable keeps the icon of its kind.
    if (const EntryPictureObject* picture = EntryPictureObject::Of(entry); picture && !picture->picture.isEmpty()) {
        const QImage image = QImage::fromData(picture->picture);
        if (!image.isNull()) {
            // Centred on a square, so that a wide picture takes the height of the other rows' icons.
            const int side = std::max(image.width(), image.height());
            QPixmap square(side, side);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.drawImage((side - image.width()) / 2, (side - image.height()) / 2, image);
            painter.end();
            return QIcon(square);
        }
    }
    QIcon icon;
    if (entry->attrib & kAttribFolder)
        icon = FolderIcon();
    else if (entry->attrib & kAttribServer)
        icon = QIcon::fromTheme(QStringLiteral("network-server"),
                                NSWorkspace::iconForFileType(NSWorkspace::FourCC("srvr")));
    else
        icon = IconForName(QString::fromUtf8(entry->name.Text() ? entry->name.Text() : ""));
    return (entry->attrib & kAttribAlias) ? WithLinkBadge(icon) : icon;
}

int NFileBrowser::ServerProtocol() const {
    // Gives 0 for a pane that is not remote or has no connection record.
    return iType == kPaneRemote && iConnectInfo ? iConnectInfo->protocol : 0;
}

// Called per row and column. The kind is prepared on every call, but the icon only while
// row->iIcon is still null, because the icon is kept in the row.
void NFileBrowser::PrepareRowForDisplay(NFileBrowserRow* row, int column) {
    if (row == nullptr)
        return;
    if (column == kKindColumn) {
        PrepareItemKind(row, iType);
        return;
    }
    if (column != kRowIconColumn || !row->iIcon.isNull())
        return;
    const FileInfoClass* entry = row->ItemID();
    // Entries carrying the new-entry bit get only the plain folder or document icon, with no
    // lookup by name.
    if (entry != nullptr && (entry->attrib & kAttribNewEntry)) {
        row->iIcon = (entry->attrib & kAttribFolder) ? FolderIcon() : DocumentIcon();
        return;
    }
    // Only local and burn-list panes with a file spec take the local path. Everything else,
    // including entries without a spec, goes through GetRemoteIcon.
    const bool local = iType == kPaneLocal || iType == kPaneBurnList;
    if (!local || entry == nullptr || entry->spec == nullptr) {
        row->iIcon = GetRemoteIcon(entry);
        return;
    }
    QIcon icon = (entry->attrib & kAttribFolder) ? FolderIcon() : IconForName(row->iName);
    // A volume replaces whatever the folder or name gave, falling back to the folder icon.
    if (entry->attrib & kAttribVolume)
        icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"), FolderIcon());
    row->iIcon = (entry->attrib & kAttribAlias) ? WithLinkBadge(icon) : icon;
}

// The first matching bit wins. For example, a hidden alias takes the hidden colour, not the link
// colour.
QVariant NFileBrowser::RowForeground(const NFileBrowserRow* row) const {
    const FileInfoClass* entry = row ? row->ItemID() : nullptr;
    if (entry == nullptr)
        return {};
    QColor colour;
    if (entry->attrib & kAttribHidden)
        colour = PrefColor(&NPrefs::HiddenColor);
    else if (entry->attrib & kAttribAlias)
        colour = PrefColor(&NPrefs::LinkColor);
    else if (entry->attrib & kAttribArchive)
        colour = PrefColor(&NPrefs::ZipColor);
    else if (entry->attrib & kAttribArchiveEntry)
        colour = PrefColor(&NPrefs::PackedColor);
    return colour.isValid() ? QVariant(colour) : QVariant();
}

// ---- Columns ----

void NFileBrowser::SetDateColumn(bool on) {
    // An unchanged setting returns early, so the titles are not reloaded.
    if (iDateColumn == on)
        return;
    iDateColumn = on;
    ColumnTitlesChanged();
}

QString NFileBrowser::ColumnTitle(int column) const {
    constexpr int kDateColumn = 2;
    // The same column 2 has two titles, chosen by iDateColumn.
    if (column == kDateColumn)
        return LoadLocalized(iDateColumn ? QStringLiteral("DiscUsed") : QStringLiteral("Date"));
    return NBrowser::ColumnTitle(column);
}

// Syncs logical columns 1 to 4 with the prefs. A column that becomes visible is moved to visual
// place 1 if it is the size column, and otherwise to the last place. Columns are fitted only if
// something changed and fit is true.
void NFileBrowser::SetNewColumnsViewAndFit(bool fit) {
    QTreeView* view = Browser();
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    const NPrefs* prefs = NPrefs::Shared();
    const auto shown = [prefs](bool (NPrefs::*get)() const, EPrefKey key) {
        // With no shared prefs, a column is shown when its table default is nonzero.
        return prefs ? (prefs->*get)() : kPrefsTable[key].defaultNumber != 0;
    };
    struct Column {
        int logical;
        bool wanted;
    };
    constexpr int kSizeColumn = 1;
    const Column columns[] = {{1, shown(&NPrefs::Col2, kPrefCol2)},
                              {2, shown(&NPrefs::Col3, kPrefCol3)},
                              {3, shown(&NPrefs::Col4, kPrefCol4)},
                              {4, shown(&NPrefs::Col5, kPrefCol5)}};
    bool changed = false;
    for (const Column& column : columns) {
        // Skips columns the header lacks and columns already in the wanted state. Hidden equals
        // not-wanted exactly when nothing needs doing.
        if (column.logical >= header->count() || header->isSectionHidden(column.logical) == !column.wanted)
            continue;
        changed = true;
        header->setSectionHidden(column.logical, !column.wanted);
        if (!column.wanted)
            continue;
        // For example, with five sections, re-showing column 4 moves it to visual index 4, the
        // end.
        const int to = column.logical == kSizeColumn ? 1 : header->count() - 1;
        header->moveSection(header->visualIndex(column.logical), to);
    }
    if (changed && fit)
        FitColumnsToContents();
}

void NFileBrowser::FitColumnsToContents() {
    QTreeView* view = Browser();
    if (view == nullptr)
        return;
    QHeaderView* header = view->header();
    // Hidden sections are left at their widths.
    for (int logical = 0; logical < header->count(); ++logical)
        if (!header->isSectionHidden(logical))
            view->resizeColumnToContents(logical);
}

QVariant NFileBrowser::RowLevel(const NFileBrowserRow* row) const {
    const FileInfoClass* entry = row ? row->ItemID() : nullptr;
    // Only volume rows of a local pane with no current folder get a level.
    if (iType != kPaneLocal || iCurrentDirSpec || entry == nullptr || !(entry->attrib & kAttribVolume))
        return {};
    bool number = false;
    // The level is iDate read as a number. Text that does not parse gives an empty variant.
    const double level = row->iDate.toDouble(&number);
    return number ? QVariant(level) : QVariant();
}
