#pragma once
// A button whose title is drawn in white over a dark picture. Its size is 12 points plus an adjustment that
// the button's alternate title carries as a number from -10 to 10; a button of the square bezel keeps 12
// points and puts its title at the left.

#include <QPushButton>

class NColorButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kBaseTitleSize = 12;
    static constexpr int kLeftAlignedBezel = 2;

    NColorButton(const QString& title, const QString& alternateTitle, int bezelStyle,
                 QWidget* parent = nullptr);

    // The title's point size for an alternate title and bezel style.
    static int TitlePointSize(const QString& alternateTitle, int bezelStyle);
    Qt::Alignment TitleAlignment() const { return iAlignment; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Alignment iAlignment = Qt::AlignCenter;
};
