#pragma once
// The about window: the application's version and build level over its image, and links to the maker's
// support page, the product's home page and the page of the icons' maker. One at a time; it goes when it
// is closed.

#include <QObject>
#include <QPixmap>
#include <QPointer>

class NCommandLink;
class NTranspView;
class NTranspWnd;
class NURLTextField;
class QLabel;

class NAbout : public QObject {
public:
    // Loads the window and fills it; a layout that cannot load leaves it without a window.
    NAbout();
    ~NAbout() override;
    // Brings the window to the front and makes it key.
    void Show();
    void windowWillClose();
    // "login" with "login1" over it at (68, 11).
    static QPixmap CompositeBitmap();
    // What the delegate's About command opens: the one about window, made when there is none.
    static NCommandLink* Link();
    // The about window open now; none when closed.
    static NAbout* Shown();

    // The page of the icons' maker; "" hides its link.
    static QString IconsPage();

    NTranspWnd* iWindow = nullptr;
    NTranspView* iTransView = nullptr;
    QLabel* iVersion = nullptr;
    QLabel* iBLevel = nullptr;
    NURLTextField* iSupport = nullptr;
    NURLTextField* iOnline = nullptr;
    NURLTextField* iLink1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
