// The file pane's order of rows and the kind texts sorting by kind needs.
#include "document/DocumentConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"

#include <QMimeDatabase>

#include <algorithm>

namespace {
// Column ids as SortingColumnId reports them. Any other id, including the 1 used when no column is
// sorted, orders rows by name alone.
constexpr int kColumnSize = 2;
constexpr int kColumnDate = 3;
constexpr int kColumnKind = 4;
constexpr int kColumnAttributes = 5;

bool IsParentRow(const NFileBrowserRow* row) {
    return row->iName == QLatin1String("..");
}

bool IsFolder(const NFileBrowserRow* row) {
    return (row->ItemID()->attrib & kAttribFolder) != 0;
}

// Rows without an entry count as the smallest; a missing date is the oldest one.
uint64_t DateKey(const NFileBrowserRow* row) {
    const FileInfoClass* entry = row->ItemID();
    if (entry == nullptr)
        return 0;
    const UTCDateTime& t = entry->time;
    // Packs the high seconds above the low seconds above the fraction into one integer, so a
    // single comparison orders two dates. For example, lowSeconds 10 with fraction 0x8000 gives
    // 0xA8000.
    return (static_cast<uint64_t>(t.highSeconds) << 48) | (static_cast<uint64_t>(t.lowSeconds) << 16) |
           t.fraction;
}

// Folds any compare result to -1, 0 or 1, so CompareRows can negate it and callers can test it
// against zero.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Gives 1 when x is greater. For bools, true sorts after false, which is how empty names and rows
// without an entry are placed.
template <typename T> int CompareKeys(T x, T y) {
    return (x > y) - (x < y);
}

// Unnamed rows go last in either direction and are equal among themselves.
int CompareNames(const NFileBrowserRow* x, const NFileBrowserRow* y, bool caseSensitive) {
    if (x->iName.isEmpty() || y->iName.isEmpty())
        return CompareKeys(x->iName.isEmpty(), y->iName.isEmpty());
    return Sign(x->iName.compare(y->iName, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
}

// Built on first use and shared by every kind lookup of every pane.
const QMimeDatabase& MimeDatabase() {
    static const QMimeDatabase database;
    return database;
}
} // namespace

// Reads the preferences on each call, so a changed preference takes effect at the next sort.
// Without shared preferences, the table defaults are used.
NFileBrowser::SortContext NFileBrowser::MakeSortContext() const {
    SortContext context;
    context.descending = iSortDescending;
    if (const NPrefs* prefs = NPrefs::Shared()) {
        context.folderFirst = prefs->FolderFirst();
        context.caseSensitive = prefs->CaseComp();
    } else {
        context.folderFirst = kPrefsTable[kPrefFolderFirst].defaultNumber != 0;
        context.caseSensitive = kPrefsTable[kPrefCaseComp].defaultNumber != 0;
    }
    // A negative id means no sorted column; it becomes 1, which SortsByNameAlone treats as name
    // order.
    context.columnId = SortingColumnId() < 0 ? 1 : SortingColumnId();
    context.paneKind = iType;
    return context;
}

namespace {
// The order itself, with the name tie-break left to the caller; `Row` is a row or what a sort took of one.
template <typename Row, typename Fields, typename CompareByName>
int CompareRows(const Row& a, const Row& b, const NFileBrowser::SortContext& context, Fields fields,
                CompareByName byName) {
    const auto fa = fields(a), fb = fields(b);
    // The ".." row goes first. This test runs before the descending swap, so descending never
    // moves it. For example, a parent and b not gives CompareKeys(false, true) = -1.
    if (fa.parent || fb.parent)
        return CompareKeys(fb.parent, fa.parent);
    // Folders-first is also decided before the swap, so descending reverses the order inside each
    // group but not the groups. It applies only when both rows have an entry.
    if (context.folderFirst && fa.hasEntry && fb.hasEntry && fa.folder != fb.folder)
        return fa.folder ? -1 : 1;
    // Descending swaps the operands rather than negating the result. Every column comparison below
    // is therefore reversed without extra code.
    const bool swapped = context.descending;
    const auto& x = swapped ? fb : fa;
    const auto& y = swapped ? fa : fb;
    switch (context.columnId) {
    case kColumnSize:
        // In ascending order, a row without an entry comes before rows with one.
        if (const int byKnown = CompareKeys(x.hasEntry, y.hasEntry); byKnown != 0)
            return byKnown;
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // Equal sizes fall through to the name tie-break.
        break;
    case kColumnDate:
        // Equal dates stay equal: the stable sort keeps such rows where they were.
        return CompareKeys(x.date(), y.date());
    case kColumnKind:
        // Kind and attribute comparisons return directly, so equal values keep their place through
        // the stable sort. Kinds compare case-sensitively, attributes case-insensitively.
        return Sign(x.kind().compare(y.kind()));
    case kColumnAttributes:
        return Sign(x.attr().compare(y.attr(), Qt::CaseInsensitive));
    default:
        break;
    }
    // The name tie-break is computed on the unswapped rows, so it is negated here to follow the
    // direction.
    return swapped ? -byName() : byName();
}

// A row's fields as the order reads them, from the row itself.
struct RowFields {
    // Reads each field from the live row on demand.
    NFileBrowserRow* row;
    bool parent;
    bool hasEntry;
    bool folder;
    uint64_t size() const { return hasEntry ? row->ItemID()->size : 0; }
    uint64_t date() const { return DateKey(row); }
    const QString& kind() const { return row->iKind; }
    const QString& attr() const { return row->iAttr; }
};

RowFields FieldsOf(NFileBrowserRow* row) {
    const bool hasEntry = row->ItemID() != nullptr;
    return {row, IsParentRow(row), hasEntry, hasEntry && IsFolder(row)};
}

// The same fields from what a sort took of the row.
struct KeyFields {
    // Has the same shape as RowFields, so one CompareRows template serves both live rows and
    // snapshot keys.
    const NFileBrowser::SortKey* key;
    bool parent;
    bool hasEntry;
    bool folder;
    uint64_t size() const { return key->size; }
    uint64_t date() const { return key->date; }
    const QString& kind() const { return key->kind; }
    const QString& attr() const { return key->attr; }
};

// Compares case-sensitively because MakeSortKey has already case-folded the names when the
// preference is case-insensitive.
int CompareKeyNames(const QString& x, const QString& y) {
    if (x.isEmpty() || y.isEmpty())
        return CompareKeys(x.isEmpty(), y.isEmpty());
    return Sign(QStringView(x).compare(QStringView(y), Qt::CaseSensitive));
}
} // namespace

// Takes every field a comparison reads once per row, so a sort does not repeat preference reads or
// kind lookups per comparison.
NFileBrowser::SortKey NFileBrowser::MakeSortKey(NFileBrowserRow* row, const SortContext& context) {
    SortKey key;
    key.row = row;
    if (row == nullptr)
        return key;
    // Fills row->iKind as a side effect, and only when sorting by kind.
    if (context.columnId == kColumnKind)
        PrepareItemKind(row, context.paneKind);
    key.parent = IsParentRow(row);
    key.hasEntry = row->ItemID() != nullptr;
    key.folder = key.hasEntry && IsFolder(row);
    key.name = context.caseSensitive ? row->iName : row->iName.toCaseFolded();
    key.size = key.hasEntry ? row->ItemID()->size : 0;
    key.date = DateKey(row);
    key.kind = row->iKind;
    key.attr = row->iAttr;
    return key;
}

bool NFileBrowser::SortsByNameAlone(const SortContext& context) {
    switch (context.columnId) {
    case kColumnSize:
    case kColumnDate:
    case kColumnKind:
    case kColumnAttributes:
        return false;
    default:
        return true;
    }
}

bool NFileBrowser::SortsBefore(const SortKey& a, const SortKey& b, const SortContext& context) {
    // A null row sorts before any row: CompareKeys(false, true) is -1. Two null rows are equal.
    if (a.row == nullptr || b.row == nullptr)
        return CompareKeys(a.row != nullptr, b.row != nullptr) < 0;
    const auto fields = [](const SortKey& key) {
        return KeyFields{&key, key.parent, key.hasEntry, key.folder};
    };
    return CompareRows(a, b, context, fields, [&] { return CompareKeyNames(a.name, b.name); }) < 0;
}

int NFileBrowser::CompareFileRows(NFileBrowserRow* a, NFileBrowserRow* b, const SortContext& context) {
    if (a == nullptr || b == nullptr)
        return CompareKeys(a != nullptr, b != nullptr);
    if (context.columnId == kColumnKind) {
        PrepareItemKind(a, context.paneKind);
        PrepareItemKind(b, context.paneKind);
    }
    return CompareRows(a, b, context, FieldsOf, [&] { return CompareNames(a, b, context.caseSensitive); });
}

int NFileBrowser::CompareBrowserRows(const NFileBrowserRow* a, const NFileBrowserRow* b) const {
    // Kinds made on the way are kept in the rows, as their first display would.
    return CompareFileRows(const_cast<NFileBrowserRow*>(a), const_cast<NFileBrowserRow*>(b),
                           MakeSortContext());
}

void NFileBrowser::SortArray(NBrowserRows* rows) const {
    if (rows == nullptr)
        return;
    const SortContext context = MakeSortContext();
    // Each key is paired with its row's original index, so the sorted keys can move the owning
    // pointers out of their old slots.
    std::vector<std::pair<SortKey, size_t>> entries;
    entries.reserve(rows->size());
    for (size_t i = 0; i < rows->size(); ++i)
        entries.emplace_back(MakeSortKey((*rows)[i].get(), context), i);
    const auto before = [&context](const auto& a, const auto& b) {
        return SortsBefore(a.first, b.first, context);
    };
    // A merge or a reload re-sorts rows that are mostly in order already: one pass tells.
    if (std::is_sorted(entries.begin(), entries.end(), before)) {
        // Shown children are refreshed on both paths, even when no row moved.
        for (const auto& row : *rows)
            row->UpdateShownChildren();
        return;
    }
    // The sort is stable, so rows that compare equal keep their previous relative order.
    std::stable_sort(entries.begin(), entries.end(), before);
    NBrowserRows sorted;
    sorted.reserve(rows->size());
    for (const auto& entry : entries)
        sorted.push_back(std::move((*rows)[entry.second]));
    // All pointers were moved into sorted, so the swap leaves rows holding every row exactly once.
    rows->swap(sorted);
    for (const auto& row : *rows)
        row->UpdateShownChildren();
}

// Expects rows to be in this pane's current order already. The added rows are sorted first, so
// both halves are ordered before the merge.
void NFileBrowser::MergeInOrder(NBrowserRows* rows, NBrowserRows added) const {
    SortArray(&added);
    const SortContext context = MakeSortContext();
    // The boundary is taken as an index before the insert, because inserting may move the storage.
    const auto middle = static_cast<std::ptrdiff_t>(rows->size());
    rows->insert(rows->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    // The merge compares live rows through CompareFileRows rather than snapshot keys.
    std::inplace_merge(
        rows->begin(), rows->begin() + middle, rows->end(),
        [&context](const auto& a, const auto& b) { return CompareFileRows(a.get(), b.get(), context) < 0; });
}

void NFileBrowser::PrepareItemKind(NFileBrowserRow* row, int paneKind) {
    // A null iKind means the kind has not been computed yet. The empty but non-null string set
    // below marks "computed, no kind", so the lookup is not repeated.
    if (row == nullptr || !row->iKind.isNull())
        return;
    const FileInfoClass* entry = row->ItemID();
    if (IsParentRow(row) || entry == nullptr) {
        row->iKind = QLatin1String("");
        return;
    }
    if (entry->attrib & kAttribFolder) {
        // Folders get the localized folder text without any MIME lookup.
        row->iKind = LoadLocalized(QStringLiteral("BFolder"));
        return;
    }
    // The name decides; only a local file whose name tells nothing is read.
    QMimeType type = MimeDatabase().mimeTypeForFile(row->iName, QMimeDatabase::MatchExtension);
    if (type.isDefault() && paneKind == kPaneLocal && entry->spec != nullptr)
        type = MimeDatabase().mimeTypeForFile(QString::fromStdString(FSSpecPath(*entry->spec)),
                                              QMimeDatabase::MatchContent);
    // A type the database only defaults to yields the empty, cached kind rather than the default
    // type's description.
    row->iKind = type.isDefault() ? QLatin1String("") : type.comment();
}
