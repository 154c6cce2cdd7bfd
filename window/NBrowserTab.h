#pragma once
// One side's pane container: its tab strip, its tab view, and whether the side is the active one. The
// strip of the side that is not active draws its tabs dimmed.

#include <QWidget>

class NTabs;
class WndController;

class NBrowserTab : public QWidget {
public:
    explicit NBrowserTab(WndController* controller, QWidget* parent = nullptr)
        : QWidget(parent), iController(controller) {}

    void SetTab(NTabs* tabs);
    NTabs* Tab() const { return iTab; }
    // Makes this side the active one (the other side then is not) or not.
    void Select(bool selected);
    bool iSelected = false;
    int iTabHeight = 0;

protected:
    // The active side carries a bar in the highlight colour along its top edge.
    void paintEvent(QPaintEvent* event) override;

private:
    WndController* iController = nullptr;
    NTabs* iTab = nullptr;
};
