#pragma once
// The file list's outline view. It reports plain left clicks before the view acts on them (so the browser
// sees which row was clicked last before the selection moves) and double clicks on a row. On top of the
// tree view it keeps the list's keys (Return opens, Ctrl+Down opens, Tab goes to the next window, Space
// previews, Home and End scroll), type-ahead selection with a placard that shows the typed text, cut, copy
// and paste of rows through the clipboard, and drags of rows with an image of the visible ones. Nearly every
// decision is asked of the browser that set the view up (the pane).

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTreeView>

#include <vector>

class NBrowser;
class NFileBrowser;
class NFileBrowserRow;
class QPixmap;
class QAction;
class QTimer;

class NTypeHeadOutline : public QTreeView {
    Q_OBJECT
public:
    // Type-ahead ends this long after the last typed key.
    static constexpr int kTypeaheadTimeoutMs = 5000;
    enum class EditCommand { Cut, Copy, Paste };

    explicit NTypeHeadOutline(QWidget* parent = nullptr);
    ~NTypeHeadOutline() override;

    // The browser the view asks; set by the browser's setup and cleared when the browser goes.
    void SetBrowser(NBrowser* browser) { iBrowser = browser; }
    NBrowser* Browser() const { return iBrowser; }

    // ---- Type-ahead ----
    // Empties the typed text, hides the placard and gives the pane's placard back its usual text.
    void ClearAccumulatingTypeahead();
    QString StringToFind() const { return iStringToFind; }
    // A typed text (or, with backspace, the last typed letter taken back) selects the first matching row.
    void InsertText(const QString& text, bool backspace);
    bool TypeaheadPending() const;
    // Tests shorten the five seconds.
    void SetTypeaheadTimeout(int milliseconds);

    void SetPasteAvailable(bool available) { iPasteAvailable = available; }
    bool PasteAvailable() const { return iPasteAvailable; }
    void SetPlacard(QWidget* placard) { iPlacard = placard; }
    QWidget* Placard() const { return iPlacard; }

    // ---- Edit menu ----
    // Cut and Copy put the selected rows on the clipboard; Paste hands the clipboard to the pane.
    void Cut();
    void Copy();
    void Paste();
    // Whether the Edit menu's item may act on this list now.
    bool ValidateEditCommand(EditCommand command) const;

    // ---- Drags ----
    // What a drag of this pane's rows may do, by the pane's kind.
    Qt::DropActions DraggingSourceOperationMask() const;
    // The image of the dragged rows that are on screen, as wide as the name column; hotSpot gets where the
    // pointer holds it.
    QPixmap DragImageForRows(const QModelIndexList& rows, QPoint* hotSpot) const;
    // The end of a drag of local rows: a move (a desktop's trash or another program took them) lists the
    // pane's folder again. Nothing is deleted here.
    void DraggedImageEnded(Qt::DropAction operation);

    // The row under a point of the viewport becomes the only selected one when it was not selected.
    void SelectForMouseLocation(QPoint position);

signals:
    // A double click on a row.
    void DoubleClick();
    // Return or Enter while no name is being edited and the pane lets them open rows.
    void ReturnPressed();
    // A left click without modifier keys, in viewport coordinates.
    void OutlineClicked(QPoint position);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The list's own widget shortcut for the key, enabled; none otherwise.
    QAction* OwnShortcut(const QKeyEvent* key) const;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    NFileBrowser* Pane() const;
    std::vector<NFileBrowserRow*> SelectedRowsInOrder() const;
    void CutOrCopy(bool cut);
    // Typed text: Space with nothing typed previews, anything else is type-ahead.
    void TypeLetters(const QString& text);
    // Ends a type-ahead that runs; none running, the placard is left alone.
    void EndTypeahead() {
        if (!iStringToFind.isEmpty() || TypeaheadPending())
            ClearAccumulatingTypeahead();
    }
    void ShowPlacard(const QString& text);

    NBrowser* iBrowser = nullptr;
    QString iStringToFind;
    QPointer<QWidget> iPlacard;
    bool iPasteAvailable = false;
    QTimer* iTypeaheadTimer = nullptr; // a child: goes with the view, so nothing fires after it
    QPoint iPressPosition;             // where the last mouse press was, in viewport coordinates
};
