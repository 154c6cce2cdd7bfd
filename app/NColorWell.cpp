#include "app/NColorWell.h"

#include "app/NPreferences.h"

#include <QColorDialog>
#include <QPainter>
#include <QPointer>

namespace {

QPointer<NColorWell> gActive;
std::function<void(const QColor&)> gTarget;

} // namespace

NColorWell::NColorWell(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setMinimumSize(52, 26);
    setMaximumWidth(80);
    connect(this, &QPushButton::clicked, this, [this] {
        if (isActive())
            deactivate();
        else
            activate();
    });
}

NColorWell::~NColorWell() {
    if (gActive == this)
        gActive = nullptr;
}

void NColorWell::setColor(const QColor& color) {
    iColor = color;
    update();
}

void NColorWell::activate() {
    // The panel now chooses this well's colour and nothing else's; a delegate may add its own target.
    gTarget = nullptr;
    if (iDelegate != nullptr)
        iDelegate->SetColor(nullptr);
    if (gActive != nullptr && gActive != this)
        gActive->deactivate();
    gActive = this;
    setChecked(true);
    QColorDialog* panel = SharedColorPanel();
    panel->setCurrentColor(iColor);
    panel->show();
    panel->raise();
}

void NColorWell::deactivate() {
    if (gActive == this)
        gActive = nullptr;
    setChecked(false);
}

bool NColorWell::isActive() const {
    return gActive == this;
}

namespace {
// Made once and kept for the run, as the desktop's one colour panel would be.
QPointer<QColorDialog> gPanel;
} // namespace

QColorDialog* NColorWell::SharedColorPanel() {
    QPointer<QColorDialog>& panel = gPanel;
    if (panel == nullptr) {
        panel = new QColorDialog;
        panel->setOptions(QColorDialog::NoButtons);
        panel->setModal(false);
        panel->setProperty("kestrowWindowMenus", true);
        QObject::connect(panel, &QColorDialog::currentColorChanged, panel, [](const QColor& color) {
            if (gActive != nullptr)
                gActive->setColor(color);
            if (gTarget)
                gTarget(color);
        });
    }
    return panel;
}

void NColorWell::SetPanelTarget(std::function<void(const QColor&)> target) {
    // A colour chosen for the target is not the active well's.
    if (gActive != nullptr)
        gActive->deactivate();
    gTarget = std::move(target);
}

void NColorWell::ClosePanel() {
    if (gActive != nullptr)
        gActive->deactivate();
    gTarget = nullptr;
    // A panel never opened is not made only to be hidden.
    if (gPanel != nullptr)
        gPanel->hide();
}

void NColorWell::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect swatch = rect().adjusted(7, 6, -7, -6);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(isEnabled() ? iColor : palette().color(QPalette::Window));
    painter.drawRect(swatch);
}

void NColorWell::changeEvent(QEvent* event) {
    // A disabled well cannot stay the one the panel writes into.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && isActive())
        deactivate();
    QPushButton::changeEvent(event);
}
