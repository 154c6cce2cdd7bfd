#include "window/NBrowser.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserCell.h"
#include "window/NTypeHeadOutline.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace {
const char* const kColumnTitles[] = {"Name", "Size", "Date", "Kind", "Permissions"};
constexpr int kMaxColumns = 5;
constexpr int kUnsavedColumnWidth = 100;
constexpr double kMaxColumnWidth = 10000;
constexpr int kEditDelayMs = 500;
constexpr int kPermissionsFontPoints = 12;
constexpr int kPermissionsColumn = 4; // column "5"
constexpr int kSizeColumn = 1;        // column "2"
constexpr size_t kRowsFetchedAhead = 12;

// Permission texts line up in a fixed-pitch font.
QFont PermissionsFont() {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(kPermissionsFontPoints);
    return fixed;
}

// A link's listed size is the link's own (the length of the path it holds), not its target's: its size
// cell says so. A link to a folder shows no size at all.
QVariant SizeToolTip(const NFileBrowserRow* row) {
    const FileInfoClass* entry = row->ItemID();
    if (entry == nullptr || (entry->attrib & kAttribAlias) == 0 || (entry->attrib & kAttribFolder) != 0)
        return {};
    return LoadLocalized(QStringLiteral("LinkSizeTip"));
}

// The sorted column's arrow sits at the right end of its header section. In a pane narrower than its
// columns that end can be out of sight; the section is then drawn as far as the header shows it, arrow
// included.
class SortedHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        const QRect shown = rect.intersected(viewport()->rect());
        const bool cut = isSortIndicatorShown() && logical == sortIndicatorSection() && !shown.isEmpty() &&
                         shown.right() < rect.right();
        QHeaderView::paintSection(painter, cut ? shown : rect, logical);
    }
};

// Hands a plain view's left clicks to the browser, which is no QObject of its own; an outline reports them.
class ClickFilter : public QObject {
public:
    ClickFilter(NBrowser* browser, QObject* parent) : QObject(parent), iBrowser(browser) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier)
                iBrowser->OutlineClicked(mouse->position().toPoint());
        }
        return false;
    }

private:
    NBrowser* iBrowser;
};
// Whether the name upper-cased begins with the upper-cased text. Every typed letter asks this of each row
// of a folder that may hold 100,000: plain ASCII letters are compared one by one; a name with other letters
// upper-cases only as many as were typed (upper case never shortens a letter).
bool StartsWithUpperCased(const QString& name, const QString& upper) {
    for (qsizetype i = 0; i < upper.size(); ++i) {
        if (i >= name.size())
            return false;
        const char16_t letter = name[i].unicode();
        if (letter >= 0x80)
            return name.left(upper.size()).toUpper().startsWith(upper);
        if (QChar::toUpper(char32_t(letter)) != upper[i].unicode())
            return false;
    }
    return true;
}

// The first column of every selected row. Qt's own answer notes each row it has seen in a hash, which costs
// more than the rest of a menu's validation over a long selection; ranges as wide as the rows (the views
// select whole rows) give the same rows straight away, possibly twice where ranges overlap.
QModelIndexList SelectedFirstColumns(const QItemSelectionModel* selection) {
    const QItemSelection ranges = selection->selection();
    QModelIndexList indexes;
    for (const QItemSelectionRange& range : ranges) {
        if (range.left() != 0 || range.right() != range.model()->columnCount(range.parent()) - 1)
            return selection->selectedRows(0);
        indexes.reserve(indexes.size() + range.height());
        for (int row = range.top(); row <= range.bottom(); ++row)
            indexes.append(range.model()->index(row, 0, range.parent()));
    }
    return indexes;
}

} // namespace

// The rows of one browser as Qt's model: the internal pointer of an index is its row.
class NBrowserModel : public QAbstractItemModel {
public:
    NBrowserModel(NBrowser* browser, int columns, QObject* parent)
        : QAbstractItemModel(parent), iBrowser(browser), iColumns(columns) {}

    const std::vector<NFileBrowserRow*>* Shown(const QModelIndex& parent) const {
        if (!parent.isValid())
            return iBrowser->iRootRow->LoadedChildren();
        const auto* row = static_cast<NFileBrowserRow*>(parent.internalPointer());
        return row == iFetching ? nullptr : row->LoadedChildren();
    }
    NFileBrowserRow* RowOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<NFileBrowserRow*>(index.internalPointer()) : nullptr;
    }
    QModelIndex IndexOf(NFileBrowserRow* row, int column = 0) const {
        if (row == nullptr)
            return {};
        const QModelIndex parentIndex = row->pParent ? IndexOf(row->pParent) : QModelIndex();
        const auto* siblings = Shown(parentIndex);
        if (siblings == nullptr)
            return {};
        const auto it = std::find(siblings->begin(), siblings->end(), row);
        if (it == siblings->end())
            return {};
        return createIndex(static_cast<int>(it - siblings->begin()), column, row);
    }

    QModelIndex index(int r, int column, const QModelIndex& parent) const override {
        const auto* rows = Shown(parent);
        if (rows == nullptr || r < 0 || r >= static_cast<int>(rows->size()) || column < 0 ||
            column >= iColumns)
            return {};
        // The view's layout asks for every row in turn, and for its flags and children: the rows of a large
        // folder lie all over memory, so the row some places on is fetched while this one is read.
        if (const size_t ahead = static_cast<size_t>(r) + kRowsFetchedAhead; ahead < rows->size())
            __builtin_prefetch((*rows)[ahead]);
        return createIndex(r, column, (*rows)[static_cast<size_t>(r)]);
    }
    QModelIndex parent(const QModelIndex& child) const override {
        const NFileBrowserRow* row = RowOf(child);
        return row && row->pParent ? IndexOf(row->pParent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override {
        if (parent.column() > 0)
            return 0;
        const auto* rows = Shown(parent);
        return rows ? static_cast<int>(rows->size()) : 0;
    }
    int columnCount(const QModelIndex&) const override { return iColumns; }
    bool hasChildren(const QModelIndex& parent) const override {
        return !parent.isValid() || (parent.column() == 0 && RowOf(parent)->iExpandable);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        const NFileBrowserRow* row = RowOf(parent);
        return row && row->iExpandable && !row->ChildrenLoaded() && !iBrowser->ChildrenHeldBack(row);
    }
    void fetchMore(const QModelIndex& parent) override {
        NFileBrowserRow* row = RowOf(parent);
        if (row == nullptr)
            return;
        iFetching = row; // counts no children until they are announced
        const auto* children = row->Children();
        iFetching = nullptr;
        if (children == nullptr || children->empty())
            return;
        iFetching = row;
        beginInsertRows(parent, 0, static_cast<int>(children->size()) - 1);
        iFetching = nullptr;
        endInsertRows();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        NFileBrowserRow* row = RowOf(index);
        if (row == nullptr)
            return {};
        if ((role == Qt::DecorationRole && index.column() == 0) ||
            (role == Qt::DisplayRole && index.column() == 3))
            iBrowser->PrepareRowForDisplay(row, index.column());
        if (role == Qt::ForegroundRole)
            return iBrowser->RowForeground(row);
        if (role == NBrowserLevelCell::kLevelRole)
            return index.column() == 2 ? iBrowser->RowLevel(row) : QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (index.column()) {
            case 0:
                // A name may hold line breaks or direction overrides that would make it read as another
                // name; the cell shows them, renaming in place edits the name itself.
                return role == Qt::EditRole ? row->iName : strings::ShownCharacters(row->iName);
            case 1:
                return row->iSize;
            case 2:
                return row->iDate;
            case 3:
                return row->iKind;
            case 4:
                return row->iAttr;
            default:
                return {};
            }
        }
        if (role == Qt::DecorationRole && index.column() == 0 && !row->iIcon.isNull())
            return row->iIcon;
        if (role == Qt::FontRole && index.column() == kPermissionsColumn)
            return PermissionsFont();
        if (role == Qt::ToolTipRole && index.column() == kSizeColumn)
            return SizeToolTip(row);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kMaxColumns)
            return iBrowser->ColumnTitle(section);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A press on a row that can leave the pane and a move start a drag, not a sweep of the selection;
        // ".." names no file to take along.
        if (const NFileBrowserRow* row = RowOf(index); row != nullptr && row->iName != QLatin1String(".."))
            f |= Qt::ItemIsDragEnabled;
        if (index.column() == 0 && iBrowser->iIsEditable)
            f |= Qt::ItemIsEditable;
        return f;
    }
    // Renaming in place is the file pane's command; the base class keeps the name.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        NFileBrowserRow* row = RowOf(index);
        return role == Qt::EditRole && index.column() == 0 && row != nullptr &&
               iBrowser->CommitName(row, value.toString());
    }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // Top-level rows put in a new order: the persistent indexes (selection, current row, editors) follow
    // their rows. Rows below the top level keep their places under their parents.
    template <typename Reorder> void ReorderTopRows(Reorder reorder) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        reorder();
        std::unordered_map<const NFileBrowserRow*, int> places;
        for (const QModelIndex& index : before)
            if (!index.parent().isValid())
                places.emplace(RowOf(index), -1);
        if (!places.empty()) {
            const auto* shown = iBrowser->iRootRow->LoadedChildren();
            for (size_t i = 0; shown != nullptr && i < shown->size(); ++i)
                if (auto found = places.find((*shown)[i]); found != places.end())
                    found->second = static_cast<int>(i);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            if (index.parent().isValid()) {
                after.push_back(index);
                continue;
            }
            const int place = places[RowOf(index)];
            after.push_back(place < 0 ? QModelIndex()
                                      : createIndex(place, index.column(), index.internalPointer()));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

private:
    NBrowser* iBrowser;
    int iColumns;
    NFileBrowserRow* iFetching = nullptr;
};

NBrowser::NBrowser() : iRootRow(NFileBrowserRow::TopParent(this, &iListing)) {}

NBrowser::~NBrowser() {
    if (iBrowser2 != nullptr) {
        if (auto* outline = qobject_cast<NTypeHeadOutline*>(iBrowser2.data()))
            outline->SetBrowser(nullptr);
        delete iClickFilter;
        iBrowser2->header()->disconnect(iBrowser2);
        iBrowser2->disconnect(iBrowser2);
        iBrowser2->setModel(nullptr);
    }
    delete iModel;
    delete iEditTimer;
    iNodes.clear();
}

QString NBrowser::ConvertSize(uint64_t bytes) {
    return NAppHelp::BytesToString(static_cast<double>(bytes));
}

QString NBrowser::ConvertSizeToTime(uint64_t seconds) {
    const uint64_t hours = seconds / 3600;
    return QString::asprintf("%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                             static_cast<unsigned long long>((seconds / 60) % 60),
                             static_cast<unsigned long long>(seconds % 60));
}

void NBrowser::SetupBrowser(QTreeView* view, const QFont* font, NBrowserDelegate* delegate, bool editable,
                            int columns) {
    iBrowserDelegate = delegate;
    iIsEditable = editable;
    iBrowser2 = view;
    iModel = new NBrowserModel(this, std::clamp(columns, 1, kMaxColumns), nullptr);
    if (dynamic_cast<SortedHeader*>(view->header()) == nullptr) {
        // As the view makes its own header.
        auto* sorted = new SortedHeader(Qt::Horizontal, view);
        sorted->setFirstSectionMovable(false);
        sorted->setStretchLastSection(true);
        sorted->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        view->setHeader(sorted);
    }
    view->setModel(iModel);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [this] { SelectionChanged(); });
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers); // renaming starts from the edit timer
    // A double click opens a folder; the outline must not also unfold its row, whose listing would run
    // after the folder's own and be unfolded again whenever the pane comes back to its parent.
    view->setExpandsOnDoubleClick(false);
    view->setUniformRowHeights(true);
    view->setTextElideMode(Qt::ElideMiddle);
    if (font != nullptr)
        view->setFont(*font);
    auto* nameCell = new NBrowserCell(view);
    nameCell->SetEditingBegan([this](const QModelIndex& index) { EditingBegan(iModel->RowOf(index)); });
    view->setItemDelegateForColumn(0, nameCell);
    // After the view's own handler, so a row that goes with an abandoned name has no editor left on it.
    QObject::connect(nameCell, &QAbstractItemDelegate::closeEditor, view,
                     [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                         EditingEnded(hint == QAbstractItemDelegate::RevertModelCache);
                     });
    view->setItemDelegateForColumn(2, new NBrowserLevelCell(view));
    QHeaderView* header = view->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    header->setSortIndicatorShown(false);
    QObject::connect(header, &QHeaderView::sectionClicked, view,
                     [this](int column) { HeaderClicked(column); });
    if (auto* outline = qobject_cast<NTypeHeadOutline*>(view)) {
        outline->SetBrowser(this);
        QObject::connect(outline, &NTypeHeadOutline::OutlineClicked, view,
                         [this](QPoint position) { OutlineClicked(position); });
        QObject::connect(outline, &NTypeHeadOutline::DoubleClick, view, [this] { DoubleClick(); });
        QObject::connect(outline, &NTypeHeadOutline::ReturnPressed, view, [this] { ReturnPressed(); });
    } else {
        iClickFilter = new ClickFilter(this, view);
        view->viewport()->installEventFilter(iClickFilter);
        QObject::connect(view, &QTreeView::doubleClicked, view,
                         [this](const QModelIndex&) { DoubleClick(); });
    }
    QObject::connect(view, &QTreeView::expanded, view, [this](const QModelIndex& index) {
        NFileBrowserRow* row = iModel->RowOf(index);
        if (row == nullptr)
            return;
        if (ChildrenHeldBack(row)) {
            iBrowser2->collapse(index);
            return;
        }
        row->iExpanded = true;
        if (iModel->canFetchMore(index))
            iModel->fetchMore(index); // a view not laid out yet fetches nothing by itself
        RowExpanded(row);
    });
    QObject::connect(view, &QTreeView::collapsed, view, [this](const QModelIndex& index) {
        if (NFileBrowserRow* row = iModel->RowOf(index)) {
            row->iExpanded = false;
            RowCollapsed(row);
        }
    });
}

void NBrowser::SetEditable(bool editable) {
    iIsEditable = editable;
}

void NBrowser::SetFont(const QFont& font, const QColor* color) {
    if (iBrowser2 == nullptr)
        return;
    iBrowser2->setFont(font);
    if (color != nullptr) {
        QPalette palette = iBrowser2->palette();
        palette.setColor(QPalette::Text, *color);
        iBrowser2->setPalette(palette);
    }
}

int NBrowser::ColumnCount() const {
    return iModel ? iModel->columnCount({}) : 0;
}

// ---- Rows ----

NFileBrowserRow* NBrowser::AddRow(FileInfoClass* entry, NBrowserRows* rows, NFileBrowserRow* parent) {
    if (entry == nullptr)
        return nullptr;
    QString name = entry->cname.Get() ? CFStringGetQString(entry->cname.Get()) : QString();
    if (name.isEmpty())
        name = QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
    // A row's path is its parents' path and its name: a name of another folder's item would alias that
    // item's row, and selections kept or looked up by path would land on either. Search results are named by
    // their paths and have no children.
    const bool foundItem = (iType == 3 || iType == 4) && parent == nullptr && !name.isEmpty();
    if (!IsOwnItemName(name) && !foundItem)
        return nullptr;
    auto row = std::make_unique<NFileBrowserRow>(this);
    row->pParent = parent;
    row->iName = name;
    row->SetItemID(entry);
    row->SetSizeDatePermFromFileInfo(entry);
    // A volume's date column shows how full it is.
    if ((entry->attrib & kAttribVolume) && entry->spec != nullptr) {
        struct stat st {};
        FSVolumeInfo info;
        const std::string path = FSSpecPath(*entry->spec);
        if (!path.empty() && stat(path.c_str(), &st) == 0 && GetVolumeInfoByRefNum(st.st_dev, &info) &&
            info.totalBytes > 0 && info.freeBytes <= info.totalBytes)
            row->iDate = QString::asprintf("%f", static_cast<double>(info.totalBytes - info.freeBytes) /
                                                     static_cast<double>(info.totalBytes));
    }
    rows->push_back(std::move(row));
    return rows->back().get();
}

bool NBrowser::MergeRow(NFileBrowserRow* row, CFileInfoList* listing) {
    if (row == nullptr || listing == nullptr || row->ChildArray() == nullptr)
        return false;
    row->ChildArray()->clear();
    FileInfoClass* entry = nullptr;
    for (int pos = 0; listing->GetNext(&entry, &pos);)
        AddRow(entry, row->ChildArray(), row);
    SortArray(row->ChildArray());
    return true;
}

NFileBrowserRow* NBrowser::AddTopRow(FileInfoClass* entry) {
    return AddRow(entry, &iNodes, nullptr);
}

bool NBrowser::UpdateFolderSize(NFileBrowserRow* row) {
    if (row == nullptr || row->ChildArray() == nullptr)
        return false;
    UInt64 total = 0;
    for (const auto& child : *row->ChildArray()) {
        if (child->ItemID() == nullptr || child->iSize == QLatin1String("-"))
            return false;
        total += child->ItemID()->size;
    }
    if (FileInfoClass* entry = row->ItemID())
        entry->size = total;
    row->iSize = ConvertSize(total);
    return true;
}

void NBrowser::UpdateParentFoldersSize(NFileBrowserRow* row) {
    for (NFileBrowserRow* up = row ? row->pParent : nullptr; up != nullptr && !up->iRoot; up = up->pParent)
        if (!UpdateFolderSize(up))
            break;
}

namespace {
constexpr int kShortDateStyle = 0;
constexpr int kShortTimeStyle = 0;
constexpr int kMediumTimeStyle = 1;

// Without the shared preferences (tools, early start) the registered default holds.
bool DateFlag(bool (NPrefs::*get)() const, EPrefKey key) {
    const NPrefs* prefs = NPrefs::Shared();
    return prefs ? (prefs->*get)() : kPrefsTable[key].defaultNumber != 0;
}

QString DateText(const UTCDateTime& date) {
    CString text;
    return FormatUTCDate(date, &text, kShortDateStyle) ? CFStringGetQString(text.Get()) : QString();
}

QString TimeText(const UTCDateTime& date, int style) {
    CString text;
    return FormatUTCTime(date, &text, style) ? CFStringGetQString(text.Get()) : QString();
}
} // namespace

namespace {
// The date texts made on a thread, for the zone and locale settings they were made in.
struct DateTexts {
    std::unordered_map<int64_t, QString> texts;
    static constexpr std::array<const char*, 5> kZoneNames = {"TZ", "LC_ALL", "LC_TIME", "LC_CTYPE", "LANG"};
    std::array<std::string, kZoneNames.size()> zoneValues;
    std::array<bool, kZoneNames.size()> zoneSet{};
    bool zoneKnown = false;
    int batches = 0; // open on this thread: the settings were read as the first one began

    // The texts go when a setting changed; compared without a string made per row.
    void ReadZone() {
        bool changed = !zoneKnown;
        for (size_t i = 0; i < kZoneNames.size(); ++i) {
            const char* value = std::getenv(kZoneNames[i]);
            if ((value != nullptr) == zoneSet[i] && (value == nullptr || zoneValues[i] == value))
                continue;
            changed = true;
            zoneSet[i] = value != nullptr;
            zoneValues[i] = value != nullptr ? value : "";
        }
        zoneKnown = true;
        if (changed)
            texts.clear();
    }
};
thread_local DateTexts dateTexts;
} // namespace

NBrowser::DateTextsBatch::DateTextsBatch() {
    if (dateTexts.batches++ == 0)
        dateTexts.ReadZone();
}

NBrowser::DateTextsBatch::~DateTextsBatch() {
    --dateTexts.batches;
}

QString NBrowser::ConvertDateTime(const UTCDateTime& date) {
    if (!DateFlag(&NPrefs::Col3, kPrefCol3) || !UTCDateTimeIsSet(date))
        return {};
    const bool withDate = DateFlag(&NPrefs::Col3Date, kPrefCol3Date);
    const bool withTime = DateFlag(&NPrefs::Col3Time, kPrefCol3Time);
    const bool withSeconds = DateFlag(&NPrefs::Seconds, kPrefSeconds);
    // Formatting loads the user's locale each time, far slower than a lookup: a big folder's entries share
    // their minutes, so a text is made once per shown second (or minute), zone and locale.
    // Before 1973 some zones were offset by seconds too (local mean times, Liberia until 1972), so one minute
    // of UTC could show as two: such dates are kept by the second.
    constexpr int64_t kWholeMinuteOffsetsSince = 94694400; // 1973-01-01
    const int64_t seconds = TimespecFromUTCDateTime(date).tv_sec;
    const bool byMinute = !withSeconds && seconds >= kWholeMinuteOffsetsSince;
    const int64_t key = ((byMinute ? seconds - ((seconds % 60) + 60) % 60 : seconds) << 3) |
                        (withDate ? 4 : 0) | (withTime ? 2 : 0) | (withSeconds ? 1 : 0);
    DateTexts& made = dateTexts;
    if (made.batches == 0)
        made.ReadZone();
    if (made.texts.size() >= (1u << 16))
        made.texts.clear();
    auto& texts = made.texts;
    if (const auto found = texts.find(key); found != texts.end())
        return found->second;
    const QString day = withDate ? DateText(date) : QString();
    const QString time =
        withTime ? TimeText(date, withSeconds ? kMediumTimeStyle : kShortTimeStyle) : QString();
    const QString text = withDate && withTime ? day + QLatin1Char(' ') + time : withDate ? day : time;
    texts.emplace(key, text);
    return text;
}

QString NBrowser::ConvertDateTimeFull(const UTCDateTime& date) {
    return DateText(date) + QLatin1Char(' ') + TimeText(date, kMediumTimeStyle);
}

QString NBrowser::ColumnTitle(int column) const {
    return column >= 0 && column < kMaxColumns ? QString::fromLatin1(kColumnTitles[column]) : QString();
}

void NBrowser::ColumnTitlesChanged() {
    if (iModel != nullptr)
        emit iModel->headerDataChanged(Qt::Horizontal, 0, ColumnCount() - 1);
}

void NBrowser::RemoveAllRows() {
    ++iRowsGeneration;
    iStandIn = nullptr;
    StopEditTimer();
    iCanCrash = true;
    if (iBrowser2 != nullptr && iBrowser2->selectionModel() != nullptr)
        iBrowser2->selectionModel()->clear();
    iCanCrash = false;
    if (iModel)
        iModel->BeginReset();
    iNodes.clear();
    iRootRow->UpdateShownChildren();
    if (iModel)
        iModel->EndReset();
    RowsReloaded();
}

void NBrowser::RemoveTopRows(const std::vector<NFileBrowserRow*>& rows) {
    iStandIn = nullptr;
    StopEditTimer();
    if (iBrowser2 != nullptr && iBrowser2->selectionModel() != nullptr)
        iBrowser2->selectionModel()->clear();
    if (iModel)
        iModel->BeginReset();
    std::erase_if(iNodes, [&rows](const std::unique_ptr<NFileBrowserRow>& node) {
        return std::find(rows.begin(), rows.end(), node.get()) != rows.end();
    });
    iRootRow->UpdateShownChildren();
    if (iModel)
        iModel->EndReset();
    RowsReloaded();
}

namespace {
// The rows and the added ones put in the order given, when it holds exactly those, the rows in the sequence
// they have; false (nothing changed) when it does not.
bool PlaceInOrder(NBrowserRows* rows, NBrowserRows* added, const std::vector<NFileBrowserRow*>& order) {
    if (order.size() != rows->size() + added->size())
        return false;
    // The order is made of the rows its maker saw shown and the added ones, which are new: when every row
    // shown comes in it, in its sequence, the rows it holds besides are as many as the added ones, and so are
    // they. A row shown that it does not hold stops the sequence there.
    size_t shown = 0;
    for (const NFileBrowserRow* row : order)
        if (shown < rows->size() && (*rows)[shown].get() == row)
            ++shown;
    if (shown != rows->size())
        return false;
    for (auto& row : *rows)
        (void)row.release();
    for (auto& row : *added)
        (void)row.release();
    NBrowserRows placed;
    placed.reserve(order.size());
    for (NFileBrowserRow* row : order)
        placed.emplace_back(row);
    rows->swap(placed);
    added->clear();
    return true;
}
} // namespace

void NBrowser::AddTopRowsInOrder(NBrowserRows added) {
    if (!added.empty())
        AddTopRowsInOrder(std::move(added), {});
}

bool NBrowser::AddTopRowsInOrder(NBrowserRows added, const std::vector<NFileBrowserRow*>& order) {
    if (added.empty())
        return false;
    bool placed = false;
    const auto place = [&] {
        placed = PlaceInOrder(&iNodes, &added, order);
        if (!placed)
            MergeInOrder(&iNodes, std::move(added));
        iRootRow->UpdateShownChildren();
    };
    if (iModel == nullptr || iBrowser2 == nullptr) {
        place();
        return placed;
    }
    // At the top, the view shows the list's start as it grows; further down, what the user looks at stays.
    NFileBrowserRow* top = nullptr;
    if (iBrowser2->verticalScrollBar()->value() > 0)
        for (QModelIndex index = iBrowser2->indexAt(QPoint(0, 0)); index.isValid() && top == nullptr;
             index = index.parent())
            if (!index.parent().isValid())
                top = iModel->RowOf(index);
    const bool standIn = FirstRowStandsIn();
    iModel->ReorderTopRows(place);
    // The row standing in for one not there yet stays the first: a row sorted in above it would otherwise
    // leave it somewhere in the middle, chosen by no one.
    // The first row shown is the first top row: a large folder's rows are not walked to find it.
    if (const auto* rows = standIn ? iRootRow->LoadedChildren() : nullptr;
        rows != nullptr && !rows->empty() && rows->front() != iStandIn) {
        iStandIn = rows->front();
        SelectRowIndex(0, false);
    }
    if (top != nullptr)
        iBrowser2->scrollTo(iModel->IndexOf(top), QAbstractItemView::PositionAtTop);
    RowsReloaded();
    return placed;
}

void NBrowser::ReloadData() {
    // As with a table reloaded in place, the selected row numbers stay selected.
    const std::vector<int> selected = SelectedRowIndexes();
    if (iModel)
        iModel->BeginReset();
    iRootRow->UpdateShownChildren();
    if (iModel) {
        iModel->EndReset();
        ExpandLoadedRows();
        const auto rows = VisibleRows();
        std::vector<NFileBrowserRow*> chosen;
        for (int index : selected)
            if (index >= 0 && index < static_cast<int>(rows.size()))
                chosen.push_back(rows[static_cast<size_t>(index)]);
        SelectRows(chosen);
    }
    RowsReloaded();
}

void NBrowser::ExpandLoadedRows() {
    std::vector<NFileBrowserRow*> stack;
    if (const auto* top = iRootRow->LoadedChildren())
        stack.assign(top->begin(), top->end());
    while (!stack.empty()) {
        NFileBrowserRow* row = stack.back();
        stack.pop_back();
        if (!row->iExpanded)
            continue;
        row->UpdateShownChildren();
        iBrowser2->expand(iModel->IndexOf(row));
        if (const auto* children = row->LoadedChildren())
            stack.insert(stack.end(), children->begin(), children->end());
    }
}

// ---- Finding rows ----

std::vector<NFileBrowserRow*> NBrowser::VisibleRows() const {
    std::vector<NFileBrowserRow*> rows;
    std::function<void(const std::vector<NFileBrowserRow*>*)> walk =
        [&](const std::vector<NFileBrowserRow*>* level) {
            if (level == nullptr)
                return;
            for (NFileBrowserRow* row : *level) {
                rows.push_back(row);
                if (row->iExpanded)
                    walk(row->LoadedChildren());
            }
        };
    walk(iRootRow->LoadedChildren());
    return rows;
}

int NBrowser::GetRowIndexWithPrefix(const QString& prefix) const {
    const QString upper = prefix.toUpper();
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (StartsWithUpperCased(rows[i]->iName, upper))
            return static_cast<int>(i);
    return NSNotFound;
}

int NBrowser::GetMainRowIndexNamed(const QString& name) const {
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->pParent == nullptr && rows[i]->iName == name)
            return static_cast<int>(i);
    return NSNotFound;
}

NFileBrowserRow* NBrowser::GetRowNamed(const QString& relativePath) const {
    const int index = GetRowIndexNamed(relativePath);
    return index < 0 ? nullptr : VisibleRows()[static_cast<size_t>(index)];
}

int NBrowser::GetRowIndexNamed(const QString& relativePath) const {
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->RelativePath() == relativePath)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::pair<int, QModelIndex>> NBrowser::SelectedPlaces() const {
    std::vector<std::pair<int, QModelIndex>> places;
    if (iBrowser2 == nullptr || iBrowser2->selectionModel() == nullptr)
        return places;
    const QModelIndexList selected = SelectedFirstColumns(iBrowser2->selectionModel());
    places.reserve(static_cast<size_t>(selected.size()));
    const auto* top = iRootRow->LoadedChildren();
    const auto open = [](const NFileBrowserRow* row) {
        return row->iExpanded && row->LoadedChildren() != nullptr && !row->LoadedChildren()->empty();
    };
    if (top != nullptr && std::none_of(top->begin(), top->end(), open)) {
        // With no folder open the rows shown are the top level in order, and a row's place is its number; a
        // long selection is placed without a table of every row.
        for (const QModelIndex& index : selected) {
            const auto place = static_cast<size_t>(index.row());
            if (!index.parent().isValid() && place < top->size() && (*top)[place] == iModel->RowOf(index))
                places.emplace_back(index.row(), index);
        }
    } else {
        const auto rows = VisibleRows();
        std::unordered_map<const NFileBrowserRow*, int> placeOf;
        placeOf.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            placeOf.emplace(rows[i], static_cast<int>(i));
        for (const QModelIndex& index : selected) {
            const auto it = placeOf.find(iModel->RowOf(index));
            if (it != placeOf.end())
                places.emplace_back(it->second, index);
        }
    }
    const auto byPlace = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(places.begin(), places.end(), byPlace))
        std::sort(places.begin(), places.end(), byPlace);
    // Overlapping ranges name a row twice.
    places.erase(std::unique(places.begin(), places.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 places.end());
    return places;
}

std::vector<int> NBrowser::SelectedRowIndexes() const {
    std::vector<int> indexes;
    for (const auto& [place, index] : SelectedPlaces())
        indexes.push_back(place);
    return indexes;
}

std::vector<NFileBrowserRow*> NBrowser::SelectedRows() const {
    std::vector<NFileBrowserRow*> rows;
    const std::vector<NFileBrowserRow*> visible = VisibleRows();
    for (int index : SelectedRowIndexes())
        if (index >= 0 && index < static_cast<int>(visible.size()))
            rows.push_back(visible[static_cast<size_t>(index)]);
    return rows;
}

NFileBrowserRow* NBrowser::SelectedRow() const {
    if (iBrowser2 == nullptr || iBrowser2->selectionModel() == nullptr)
        return nullptr;
    const QModelIndex current = iBrowser2->selectionModel()->currentIndex();
    if (current.isValid() && iBrowser2->selectionModel()->isRowSelected(current.row(), current.parent()))
        return iModel->RowOf(current);
    const auto selected = iBrowser2->selectionModel()->selectedRows(0);
    return selected.isEmpty() ? nullptr : iModel->RowOf(selected.last());
}

// ---- Selection ----

QSet<QString> NBrowser::SaveSelection(QPoint* scroll) const {
    QSet<QString> paths;
    const auto rows = VisibleRows();
    for (int index : SelectedRowIndexes())
        paths.insert(rows[static_cast<size_t>(index)]->RelativePath());
    if (scroll != nullptr)
        *scroll = ScrollPosition();
    return paths;
}

void NBrowser::RestoreSelection(const QSet<QString>& paths, QPoint scroll) {
    UnselectAll();
    if (!paths.isEmpty()) {
        std::vector<NFileBrowserRow*> chosen;
        for (NFileBrowserRow* row : VisibleRows())
            if (paths.contains(row->RelativePath()))
                chosen.push_back(row);
        SelectRows(chosen);
    }
    SetScrollPosition(scroll);
}

void NBrowser::SelectRows(const std::vector<NFileBrowserRow*>& rows) {
    // One selection change of whole runs: a large folder with most of its rows selected is selected
    // again after every sort and refresh.
    if (iBrowser2 == nullptr || rows.empty())
        return;
    const bool single = iBrowser2->selectionMode() == QAbstractItemView::SingleSelection;
    QItemSelection selection;
    QModelIndex runStart, runEnd;
    for (NFileBrowserRow* row : rows) {
        const QModelIndex index = iModel->IndexOf(row);
        if (runEnd.isValid() && !single && index.parent() == runEnd.parent() &&
            index.row() == runEnd.row() + 1) {
            runEnd = index;
            continue;
        }
        if (runStart.isValid() && !single)
            selection.select(runStart, runEnd);
        runStart = runEnd = index;
    }
    if (single) {
        iBrowser2->selectionModel()->setCurrentIndex(runEnd, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
        return;
    }
    selection.select(runStart, runEnd);
    iBrowser2->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    iBrowser2->selectionModel()->setCurrentIndex(runEnd, QItemSelectionModel::NoUpdate);
}

void NBrowser::SaveSelectionInternally() {
    iStoredSelection = SaveSelection(&iScrollPoint);
}

void NBrowser::RestoreSelectionInternally() {
    RestoreSelection(iStoredSelection, iScrollPoint);
    iStoredSelection.clear();
}

void NBrowser::SelectRowIndex(int index, bool extend) {
    const auto rows = VisibleRows();
    if (iBrowser2 == nullptr || index < 0 || index >= static_cast<int>(rows.size()))
        return;
    const QModelIndex modelIndex = iModel->IndexOf(rows[static_cast<size_t>(index)]);
    auto flags = QItemSelectionModel::Rows |
                 (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
    iBrowser2->selectionModel()->setCurrentIndex(modelIndex, flags);
}

// A pane not yet shown in a view keeps its rows and answers for them; only showing them needs the view.
void NBrowser::ScrollToRowIndex(int index) {
    const auto rows = VisibleRows();
    if (iBrowser2 == nullptr || index < 0 || index >= static_cast<int>(rows.size()))
        return;
    iBrowser2->scrollTo(iModel->IndexOf(rows[static_cast<size_t>(index)]));
}

void NBrowser::SelectItem(const QString& relativePath) {
    if (relativePath.isNull())
        return;
    const int index = GetRowIndexNamed(relativePath);
    if (index < 0)
        return;
    SelectRowIndex(index, false);
    ScrollToRowIndex(index);
}

void NBrowser::SelectAll() {
    if (iBrowser2)
        iBrowser2->selectAll();
}

void NBrowser::UnselectAll() {
    if (iBrowser2 && iBrowser2->selectionModel())
        iBrowser2->selectionModel()->clearSelection();
}

void NBrowser::DeselectRows(const std::vector<NFileBrowserRow*>& rows) {
    if (iBrowser2 == nullptr || iBrowser2->selectionModel() == nullptr)
        return;
    for (NFileBrowserRow* row : rows) {
        const QModelIndex index = iModel->IndexOf(row);
        if (index.isValid())
            iBrowser2->selectionModel()->select(index,
                                                QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
}

void NBrowser::RedrawRow(NFileBrowserRow* row) {
    if (iModel == nullptr)
        return;
    const QModelIndex first = iModel->IndexOf(row);
    if (first.isValid())
        emit iModel->dataChanged(first, first.siblingAtColumn(iModel->columnCount({}) - 1));
}

void NBrowser::ExpandRow(NFileBrowserRow* row) {
    if (iBrowser2 != nullptr && iModel != nullptr)
        iBrowser2->expand(iModel->IndexOf(row));
}

void NBrowser::InvertSelection() {
    if (iBrowser2 == nullptr)
        return;
    const auto rows = VisibleRows();
    QItemSelection toggled;
    for (size_t i = 0; i < iNodes.size() && i < rows.size(); ++i) {
        const QModelIndex index = iModel->IndexOf(rows[i]);
        toggled.select(index, index);
    }
    iBrowser2->selectionModel()->select(toggled, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

bool NBrowser::AreAllSelected() const {
    return SelectedRowIndexes().size() == VisibleRows().size();
}

int NBrowser::StartSelEnumerator() {
    const auto selected = SelectedPlaces();
    if (selected.empty()) {
        iSelSet.reset();
        return 0;
    }
    iSelSet = std::make_unique<std::deque<QPersistentModelIndex>>();
    for (const auto& [place, index] : selected)
        iSelSet->emplace_back(index);
    return static_cast<int>(selected.size());
}

bool NBrowser::GetNextSelRow(NFileBrowserRow** row) {
    *row = nullptr;
    while (iSelSet && !iSelSet->empty()) {
        const QPersistentModelIndex index = iSelSet->front();
        iSelSet->pop_front();
        if (index.isValid() && (*row = iModel->RowOf(index)) != nullptr)
            return true;
    }
    iSelSet.reset();
    return false;
}

bool NBrowser::GetNextSel(QString* name) {
    NFileBrowserRow* row = nullptr;
    if (!GetNextSelRow(&row))
        return false;
    if (name != nullptr)
        *name = row->iName;
    return true;
}

// ---- Refreshing ----

void NBrowser::RefreshRestoreSelection(bool keep) {
    StopEditTimer();
    QSet<QString> saved;
    QPoint scroll;
    if (keep)
        saved = SaveSelection(&scroll);
    ReSortWithoutStoringSel();
    if (keep)
        RestoreSelection(saved, scroll);
}

int NBrowser::RefreshAndSelect(const QString& name) {
    if (iBrowser2)
        iBrowser2->closePersistentEditor(iBrowser2->currentIndex());
    RefreshRestoreSelection(false);
    iStandIn = nullptr;
    if (name.isNull())
        return 0;
    int index = GetMainRowIndexNamed(name);
    if (index == NSNotFound) {
        const auto rows = VisibleRows();
        if (rows.empty())
            return NSNotFound;
        index = 0;
        iStandIn = rows.front();
    }
    SelectRowIndex(index, false);
    ScrollToRowIndex(index);
    iLastSelected = index;
    return index;
}

bool NBrowser::FirstRowStandsIn() const {
    return iStandIn != nullptr && SelectedRow() == iStandIn && SelectedRowIndexes().size() == 1;
}

int NBrowser::RefreshMergeFiles(bool keep) {
    StopEditTimer();
    QSet<QString> saved;
    if (keep)
        saved = SaveSelection(nullptr);
    ReSortWithoutStoringSel();
    int found = -1;
    // In the order of the rows, so the one lowest in the list stays selected.
    for (NFileBrowserRow* row : VisibleRows()) {
        if (!saved.contains(row->RelativePath()))
            continue;
        const int index = GetMainRowIndexNamed(row->RelativePath());
        if (index == NSNotFound)
            continue;
        SelectRowIndex(index, false);
        if (iBrowser2)
            iBrowser2->scrollTo(iModel->IndexOf(row));
        found = index;
    }
    return found;
}

void NBrowser::RefreshAndSelectFirstElement() {
    RefreshRestoreSelection(false);
    SelectRowIndex(0, false);
}

void NBrowser::RefreshAndEditNewItem(const QString& name) {
    RefreshAndSelect(name);
    const auto rows = VisibleRows();
    if (iBrowser2 && iLastSelected >= 0 && iLastSelected < static_cast<int>(rows.size()))
        iBrowser2->edit(iModel->IndexOf(rows[static_cast<size_t>(iLastSelected)]));
}

QPoint NBrowser::ScrollPosition() const {
    if (iBrowser2 == nullptr)
        return {};
    return {iBrowser2->horizontalScrollBar()->value(), iBrowser2->verticalScrollBar()->value()};
}

void NBrowser::RestoreExpandedItems(const QStringList& relativePaths) {
    if (iBrowser2 == nullptr)
        return;
    QStringList ordered = relativePaths;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString& a, const QString& b) { return a.count('/') < b.count('/'); });
    for (const QString& path : ordered)
        if (NFileBrowserRow* row = GetRowNamed(path); row != nullptr && row->iExpandable)
            iBrowser2->expand(iModel->IndexOf(row));
}

void NBrowser::SetScrollPosition(QPoint point) {
    if (iBrowser2 == nullptr)
        return;
    if (!VisibleRows().empty())
        iBrowser2->scrollToTop();
    // Rows just listed or expanded are laid out later: the scroll bars' ranges must fit them first.
    iBrowser2->doItemsLayout();
    iBrowser2->horizontalScrollBar()->setValue(point.x());
    iBrowser2->verticalScrollBar()->setValue(point.y());
}

// ---- Actions of the view ----

void NBrowser::DoubleClick() {
    if (iLocked || iBrowserDelegate == nullptr)
        return;
    NFileBrowserRow* row = SelectedRow();
    if (row == nullptr)
        return;
    StopEditTimer();
    iBrowserDelegate->DoubleClick(this, row->iName, QGuiApplication::queryKeyboardModifiers());
}

void NBrowser::OutlineClicked(QPoint position) {
    const QModelIndex clicked = iBrowser2->indexAt(position);
    const auto rows = VisibleRows();
    const auto it = std::find(rows.begin(), rows.end(), iModel->RowOf(clicked));
    if (it == rows.end()) {
        StopEditTimer();
        return;
    }
    const int index = static_cast<int>(it - rows.begin());
    const auto selected = SelectedRowIndexes();
    const auto* cell = dynamic_cast<const NBrowserCell*>(iBrowser2->itemDelegateForColumn(0));
    const QRect nameRect = iBrowser2->visualRect(clicked.siblingAtColumn(0));
    if (selected.size() == 1 && selected[0] == index && index == iLastSelected && cell != nullptr &&
        cell->ClickStartsEditing(position.x(), nameRect) && clicked.column() == 0)
        StartEditTimer();
    else
        StopEditTimer();
    iLastSelected = index;
}

void NBrowser::StartEditTimer() {
    StopEditTimer();
    iEditTimer = new QTimer();
    iEditTimer->setSingleShot(true);
    QObject::connect(iEditTimer, &QTimer::timeout, [this] { EditTimer(); });
    iEditTimer->start(kEditDelayMs);
}

void NBrowser::StopEditTimer() {
    if (iEditTimer != nullptr) {
        iEditTimer->stop();
        iEditTimer->deleteLater();
        iEditTimer = nullptr;
    }
}

void NBrowser::EditTimer() {
    StopEditTimer();
    if (iLocked || !iIsEditable)
        return;
    const auto selected = SelectedRowIndexes();
    if (selected.size() != 1 || selected[0] != iLastSelected)
        return;
    const auto rows = VisibleRows();
    if (iBrowser2 == nullptr || iLastSelected < 0 || iLastSelected >= static_cast<int>(rows.size()))
        return;
    iBrowser2->edit(iModel->IndexOf(rows[static_cast<size_t>(iLastSelected)]));
}

void NBrowser::TypeAheadString(const QString& typed) {
    const int index = GetRowIndexWithPrefix(typed);
    if (index == NSNotFound || iBrowser2 == nullptr)
        return;
    // Every typed letter comes here: the rows are walked once more, not once for selecting and once again
    // for scrolling.
    const QModelIndex found = iModel->IndexOf(VisibleRows()[static_cast<size_t>(index)]);
    iBrowser2->selectionModel()->setCurrentIndex(found, QItemSelectionModel::Rows |
                                                            QItemSelectionModel::ClearAndSelect);
    iBrowser2->scrollTo(found);
}

// ---- Sorting and layout ----

bool NBrowser::ReSortIfSortedBy(int columnId) {
    if (SortingColumnId() != columnId)
        return false;
    ReSort();
    return true;
}

void NBrowser::SortByColumnId(int columnId, bool descending) {
    iSortDescending = descending;
    SortByColumn(columnId - 1, descending, true);
}

void NBrowser::SortByColumn(int column, bool descending, bool manual) {
    if (column == iSortingColumn && !manual)
        iSortDescending = !iSortDescending;
    else {
        iSortDescending = descending;
        iSortingColumn = column;
    }
    if (iBrowser2 != nullptr) {
        iBrowser2->header()->setSortIndicatorShown(true);
        iBrowser2->header()->setSortIndicator(column,
                                              iSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    ReSort();
}

void NBrowser::HeaderClicked(int column) {
    constexpr int kDateColumn = 2;
    SortByColumn(column, column == kDateColumn, false);
}

void NBrowser::ReSort() {
    QPoint scroll;
    const QSet<QString> saved = SaveSelection(&scroll);
    std::vector<NFileBrowserRow*> expanded;
    for (NFileBrowserRow* row : VisibleRows())
        if (row->iExpanded && row->ChildArray() != nullptr)
            expanded.push_back(row);
    for (NFileBrowserRow* row : expanded)
        SortArray(row->ChildArray());
    ReSortWithoutStoringSel();
    RestoreSelection(saved, scroll);
}

void NBrowser::ReSortWithoutStoringSel() {
    SortArray(&iNodes);
    ReloadData();
}

void NBrowser::SortArray(NBrowserRows* rows) const {
    std::stable_sort(rows->begin(), rows->end(), [this](const auto& a, const auto& b) {
        return CompareBrowserRows(a.get(), b.get()) < 0;
    });
    for (const auto& row : *rows)
        row->UpdateShownChildren();
}

void NBrowser::MergeInOrder(NBrowserRows* rows, NBrowserRows added) const {
    SortArray(&added);
    const auto middle = static_cast<std::ptrdiff_t>(rows->size());
    rows->insert(rows->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::inplace_merge(
        rows->begin(), rows->begin() + middle, rows->end(),
        [this](const auto& a, const auto& b) { return CompareBrowserRows(a.get(), b.get()) < 0; });
}

int NBrowser::CompareBrowserRows(const NFileBrowserRow* a, const NFileBrowserRow* b) const {
    if (a == nullptr || b == nullptr)
        return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
    if (iSortDescending)
        std::swap(a, b);
    const int id = SortingColumnId();
    const QString& ta = id == 2 ? a->iSize : id == 3 ? a->iDate : a->iName;
    const QString& tb = id == 2 ? b->iSize : id == 3 ? b->iDate : b->iName;
    return ta.compare(tb, Qt::CaseInsensitive);
}

void NBrowser::RestoreLayoutWithPrefix(const QString& prefix, UserDefaults& defaults) {
    const int columns = ColumnCount();
    iBrowser2->setProperty("columnTag", columns);
    const QVariantMap layout = defaults.DictionaryForKey(prefix + "Browser2");
    QHeaderView* header = iBrowser2->header();
    for (int slot = 0; slot < columns && !layout.isEmpty(); ++slot) {
        const QVariant width = layout.value(QString::asprintf("XCol%dWidth", slot));
        const QVariant id = layout.value(QString::asprintf("XCol%dId", slot));
        if (!width.isValid() || !id.isValid())
            continue;
        const int logical = id.toString().toInt() - 1;
        if (logical < 0 || logical >= columns)
            continue; // a column the view no longer has: the slot stays as made
        // The defaults file is the user's to edit: a width no view could show leaves the column as made.
        const double pixels = width.toDouble();
        if (std::isfinite(pixels) && pixels >= header->minimumSectionSize() && pixels <= kMaxColumnWidth)
            header->resizeSection(logical, static_cast<int>(pixels));
        header->moveSection(header->visualIndex(logical), slot);
    }
    const QVariant sort = layout.value("XSort");
    const QVariant desc = layout.value("XDesc");
    const int sortId = sort.toString().toInt();
    if (sort.isValid() && desc.isValid() && sortId >= 1 && sortId <= columns)
        SortByColumnId(sortId, desc.toBool());
    else
        SortByColumnId(1, false);
}

void NBrowser::SaveLayoutWithPrefix(const QString& prefix, UserDefaults& defaults) const {
    QVariantMap layout = defaults.DictionaryForKey(prefix + "Browser2");
    const QHeaderView* header = iBrowser2->header();
    const int tag =
        iBrowser2->property("columnTag").isValid() ? iBrowser2->property("columnTag").toInt() : ColumnCount();
    QStringList ids;
    int slot = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const QString id = QString::number(logical + 1);
        layout.insert(QString::asprintf("XCol%dWidth", slot),
                      static_cast<double>(header->sectionSize(logical)));
        layout.insert(QString::asprintf("XCol%dId", slot), id);
        ids << id;
        ++slot;
    }
    for (; slot < tag; ++slot) {
        const int unused = GetUnusedColId(ids, tag);
        ids << QString::number(unused);
        layout.insert(QString::asprintf("XCol%dWidth", slot), static_cast<double>(kUnsavedColumnWidth));
        layout.insert(QString::asprintf("XCol%dId", slot), QString::number(unused));
    }
    if (iSortingColumn >= 0) {
        layout.insert("XSort", QString::number(SortingColumnId()));
        layout.insert("XDesc", iSortDescending);
    }
    defaults.SetObject(prefix + "Browser2", layout);
}

int NBrowser::GetUnusedColId(const QStringList& ids, int maxColId) {
    for (int id = 1; id <= maxColId; ++id)
        if (!ids.contains(QString::number(id)))
            return id;
    return -1;
}
