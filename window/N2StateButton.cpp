#include "window/N2StateButton.h"

N2StateButton::N2StateButton(const QIcon& off, const QIcon& on, QWidget* parent)
    : NFocusButton(parent), iAlternate(on) {
    setIcon(off);
    setCheckable(true);
    setChecked(false);
}

void N2StateButton::Revert() {
    const QIcon shown = icon();
    if (!iRemembered) {
        iOffImage = shown;
        iRemembered = true;
    }
    setIcon(iAlternate);
    iAlternate = shown;
    iOn = icon().cacheKey() != iOffImage.cacheKey();
    setChecked(iOn);
}

void N2StateButton::SetOn(bool on) {
    if (on != iOn)
        Revert();
}

void N2StateButton::nextCheckState() {
    // The click's action is sent after this, with the state the swap gave.
    Revert();
}
