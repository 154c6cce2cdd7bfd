/*
 * NTranspWnd is a frameless, translucent top-level window that closes through a window-wide Close
 * shortcut, or through the button tagged kCloseTag once AwakeFromNib has found it; NTranspView
 * paints its image. A press records where in the window it landed, and each move with the left
 * button held places the window so that point stays under the pointer, with its top held by
 * DragOrigin.
 */
#include "window/NTranspWnd.h"

#include "platform/appkit/ObjectTag.h"

#include <QAbstractButton>
#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

NTranspView::NTranspView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void NTranspView::SetImage(const QPixmap& image) {
    iWindowImage = image;
    update();
}

void NTranspView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode first makes every pixel fully transparent, replacing what was there; SourceOver
    // then blends the image by its own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, iWindowImage);
}

NTranspWnd::NTranspWnd(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Of the commands only Close reaches the window.
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence::Close);
    // WindowShortcut lets Close act whichever child has the focus.
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
}

void NTranspWnd::AwakeFromNib() {
    iCloseBtn = qobject_cast<QAbstractButton*>(ViewWithTag(this, kCloseTag));
    if (iCloseBtn != nullptr)
        connect(iCloseBtn, &QAbstractButton::clicked, this, &QWidget::close);
}

// A press at (10, 5) dragged to (300, 40) with the screen top at 60 gives (290, 35), raised to
// (290, 60).
QPoint NTranspWnd::DragOrigin(QPoint global, QPoint pressed, int screenTop) {
    QPoint origin = global - pressed;
    if (origin.y() < screenTop)
        origin.setY(screenTop);
    return origin;
}

void NTranspWnd::mousePressEvent(QMouseEvent* event) {
    iInitialLocation = event->position().toPoint();
    event->accept();
}

void NTranspWnd::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The screen the window is on: a screen above the main one is as much the user's.
    const QScreen* shown = screen();
    // With no screen, the top is taken as 0.
    const int top = shown != nullptr ? shown->geometry().top() : 0;
    move(DragOrigin(event->globalPosition().toPoint(), iInitialLocation, top));
    event->accept();
}
