/*
 * Builds the window's status strip as one horizontal row: the address-book toggle, the stretching
 * Strip() layout, the preview toggle, then the End() layout. Each toggle is an N2StateButton given
 * two icons: the named image, or a style icon when that image is missing, and a ringed version
 * drawn by OnLook. Follow then keeps a toggle's state in step with its dock widget, both through
 * the dock's own view action and after each click.
 */
#include "window/NMainWndStatus.h"

#include "platform/appkit/NamedImages.h"
#include "window/N2StateButton.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int kIconSide = 16;

QIcon Named(const QString& name, QStyle::StandardPixmap fallback) {
    const QIcon icon = NamedImages::ImageNamed(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The "open" look of a toggle: its image pressed into a darker, ringed ground, plain to tell apart from the
// closed look whatever colours the image has.
QIcon OnLook(const QIcon& off) {
    // The pixmap is four pixels wider and taller than the icon, leaving a two-pixel border for the
    // ring around the image drawn at (2, 2).
    QPixmap pixmap(kIconSide + 4, kIconSide + 4);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QApplication::palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(QColor(0, 0, 0, 50));
    // The rectangle is inset by half the 1.5 pen width so the whole stroke stays inside the
    // pixmap.
    painter.drawRoundedRect(QRectF(pixmap.rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    painter.drawPixmap(2, 2, off.pixmap(kIconSide, kIconSide));
    painter.end();
    return QIcon(pixmap);
}

N2StateButton* Toggle(QWidget* parent, const QIcon& off, const char* name) {
    auto* button = new N2StateButton(off, OnLook(off), parent);
    button->setObjectName(QLatin1String(name));
    button->setIconSize(QSize(kIconSide + 4, kIconSide + 4));
    return button;
}

} // namespace

NMainWndStatus::NMainWndStatus(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusStrip"));
    setFixedHeight(kHeight);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(2, 0, 2, 0);
    line->setSpacing(2);
    iToggle2 = Toggle(this, Named(QStringLiteral("toolAB"), QStyle::SP_DriveNetIcon), "abToggle");
    iToggle2->setToolTip(tr("Address Book"));
    iToggle = Toggle(this, Named(QStringLiteral("fipreview"), QStyle::SP_FileDialogContentsView), "pvToggle");
    iToggle->setToolTip(tr("Preview"));
    iStrip = new QHBoxLayout;
    iStrip->setContentsMargins(0, 0, 0, 0);
    iStrip->setSpacing(2);
    line->addWidget(iToggle2);
    // Stretch 1 gives the middle layout all spare width, which pushes the toggles and the end
    // layout to the edges.
    line->addLayout(iStrip, 1);
    line->addWidget(iToggle);
    iEnd = new QHBoxLayout;
    iEnd->setContentsMargins(0, 0, 0, 0);
    line->addLayout(iEnd);
}

void NMainWndStatus::Follow(N2StateButton* button, QDockWidget* drawer, std::function<void()> toggle) {
    if (button == nullptr || drawer == nullptr)
        return;
    // Sets the starting state from the drawer, because the toggled connection only reports later
    // changes.
    button->SetOn(!drawer->isHidden());
    QObject::connect(drawer->toggleViewAction(), &QAction::toggled, button,
                     [button](bool open) { button->SetOn(open); });
    QObject::connect(button, &QAbstractButton::clicked, button, [button, drawer, toggle = std::move(toggle)] {
        toggle();
        // The drawer decides: a toggle that could not open it shows it closed.
        button->SetOn(!drawer->isHidden());
    });
}
