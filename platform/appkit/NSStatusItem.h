#pragma once
// An item of the desktop's status area (the tray): a square picture that the user clicks. Desktops without a
// tray show nothing; the item then keeps its picture and answers as if shown, so its owner need not care.

#include <QPixmap>
#include <QRect>

#include <functional>
#include <memory>

class QSystemTrayIcon;

class NSStatusItem {
public:
    NSStatusItem();
    ~NSStatusItem();
    NSStatusItem(const NSStatusItem&) = delete;
    NSStatusItem& operator=(const NSStatusItem&) = delete;

    // Whether the desktop has a tray now. A test may decide it: a set answer replaces the desktop's.
    static bool Available();
    static void SetAvailableForTests(std::function<bool()> answer);
    // The side of the item's square, in pixels.
    static int Thickness();

    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return iPicture; }
    // Puts the item into the tray, now or when one appears.
    void Show();
    // Whether the item is in a tray now.
    bool IsShown() const;
    // Where the item is on the screen; a null rectangle when the tray does not tell.
    QRect Geometry() const;
    // Told when the user clicks the item.
    std::function<void()> iClicked;

private:
    std::unique_ptr<QSystemTrayIcon> iTray;
    QPixmap iPicture;
};
