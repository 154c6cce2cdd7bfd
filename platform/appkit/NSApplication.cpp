/*
 * Keeps a map from each window to the one sheet it shows, and makes beginSheet either attach and
 * open a sheet or wait on the busy sheet's finished or destroyed signal and try again on a later
 * event loop turn. The finished handler detaches the sheet before it calls didEnd, so didEnd may
 * begin the next sheet on the same window. endSheet acts only on attached sheets, runModalForSheet
 * spins a nested loop until the current sheet ends, and a guarded pointer holds the main menu bar.
 */
#include "platform/appkit/NSApplication.h"

#include <QDialog>
#include <QEventLoop>
#include <QHash>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

// The sheet each window shows now. Guarded pointers: a sheet destroyed with its window drops out.
QHash<const QWidget*, QPointer<QDialog>>& Attached() {
    static QHash<const QWidget*, QPointer<QDialog>> attached;
    return attached;
}

// Also removes entries whose sheet was destroyed, so the map does not keep dead windows busy.
void Detach(const QDialog* sheet) {
    auto& attached = Attached();
    for (auto it = attached.begin(); it != attached.end();) {
        if (it.value().isNull() || it.value().data() == sheet)
            it = attached.erase(it);
        else
            ++it;
    }
}

bool IsAttached(const QDialog* sheet) {
    for (const auto& s : Attached()) {
        if (s.data() == sheet)
            return true;
    }
    return false;
}

} // namespace

QDialog* NSApplication::attachedSheet(const QWidget* window) {
    auto& attached = Attached();
    auto it = attached.find(window);
    if (it == attached.end())
        return nullptr;
    // A destroyed sheet leaves a null guarded pointer. Erasing it here frees the window for the
    // next sheet.
    if (it.value().isNull()) {
        attached.erase(it);
        return nullptr;
    }
    return it.value().data();
}

void NSApplication::beginSheet(QDialog* sheet, QWidget* window, SheetDidEnd didEnd) {
    if (sheet == nullptr || window == nullptr)
        return;
    // The window owns its sheets, also one that still waits, so none outlives it.
    if (sheet->parentWidget() != window)
        sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);

    if (QDialog* busy = attachedSheet(window)) {
        // Wait for the current sheet to end (or go away); begin once its own end handling has run.
        auto fired = std::make_shared<bool>(false);
        auto retry = [fired, next = QPointer<QDialog>(sheet), win = QPointer<QWidget>(window), didEnd] {
            if (*fired || next.isNull())
                return;
            *fired = true;
            // The retry goes to the event loop, so it runs after every handler of the busy sheet's
            // signal. Several waiting sheets may retry together: the first one attaches, and the
            // rest find the window busy and wait again.
            QTimer::singleShot(0, next.data(), [next, win, didEnd] {
                if (!next.isNull() && !win.isNull())
                    beginSheet(next.data(), win.data(), didEnd);
            });
        };
        QObject::connect(busy, &QDialog::finished, sheet, retry);
        QObject::connect(busy, &QObject::destroyed, sheet, retry);
        return;
    }
    // Keyed by the raw window pointer; Detach removes the entry by its sheet.
    Attached().insert(window, QPointer<QDialog>(sheet));

    // The handler disconnects itself on the first finished, so a sheet opened again later outside
    // beginSheet does not detach twice or call didEnd twice.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(sheet, &QDialog::finished, sheet, [once, sheet, didEnd](int code) {
        QObject::disconnect(*once);
        Detach(sheet);
        if (didEnd)
            didEnd(code);
    });
    // open() returns at once, and the return code arrives only through didEnd.
    sheet->open();
}

void NSApplication::endSheet(QDialog* sheet, int returnCode) {
    // A sheet still waiting for its window is not attached, so ending it here does nothing and it
    // is still shown later.
    if (sheet != nullptr && IsAttached(sheet))
        sheet->done(returnCode);
}

void NSApplication::runModalForSheet(const QWidget* window) {
    QPointer<QDialog> sheet(attachedSheet(window));
    if (sheet.isNull())
        return;
    // The nested loop keeps handling events, so other code, including other sheets' handlers, runs
    // before this returns.
    QEventLoop loop;
    QObject::connect(sheet.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(sheet.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

int NSApplication::runModalForWindow(QDialog* panel) {
    if (panel == nullptr)
        return 0;
    panel->setWindowModality(Qt::ApplicationModal);
    // Blocks until the panel ends and answers the code given to done(); a null panel answers 0.
    return panel->exec();
}

void NSApplication::BringToFront(QWidget* window) {
    if (window == nullptr)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

namespace {
QPointer<QMenuBar>& MainMenu() {
    // Guarded, so a deleted menu bar reads as nullptr.
    static QPointer<QMenuBar> menu;
    return menu;
}
} // namespace

void NSApplication::setMainMenu(QMenuBar* menu) {
    MainMenu() = menu;
}

QMenuBar* NSApplication::mainMenu() {
    return MainMenu().data();
}
