#pragma once
// A progress bar painted from one-point tiles: "mainProg1" for the done part, and for the rest "mainProg0"
// (type 0), "mainProgInact0" (1) or "mainProgWhite0" (2). It repaints only when what it shows changed.

#include <QPixmap>
#include <QWidget>

class QTimer;

class NProgressMain : public QWidget {
public:
    explicit NProgressMain(QWidget* parent = nullptr);

    // Percent, 0 to 100.
    void setDoubleValue(double percent);
    double Value() const { return iValue; }
    // Any type other than 1 or 2 draws as 0.
    void SetType(int type);
    void setHidden(bool hidden);
    void setIndeterminate(bool indeterminate);
    bool IsIndeterminate() const { return iIndeterminate; }
    // Animates only an indeterminate bar.
    void startAnimation();
    void stopAnimation();
    bool IsAnimating() const;
    void Clean();
    // Repaints asked for since the bar was made; tests read it.
    int UpdateRequests() const { return iUpdateRequests; }

    QSize sizeHint() const override { return {120, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Redraw();

    double iValue = 0.0;
    bool iHidden = false;
    int iType = 0;
    bool iIndeterminate = false;
    int iPhase = 0;
    int iUpdateRequests = 0;
    QTimer* iAnimation = nullptr;
};
