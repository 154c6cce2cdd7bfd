/*
 * Runs the about window. CompositeBitmap lays the "login1" logo over the "login" image. The
 * constructor loads the About layout into a transparent window sized to that image, fills the
 * version and build labels and the three links, and centres the window on the primary screen.
 * AboutCommand, reached through Link(), makes an NAbout only when gAbout holds none, then shows
 * it. Closing the window reaches windowWillClose through the event filter, which tells NMain,
 * clears gAbout and deletes window and object later.
 */
#include "app/NAbout.h"

#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/NamedImages.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"
#include "window/NTranspWnd.h"
#include "window/NURLTextField.h"

#include "ui_About.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include <cstdio>

namespace {
constexpr QPoint kLogoOrigin(68, 11);
// The links' colour while the pointer is not over them: calibrated white 0.8.
const QColor kLinkColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f);

// A QPointer turns null by itself if the NAbout is destroyed by any path, so the command never
// shows a dangling object.
QPointer<NAbout> gAbout;

class AboutCommand : public NCommandLink {
public:
    void Perform(int) override {
        if (gAbout == nullptr)
            gAbout = new NAbout();
        gAbout->Show();
    }
};

// The close button's icon: a 16×16 transparent square with a light grey antialiased cross, 2
// pixels wide.
QPixmap CloseMark() {
    QPixmap cross(16, 16);
    cross.fill(Qt::transparent);
    QPainter mark(&cross);
    mark.setRenderHint(QPainter::Antialiasing);
    mark.setPen(QPen(QColor(220, 220, 225), 2));
    mark.drawLine(4, 4, 12, 12);
    mark.drawLine(12, 4, 4, 12);
    return cross;
}

void SetLink(NURLTextField* field, const QString& url) {
    field->SetColor(kLinkColor);
    field->SetAction(url);
    // No page to go to: no link.
    field->setVisible(!url.isEmpty());
}
} // namespace

NCommandLink* NAbout::Link() {
    static AboutCommand command;
    return &command;
}

NAbout* NAbout::Shown() {
    return gAbout;
}

QString NAbout::IconsPage() {
    return QString::fromUtf8(KESTROW_ICONS_PAGE);
}

QPixmap NAbout::CompositeBitmap() {
    const QPixmap base(NamedImages::ImageFile(QStringLiteral("login"), {QStringLiteral("png")}));
    const QPixmap logo(NamedImages::ImageFile(QStringLiteral("login1"), {QStringLiteral("png")}));
    QPixmap composite(base.size());
    composite.fill(Qt::transparent);
    QPainter painter(&composite);
    // Source mode copies the base image's pixels and alpha exactly. SourceOver then blends the
    // logo on top at kLogoOrigin.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, base);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(kLogoOrigin, logo);
    return composite;
}

NAbout::NAbout() {
    const QPixmap image = CompositeBitmap();
    // When the images fail to load, the constructor returns before making a window. iWindow stays
    // null, so Show does nothing and windowWillClose never runs for this object.
    if (image.isNull()) {
        std::fprintf(stderr, "Failed to load About.nib\n");
        sound::NSBeep();
        return;
    }
    iWindow = new NTranspWnd();
    iWindow->setObjectName(QStringLiteral("About"));
    Ui::About ui;
    ui.setupUi(iWindow);
    LocalizeWidgets(iWindow);
    iTransView = ui.iTransView;
    iVersion = ui.iVersion;
    iBLevel = ui.iBLevel;
    iSupport = ui.iSupport;
    iOnline = ui.iOnline;
    iLink1 = ui.iLink1;
    ui.iCloseBtn->setIcon(CloseMark());
    iTransView->SetImage(image);
    iTransView->resize(image.size());
    iWindow->resize(image.size());
    iWindow->AwakeFromNib();
    iWindow->installEventFilter(this);

    // The maker's host; a build without one has no support or home page to offer.
    const QByteArray host = NMain::Shared()->WebHost().toUtf8();
    const auto page = [&host](const char* format) {
        return host.isEmpty() ? QString() : QString::asprintf(format, host.constData());
    };
    SetLink(iSupport, page("http://%s/kestrow/support.php"));
    SetLink(iOnline, page("http://%s/kestrow/index.html"));
    SetLink(iLink1, IconsPage());

    iVersion->setText(QStringLiteral("%1: %2").arg(
        LoadLocalized(QStringLiteral("AboutVer")),
        NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleShortVersionString")).toString()));
    iBLevel->setText(QStringLiteral("(%1)").arg(
        NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleLevelVersion")).toString()));

    // Centres the frame, decorations included, on the screen's available area. With no primary
    // screen the window keeps its default place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = iWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        iWindow->move(frame.topLeft());
    }
}

NAbout::~NAbout() {
    delete iWindow;
}

void NAbout::Show() {
    if (iWindow == nullptr)
        return;
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

bool NAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iWindow && event->type() == QEvent::Close)
        windowWillClose();
    // The close event is passed on, so the window still closes normally.
    return QObject::eventFilter(watched, event);
}

void NAbout::windowWillClose() {
    if (iWindow == nullptr)
        return;
    // The filter is removed and iWindow nulled first, so a second close event or a later call does
    // nothing. It also leaves the destructor nothing to delete.
    iWindow->removeEventFilter(this);
    iWindow->deleteLater();
    iWindow = nullptr;
    NMain::Shared()->AboutHasClosed();
    // The next About command makes a new window.
    if (gAbout == this)
        gAbout = nullptr;
    // Deletion is deferred because this runs inside the window's own event filter call.
    deleteLater();
}
