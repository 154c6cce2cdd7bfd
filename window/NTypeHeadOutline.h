#pragma once
// The file list's outline view. It reports plain left clicks before the view acts on them (so the browser
// sees which row was clicked last before the selection moves) and double clicks on a row; it keeps the
// type-ahead text the list's keys accumulate, whether a paste is possible, and its placard.

#include <QPointer>
#include <QString>
#include <QTreeView>

class NTypeHeadOutline : public QTreeView {
    Q_OBJECT
public:
    explicit NTypeHeadOutline(QWidget* parent = nullptr);

    void ClearAccumulatingTypeahead() { iTypeahead.clear(); }
    QString AccumulatingTypeahead() const { return iTypeahead; }
    void SetPasteAvailable(bool available) { iPasteAvailable = available; }
    bool PasteAvailable() const { return iPasteAvailable; }
    void SetPlacard(QWidget* placard) { iPlacard = placard; }
    QWidget* Placard() const { return iPlacard; }

signals:
    // A double click on a row.
    void DoubleClick();
    // Return or Enter while no name is being edited.
    void ReturnPressed();
    // A left click without modifier keys, in viewport coordinates.
    void OutlineClicked(QPoint position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QString iTypeahead;

private:
    bool iPasteAvailable = false;
    QPointer<QWidget> iPlacard;
};
