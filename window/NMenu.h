#pragma once
// A menu of the menu bar whose items show a state of its window (the transcript drawer, the transfer type):
// each time it opens, the document of the window whose bar holds it (else the key window's) sets the items
// from that state.

#include <QMenu>

class NMenu : public QMenu {
    Q_OBJECT
public:
    // The tags that say which of the document's refreshes a menu takes.
    static constexpr int kTagTraceState = 3;
    static constexpr int kTagTransferType = 7;

    explicit NMenu(const QString& title, QWidget* parent = nullptr);

    void SetTag(int tag) { iTag = tag; }
    int Tag() const { return iTag; }

    // Refreshes the items from the menu's window's document; nothing without one or for another tag.
    void UpdateItems();

private:
    int iTag = 0;
};
