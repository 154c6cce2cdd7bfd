/*
 * A dialog whose tagged push buttons either end it with their tag or pass the clicked button to a
 * handler. Escape and the window's close button both go through reject, which only clicks the
 * cancel button.
 */
#include "platform/appkit/SheetPanel.h"

#include "platform/appkit/ObjectTag.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPointer>

namespace {
const char* const kTagProperty = "tag";
const char* const kConnectedProperty = "kestrowTagConnected";
} // namespace

SheetPanel::SheetPanel(QWidget* parent) : QDialog(parent) {}

int SheetPanel::Tag(const QObject* button) {
    return ObjectTag(button);
}

void SheetPanel::SetTag(QObject* button, int tag) {
    SetObjectTag(button, tag);
}

void SheetPanel::ConnectTaggedButtons() {
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        // Check boxes and untagged buttons are skipped. The connected flag keeps a repeated call
        // from connecting a button twice, which would fire the handler twice per click.
        if (qobject_cast<QCheckBox*>(b) != nullptr || !b->property(kTagProperty).isValid() ||
            b->property(kConnectedProperty).toBool())
            continue;
        b->setProperty(kConnectedProperty, true);
        // The button may be destroyed while the dialog still lives, so the guard is tested before
        // every use.
        QPointer<QAbstractButton> guard(b);
        connect(b, &QAbstractButton::clicked, this, [this, guard] {
            if (guard.isNull())
                return;
            if (buttonHandler)
                buttonHandler(guard.data());
            else
                done(Tag(guard.data()));
        });
    }
}

QAbstractButton* SheetPanel::EnabledButtonWithTag(int tag) const {
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        // Returns the first match in findChildren order.
        if (Tag(b) == tag && b->isEnabled() && !b->isHidden())
            return b;
    }
    return nullptr;
}

void SheetPanel::reject() {
    // QDialog::reject is never called, so with no usable cancel button Escape leaves the sheet
    // open.
    if (cancelButton != nullptr && cancelButton->isEnabled() && !cancelButton->isHidden())
        cancelButton->click();
}

void SheetPanel::closeEvent(QCloseEvent* event) {
    // A sheet ends only through one of its buttons; the window manager's close button presses Cancel.
    event->ignore();
    reject();
}
