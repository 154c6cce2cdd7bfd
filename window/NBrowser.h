#pragma once
// The browser panes' base class: drives one outline view (a QTreeView over a model of NFileBrowserRows).
// Keeps the top-level rows, the kind and lock flag, the sort column and direction with the header's
// indicator, a stored selection and scroll position, and the column layout in the user defaults. The file
// pane overrides the row making, the comparator and the refresh steps it needs.

#include "foundation/files/CFileInfoList.h"
#include "window/NFileBrowserRow.h"

#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class NBrowser;
class NBrowserModel;
class QColor;
class QFont;
class QTimer;
class UserDefaults;
struct UTCDateTime;

// "No row": the value of iLastSelected and of the index finders when nothing matches.
inline constexpr int NSNotFound = 0x7FFFFFFF;

// What a browser's delegate may answer; every call does nothing until the delegate gives it a body.
class NBrowserDelegate {
public:
    virtual ~NBrowserDelegate() = default;
    virtual void DoubleClick(NBrowser* /*browser*/, const QString& /*name*/, Qt::KeyboardModifiers /*keys*/) {
    }
};

class NBrowser {
public:
    NBrowser();
    virtual ~NBrowser();
    NBrowser(const NBrowser&) = delete;
    NBrowser& operator=(const NBrowser&) = delete;

    // "1000 B", "1 kB", "1.5 MB" ...: the byte-count text of the application helpers.
    static QString ConvertSize(uint64_t bytes);
    // "hh:mm:ss" of a duration; the hours are not wrapped into days.
    static QString ConvertSizeToTime(uint64_t seconds);

    // The view shows the columns "1" (name) to the number given ("2" size, "3" date, "4" kind, "5"
    // permissions); the browser becomes its model, delegate and target. Column "5" uses the system's
    // fixed-pitch font.
    void SetupBrowser(QTreeView* view, const QFont* font, NBrowserDelegate* delegate, bool editable,
                      int columns = 5);
    QTreeView* Browser() const { return iBrowser2; }
    NBrowserDelegate* BrowserDelegate() const { return iBrowserDelegate; }
    void SetBrowserDelegate(NBrowserDelegate* delegate) { iBrowserDelegate = delegate; }
    bool Editable() const { return iIsEditable; }
    void SetEditable(bool editable);
    // The list's font, and its text colour when one is given.
    void SetFont(const QFont& font, const QColor* color);

    int Type() const { return iType; }
    bool IsLocked() const { return iLocked; }
    bool Empty() const { return iNodes.empty(); }

    // ---- Rows ----
    // Adds a top-level row for the entry (the pane's row making); the row is answered.
    NFileBrowserRow* AddTopRow(FileInfoClass* entry);
    // Makes a row for the entry into rows with the given parent; nullptr for entries that get no row.
    virtual NFileBrowserRow* AddRow(FileInfoClass* entry, NBrowserRows* rows, NFileBrowserRow* parent);
    // A fresh listing for the row's children (used up); the base class makes the rows anew.
    virtual bool MergeRow(NFileBrowserRow* row, CFileInfoList* listing);
    // What a row shows that is made only once it is shown (column 0 its icon, 3 its kind); kept in the row.
    virtual void PrepareRowForDisplay(NFileBrowserRow* /*row*/, int /*column*/) {}
    // The row's text colour; none for the view's own.
    virtual QVariant RowForeground(const NFileBrowserRow* /*row*/) const { return {}; }
    // Hooks the rows call on their pane.
    virtual QString FilterText() const { return {}; }
    // The disc use (0..1) a row's date column draws as a level bar, or nothing for a plain text.
    virtual QVariant RowLevel(const NFileBrowserRow* /*row*/) const { return {}; }
    virtual void ListingRequest(NFileBrowserRow* /*row*/) {}
    virtual void RowExpanded(NFileBrowserRow* /*row*/) {}
    virtual void RowCollapsed(NFileBrowserRow* /*row*/) {}
    // A row whose children are not to be loaded now: the view neither loads nor opens it.
    virtual bool ChildrenHeldBack(const NFileBrowserRow* /*row*/) const { return false; }
    // The rows were emptied or reloaded: rows may have gone or been expanded again.
    virtual void RowsReloaded() {}
    // The user or the program changed which rows are selected.
    virtual void SelectionChanged() {}
    // The sum of the children's sizes becomes the row's size; false, and nothing changes, while a child has
    // no entry or a size not yet counted ("-").
    virtual bool UpdateFolderSize(NFileBrowserRow* row);
    // The folder sizes of the ancestors below the root, nearest first, up to the first that cannot be summed.
    virtual void UpdateParentFoldersSize(NFileBrowserRow* row);
    // The date column's text by the preferences: "" with the column hidden or for no date; else the short
    // date and/or the time (with seconds by "Seconds"), joined by one space. In the user's locale and zone.
    static QString ConvertDateTime(const UTCDateTime& date);
    // Rows made in one go: the zone and locale their dates are written in are read once for all of them (on
    // this thread, while it lives), not for each row.
    class DateTextsBatch {
    public:
        DateTextsBatch();
        ~DateTextsBatch();
        DateTextsBatch(const DateTextsBatch&) = delete;
        DateTextsBatch& operator=(const DateTextsBatch&) = delete;
    };
    // Short date and time with seconds, whatever the column shows.
    static QString ConvertDateTimeFull(const UTCDateTime& date);
    virtual int ServerProtocol() const { return 0; }
    // The header text of a column (0 for "1"); a change of titles is told to the view by ColumnTitlesChanged.
    virtual QString ColumnTitle(int column) const;
    void ColumnTitlesChanged();
    // Sorts the top-level rows and reloads / sorts one array of rows, with CompareBrowserRows.
    virtual void ReSortWithoutStoringSel();
    virtual void SortArray(NBrowserRows* rows) const;
    // Sorts the added rows and merges them into rows already in order; equal rows keep the old ones first.
    virtual void MergeInOrder(NBrowserRows* rows, NBrowserRows added) const;
    void RemoveAllRows();
    // Takes these top-level rows out (their entries stay with whoever owns them); the selection is cleared.
    void RemoveTopRows(const std::vector<NFileBrowserRow*>& rows);
    // Top-level rows added while the view is shown: each lands where the sort puts it, the selection and
    // the current row stay on their rows, and a view scrolled away from the top keeps its top row in place.
    void AddTopRowsInOrder(NBrowserRows added);
    // The same with the order of all top rows worked out elsewhere: taken when it holds the rows shown in
    // the sequence they have, else (the rows changed meanwhile) the added rows are merged as above. Answers
    // whether the order was taken.
    bool AddTopRowsInOrder(NBrowserRows added, const std::vector<NFileBrowserRow*>& order);
    // Counts RemoveAllRows: work that fills the rows in steps stops when its rows were taken away.
    uint64_t RowsGeneration() const { return iRowsGeneration; }

    // ---- Finding rows (indexes count the visible rows from the top, expanded children included) ----
    int GetRowIndexWithPrefix(const QString& prefix) const;
    int GetMainRowIndexNamed(const QString& name) const;
    NFileBrowserRow* GetRowNamed(const QString& relativePath) const;
    int GetRowIndexNamed(const QString& relativePath) const;
    bool FileNameExists(const QString& name) const { return GetMainRowIndexNamed(name) != NSNotFound; }
    std::vector<NFileBrowserRow*> VisibleRows() const;
    NFileBrowserRow* SelectedRow() const;
    std::vector<int> SelectedRowIndexes() const;
    // The selected rows, from the top.
    std::vector<NFileBrowserRow*> SelectedRows() const;

    // ---- Selection ----
    QSet<QString> SaveSelection(QPoint* scroll) const;
    void RestoreSelection(const QSet<QString>& paths, QPoint scroll);
    void SaveSelectionInternally();
    void RestoreSelectionInternally();
    bool IsStoredSelectionInternally() const { return !iStoredSelection.isEmpty(); }
    void SelectItem(const QString& relativePath);
    void SelectRowIndex(int index, bool extend);
    void ScrollToRowIndex(int index);
    void SelectAll();
    // The rows, in their visible order, added to the selection at once.
    void SelectRows(const std::vector<NFileBrowserRow*>& rows);
    void UnselectAll();
    // The rows taken out of the selection; the others stay selected.
    void DeselectRows(const std::vector<NFileBrowserRow*>& rows);
    // The row's line drawn again with its current texts.
    void RedrawRow(NFileBrowserRow* row);
    // Opens the row in the view (its parents must be open).
    void ExpandRow(NFileBrowserRow* row);
    void InvertSelection();
    bool AreAllSelected() const;
    int StartSelEnumerator();
    bool GetNextSel(QString* name);
    // The next row of the snapshot, lowest place first; rows gone since the snapshot are skipped.
    bool GetNextSelRow(NFileBrowserRow** row);

    // ---- Refreshing ----
    virtual void RefreshRestoreSelection(bool keep);
    int RefreshAndSelect(const QString& name);
    // The selection is still the first row, selected by RefreshAndSelect because the row named was not there.
    bool FirstRowStandsIn() const;
    int RefreshMergeFiles(bool keep);
    void RefreshAndSelectFirstElement();
    void RefreshAndEditNewItem(const QString& name);
    QPoint ScrollPosition() const;
    void SetScrollPosition(QPoint point);
    // Expands the rows at the relative paths, parents before their children.
    void RestoreExpandedItems(const QStringList& relativePaths);

    // ---- Actions of the view ----
    virtual void DoubleClick();
    // Return in the view: the base class opens the selected row as a double click does.
    virtual void ReturnPressed() { DoubleClick(); }
    // Whether typed letters select rows, and whether Return and Enter open rows, in this browser's list.
    virtual bool SupportTypeAhead() const { return true; }
    virtual bool EnterGoesAsDblClk() const { return true; }
    // A name typed in place for the row; the base class keeps the old one.
    virtual bool CommitName(NFileBrowserRow* /*row*/, const QString& /*name*/) { return false; }
    // The name's editor opened on the row / closed, aborted (Escape) or not.
    virtual void EditingBegan(NFileBrowserRow* /*row*/) {}
    virtual void EditingEnded(bool /*aborted*/) {}
    // A click in the view (viewport coordinates) on the row clicked last and selected alone, right of the
    // name's icon area, starts the rename timer; any other click remembers its row.
    void OutlineClicked(QPoint position);
    bool EditTimerPending() const { return iEditTimer != nullptr; }
    void StartEditTimer();
    void EditTimer();
    void StopEditTimer();
    void TypeAheadString(const QString& typed);

    // ---- Sorting and layout ----
    bool ReSortIfSortedBy(int columnId);
    void SortByColumnId(int columnId, bool descending);
    void SortByColumn(int column, bool descending, bool manual);
    // A click on a column's header: the sort column again reverses, another one starts newest first for the
    // date and ascending for the rest.
    void HeaderClicked(int column);
    void ReSort();
    int SortingColumnId() const { return iSortingColumn < 0 ? -1 : iSortingColumn + 1; }
    bool SortDescending() const { return iSortDescending; }
    // The base order: the size texts (column "2"), the date texts ("3") or the names, without case.
    virtual int CompareBrowserRows(const NFileBrowserRow* a, const NFileBrowserRow* b) const;
    void RestoreLayoutWithPrefix(const QString& prefix, UserDefaults& defaults);
    void SaveLayoutWithPrefix(const QString& prefix, UserDefaults& defaults) const;
    static int GetUnusedColId(const QStringList& ids, int maxColId);

    // Emptied rows and reloads; the view's expanded rows are expanded again.
    void ReloadData();

    int iType = 0;
    bool iLocked = false;
    bool iSortDescending = false;
    int iSortingColumn = -1; // the model column; -1 for none
    int iLastSelected = NSNotFound;
    // The first row, selected in place of a row not (yet) there: it moves to the first row of the rows added.
    const NFileBrowserRow* iStandIn = nullptr;
    bool iIsEditable = false;
    bool iCanCrash = false;
    QPoint iScrollPoint;
    QSet<QString> iStoredSelection;
    NBrowserRows iNodes;
    CFileInfoList iListing; // the entries behind the top-level rows
    std::unique_ptr<NFileBrowserRow> iRootRow;

private:
    void ExpandLoadedRows();
    int ColumnCount() const;
    // The selected rows' places among the visible rows, in order, with their indexes in the view.
    std::vector<std::pair<int, QModelIndex>> SelectedPlaces() const;

    uint64_t iRowsGeneration = 0;
    QPointer<QTreeView> iBrowser2; // a view may go before its browser
    QPointer<QObject> iClickFilter;
    NBrowserDelegate* iBrowserDelegate = nullptr;
    NBrowserModel* iModel = nullptr; // a child of the view
    QTimer* iEditTimer = nullptr;    // running while a rename waits to start
    // The selection when StartSelEnumerator ran, in display order. Each step is a look-up, so walking a
    // selection of 100,000 rows costs no more than making it.
    std::unique_ptr<std::deque<QPersistentModelIndex>> iSelSet;
    friend class NBrowserModel;
};
