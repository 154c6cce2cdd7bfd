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
uint64_t SizeKey(const NFileBrowserRow* row, bool* known) {
    *known = row->ItemID() != nullptr;
    return *known ? row->ItemID()->size : 0;
}

uint64_t DateKey(const NFileBrowserRow* row) {
    const FileInfoClass* entry = row->ItemID();
    if (entry == nullptr)
        return 0;
    const UTCDateTime& t = entry->time;
    return (static_cast<uint64_t>(t.highSeconds) << 48) | (static_cast<uint64_t>(t.lowSeconds) << 16) |
           t.fraction;
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

template <typename T> int CompareKeys(T x, T y) {
    return (x > y) - (x < y);
}

// Unnamed rows go last in either direction and are equal among themselves.
int CompareNames(const NFileBrowserRow* x, const NFileBrowserRow* y, bool caseSensitive) {
    if (x->iName.isEmpty() || y->iName.isEmpty())
        return CompareKeys(x->iName.isEmpty(), y->iName.isEmpty());
    return Sign(x->iName.compare(y->iName, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
}

const QMimeDatabase& MimeDatabase() {
    static const QMimeDatabase database;
    return database;
}
} // namespace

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
    context.columnId = SortingColumnId() < 0 ? 1 : SortingColumnId();
    context.paneKind = iType;
    return context;
}

namespace {
// The order itself, with the name tie-break left to the caller: a sort compares keys it made once per row.
template <typename CompareByName>
int CompareRows(NFileBrowserRow* a, NFileBrowserRow* b, bool parentA, bool parentB,
                const NFileBrowser::SortContext& context, CompareByName byName) {
    if (parentA || parentB)
        return CompareKeys(parentB, parentA);
    if (context.folderFirst && a->ItemID() != nullptr && b->ItemID() != nullptr && IsFolder(a) != IsFolder(b))
        return IsFolder(a) ? -1 : 1;
    const bool swapped = context.descending;
    NFileBrowserRow* x = swapped ? b : a;
    NFileBrowserRow* y = swapped ? a : b;
    switch (context.columnId) {
    case kColumnSize: {
        bool knownX = false, knownY = false;
        const uint64_t sx = SizeKey(x, &knownX), sy = SizeKey(y, &knownY);
        if (const int byKnown = CompareKeys(knownX, knownY); byKnown != 0)
            return byKnown;
        if (sx != sy)
            return sx < sy ? -1 : 1;
        break;
    }
    case kColumnDate:
        // Equal dates stay equal: the stable sort keeps such rows where they were.
        return CompareKeys(DateKey(x), DateKey(y));
    case kColumnKind:
        NFileBrowser::PrepareItemKind(x, context.paneKind);
        NFileBrowser::PrepareItemKind(y, context.paneKind);
        return Sign(x->iKind.compare(y->iKind));
    case kColumnAttributes:
        return Sign(x->iAttr.compare(y->iAttr, Qt::CaseInsensitive));
    default:
        break;
    }
    return swapped ? -byName() : byName();
}

// What a sort compares of a row, made once per row rather than once per comparison.
struct SortEntry {
    NFileBrowserRow* row;
    size_t position;
    bool parent;
    // The name as compared: folded when the case does not count, so plain code-unit order matches.
    QString key;
};

int CompareKeyNames(const QString& x, const QString& y) {
    if (x.isEmpty() || y.isEmpty())
        return CompareKeys(x.isEmpty(), y.isEmpty());
    return Sign(QStringView(x).compare(QStringView(y), Qt::CaseSensitive));
}
} // namespace

int NFileBrowser::CompareFileRows(NFileBrowserRow* a, NFileBrowserRow* b, const SortContext& context) {
    if (a == nullptr || b == nullptr)
        return CompareKeys(a != nullptr, b != nullptr);
    return CompareRows(a, b, IsParentRow(a), IsParentRow(b), context,
                       [&] { return CompareNames(a, b, context.caseSensitive); });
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
    if (context.columnId == kColumnKind)
        for (const auto& row : *rows)
            PrepareItemKind(row.get(), context.paneKind);
    std::vector<SortEntry> entries;
    entries.reserve(rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
        NFileBrowserRow* row = (*rows)[i].get();
        entries.push_back({row, i, row != nullptr && IsParentRow(row),
                           row == nullptr || context.caseSensitive ? QString() : row->iName.toCaseFolded()});
    }
    const auto before = [&context](const SortEntry& a, const SortEntry& b) {
        if (a.row == nullptr || b.row == nullptr)
            return CompareKeys(a.row != nullptr, b.row != nullptr) < 0;
        return CompareRows(a.row, b.row, a.parent, b.parent, context, [&] {
                   return context.caseSensitive ? CompareNames(a.row, b.row, true)
                                                : CompareKeyNames(a.key, b.key);
               }) < 0;
    };
    // A merge or a reload re-sorts rows that are mostly in order already: one pass tells.
    if (std::is_sorted(entries.begin(), entries.end(), before)) {
        for (const auto& row : *rows)
            row->UpdateShownChildren();
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), before);
    NBrowserRows sorted;
    sorted.reserve(rows->size());
    for (const SortEntry& entry : entries)
        sorted.push_back(std::move((*rows)[entry.position]));
    rows->swap(sorted);
    for (const auto& row : *rows)
        row->UpdateShownChildren();
}

void NFileBrowser::MergeInOrder(NBrowserRows* rows, NBrowserRows added) const {
    SortArray(&added);
    const SortContext context = MakeSortContext();
    const auto middle = static_cast<std::ptrdiff_t>(rows->size());
    rows->insert(rows->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    std::inplace_merge(
        rows->begin(), rows->begin() + middle, rows->end(),
        [&context](const auto& a, const auto& b) { return CompareFileRows(a.get(), b.get(), context) < 0; });
}

void NFileBrowser::PrepareItemKind(NFileBrowserRow* row, int paneKind) {
    if (row == nullptr || !row->iKind.isNull())
        return;
    const FileInfoClass* entry = row->ItemID();
    if (IsParentRow(row) || entry == nullptr) {
        row->iKind = QLatin1String("");
        return;
    }
    if (entry->attrib & kAttribFolder) {
        row->iKind = LoadLocalized(QStringLiteral("BFolder"));
        return;
    }
    // The name decides; only a local file whose name tells nothing is read.
    QMimeType type = MimeDatabase().mimeTypeForFile(row->iName, QMimeDatabase::MatchExtension);
    if (type.isDefault() && paneKind == kPaneLocal && entry->spec != nullptr)
        type = MimeDatabase().mimeTypeForFile(QString::fromStdString(FSSpecPath(*entry->spec)),
                                              QMimeDatabase::MatchContent);
    row->iKind = type.isDefault() ? QLatin1String("") : type.comment();
}
