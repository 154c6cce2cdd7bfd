#pragma once
// The window's split between its two sides: a fixed, thin divider.

#include <QSplitter>

class NSplitView : public QSplitter {
public:
    static constexpr int kDividerThickness = 4;

    explicit NSplitView(Qt::Orientation orientation, QWidget* parent = nullptr)
        : QSplitter(orientation, parent) {
        setHandleWidth(kDividerThickness);
    }
};
