#pragma once
// The dialog that customises a main window's toolbar: a palette of the items the bar may hold (the command
// items, one per address-book server, a separator, a space and a flexible space) beside the bar's items in
// order. Items are dragged (or added) from the palette, dragged within the list to reorder, and removed;
// OK gives the new order to the window, Cancel keeps the old one.

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class WndController;

namespace toolbar {
inline constexpr const char* kToolbarIdentifier = "kstrtoolbar4";
// The identifiers of the standard items, as the toolbar configurations of earlier versions name them.
inline constexpr const char* kSeparatorItem = "NSToolbarSeparatorItem";
inline constexpr const char* kSpaceItem = "NSToolbarSpaceItem";
inline constexpr const char* kFlexibleSpaceItem = "NSToolbarFlexibleSpaceItem";
// The tag of a server item; command items carry their own tags, 0 to 16.
inline constexpr int kToolbarServerTag = -2;
} // namespace toolbar

class NToolbarCustomizer : public QDialog {
    Q_OBJECT
public:
    NToolbarCustomizer(WndController* controller, QWidget* parent);

    QListWidget* Palette() const { return iPalette; }
    QListWidget* Items() const { return iItems; }
    // Puts the identifier's item into the bar's list before row (at the end for -1). A command or server
    // item the list holds already stays where it is; separators and spaces may repeat.
    void AddItem(const QString& identifier, int row = -1);
    // The bar's items in the list's order.
    QStringList Identifiers() const;

private:
    QListWidgetItem* MakeRow(const QString& identifier) const;
    static bool Repeats(const QString& identifier);

    WndController* iController;
    QListWidget* iPalette = nullptr;
    QListWidget* iItems = nullptr;
};
