#pragma once
// A button that shows one of two images and swaps them at every click: the image it showed first is its
// "off" look, and its state says which one stands.

#include "window/NFocusButton.h"

#include <QIcon>

class N2StateButton : public NFocusButton {
public:
    // off: the image shown first; on: the alternate image.
    N2StateButton(const QIcon& off, const QIcon& on, QWidget* parent = nullptr);

    // Swaps the images; on when the one now shown is not the off image.
    void Revert();
    bool IsOn() const { return iOn; }
    // Shows the image of that state without a click (the state changed elsewhere).
    void SetOn(bool on);

protected:
    void nextCheckState() override;

private:
    QIcon iAlternate;
    QIcon iOffImage; // remembered at the first swap
    bool iRemembered = false;
    bool iOn = false;
};
