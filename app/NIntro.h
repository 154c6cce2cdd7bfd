#pragma once
// The splash shown on the very first start: at 90 % opacity until the user closes it, then it fades out
// step by step and goes. Closing it again while it fades changes nothing.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QTimer;
class QWidget;

class NIntro : public QObject {
public:
    static constexpr float kStartAlpha = 0.9f;
    static constexpr double kFadeStep = 0.03;
    static constexpr std::chrono::milliseconds kFadeInterval{50};

    // Loads and shows the splash. The object deletes itself once the fade has ended.
    NIntro();
    ~NIntro() override;
    // Always false: the first request starts the fade, the window goes when it has faded.
    bool windowShouldClose();
    // One step of the fade.
    void Timer();

    QWidget* Window() const { return iWindow; }
    float Alpha() const { return iAlpha; }
    bool Fading() const { return iFading; }
    // Starts the repeating fade step; by default a QTimer, a test steps it itself.
    std::function<void(std::function<void()> step)> iStartTimer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> iWindow;
    QTimer* iTimer = nullptr;
    float iAlpha = kStartAlpha;
    bool iFading = false;
    bool iQuitting = false;
};
