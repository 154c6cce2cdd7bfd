#pragma once
// What lies behind the main window's content: a grey gradient from top to bottom, lighter while the window
// is not the active one.

#include <QColor>
#include <QWidget>

class NWindowView : public QWidget {
public:
    explicit NWindowView(QWidget* parent = nullptr);

    // The gradient's top colour in an active (key) window or another one, and its bottom colour.
    static QColor TopColor(bool key);
    static QColor BottomColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
