#pragma once
// A drop target that asks its window's delegate about every drag and draws a focus ring around itself
// while a drag the delegate accepts is over it.

#include <QWidget>

class QDragEnterEvent;
class QDropEvent;

class NDnDViewDelegate {
public:
    virtual ~NDnDViewDelegate() = default;
    // The operation a drop would do; Qt::IgnoreAction refuses the drag.
    virtual Qt::DropAction DraggingEntered(QDragEnterEvent* drag) = 0;
    virtual bool PerformDragOperation(QDropEvent* drop) = 0;
};

class NDnDView : public QWidget {
public:
    static constexpr int kRingInset = 2;

    explicit NDnDView(QWidget* parent = nullptr);

    void SetDelegate(NDnDViewDelegate* delegate) { iDelegate = delegate; }
    bool ShouldDrawFocusRing() const { return iShouldDrawFocusRing; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    NDnDViewDelegate* iDelegate = nullptr; // not owned
    bool iShouldDrawFocusRing = false;
};
