#pragma once
// The moment a pane's list is first painted with rows in it, for the benchmarks that open folders in a pane.

#include "bench/support/BenchSupport.h"
#include "window/NFileBrowser.h"

#include <QEvent>
#include <QObject>

namespace bench {

// Installed as an event filter on the view's viewport.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(NFileBrowser* pane) : iPane(pane) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !iPane->Empty() && iFirstPaint < 0)
            iFirstPaint = Seconds();
        return false;
    }
    NFileBrowser* iPane;
    double iFirstPaint = -1; // on the Seconds() clock; -1 until then
};

} // namespace bench
