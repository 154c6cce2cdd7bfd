#pragma once
// A painted progress bar: a rounded grey track, a rounded bar in a vertical two-colour gradient, diagonal
// stripes over the bar that move one point per redraw while it animates, and a thin highlight line. It keeps
// the system bar's interface, so code that drives a QProgressBar drives it too; its own value is a double.

#include <QColor>
#include <QProgressBar>
#include <QRectF>
#include <QTimer>

class LBProgressBar : public QProgressBar {
public:
    explicit LBProgressBar(QWidget* parent = nullptr);
    ~LBProgressBar() override;

    // Off: the determinate colours and the value 0; on: the animation colours.
    void setIndeterminate(bool indeterminate);
    bool isIndeterminate() const { return iIndeterminate; }
    // A bar hidden while stopped stops animating once it reaches its maximum.
    void setDoubleValue(double value);
    double doubleValue() const { return iValue; }
    // With a sender it starts only when allowed to and still; without one it fills the bar and (re)starts.
    void startAnimation(QObject* sender);
    void stopAnimation(QObject* sender = nullptr);
    bool IsAnimating() const { return iAnimator.isActive(); }
    void setDisplayedWhenStopped(bool displayed) { iDisplayedWhenStopped = displayed; }
    // Where the bar goes inside the track when a redraw's dirty area is that high; a null rectangle when
    // only the track is drawn.
    QRectF BarBounds(int dirtyHeight) const;

    double progressOffset = 0; // the stripes' horizontal offset, 0 to kStripeStep
    int iRadius = 5;
    QColor iBarColor;
    QColor iColorA1, iColorA2;       // the determinate bar's gradient
    QColor iColorB1, iColorB2;       // the stripes' gradient
    QColor iColorAnim1, iColorAnim2; // the bar's gradient while indeterminate
    QColor iColor1, iColor2;         // the bar's gradient in use
    bool iAnimate = false;           // may a sender start the animation

    static constexpr int kStripeStep = 14;
    static constexpr int kAnimationMs = 33;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SyncFromInt(int value);
    void DrawBezel(QPainter& painter) const;
    void DrawProgress(QPainter& painter, const QRectF& bounds) const;
    void DrawStripes(QPainter& painter, const QRectF& bounds) const;
    void DrawShadow(QPainter& painter, const QRectF& bounds) const;

    QTimer iAnimator;
    double iValue = 0;
    bool iIndeterminate = false;
    bool iDisplayedWhenStopped = true;
    bool iSettingInt = false;
};
