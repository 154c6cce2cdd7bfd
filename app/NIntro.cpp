#include "app/NIntro.h"

#include "foundation/sheets/LocalizeWidgets.h"
#include "platform/appkit/NamedImages.h"

#include "ui_Intro.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

NIntro::NIntro() {
    // A splash: above the first windows, which come up around it, and with nothing but its close button.
    iWindow = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    Ui::Intro ui;
    ui.setupUi(iWindow);
    LocalizeWidgets(iWindow);
    iWindow->setObjectName(QStringLiteral("Intro"));
    iWindow->setProperty("kestrowWindowMenus", true);
    ui.iIcon->setPixmap(QPixmap(NamedImages::ImageFile(QStringLiteral("login1"), {QStringLiteral("png")})));
    // The application's filter sees the window's events too. A quit closes every window first and is called
    // off by one that refuses.
    QCoreApplication::instance()->installEventFilter(this);
    iWindow->setWindowOpacity(iAlpha);
    iWindow->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = iWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        iWindow->move(frame.topLeft());
    }
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

NIntro::~NIntro() {
    delete iWindow;
}

bool NIntro::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::Quit)
            iQuitting = true;
        return false;
    }
    if (watched == iWindow && event->type() == QEvent::Close) {
        // The program quits: the splash goes at once rather than keep it running.
        if (iQuitting) {
            if (iTimer != nullptr)
                iTimer->stop();
            return false;
        }
        // Our own close at the end of the fade goes through.
        if (iAlpha > 0 && !windowShouldClose())
            event->ignore();
        return iAlpha > 0;
    }
    return QObject::eventFilter(watched, event);
}

bool NIntro::windowShouldClose() {
    if (!iFading) {
        iFading = true;
        const auto step = [this] { Timer(); };
        if (iStartTimer) {
            iStartTimer(step);
        } else {
            iTimer = new QTimer(this);
            iTimer->setInterval(kFadeInterval);
            connect(iTimer, &QTimer::timeout, this, step);
            iTimer->start();
        }
    }
    return false;
}

void NIntro::Timer() {
    if (iWindow == nullptr)
        return;
    iAlpha = static_cast<float>(double(iAlpha) - kFadeStep);
    // Without a compositing window manager the opacity shows nothing, yet the fade runs its course.
    iWindow->setWindowOpacity(std::max(0.0f, iAlpha));
    if (iAlpha > 0)
        return;
    if (iTimer != nullptr)
        iTimer->stop();
    // Closed while still shown: when the user closed the main windows first, its going is the last window's.
    iWindow->close();
    deleteLater();
}
