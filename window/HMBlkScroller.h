#pragma once
// A scroll bar to go with the dark panels, painted from images: the track with both arrows together at its
// far end (the pressed arrow in its pressed look, a grey line between track and arrows) and a knob of a start
// cap, a stretched middle and an end cap. The painting is a style of its own, set on each such bar.

#include <QScrollBar>

class HMBlkScroller : public QScrollBar {
public:
    // The bar's thickness, the arrows' length and the knob's shortest length.
    static constexpr int kWidth = 15;
    static constexpr int kKnobMinimum = 20;

    explicit HMBlkScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
};
