/*
 * Throttles the bar. SetValue shows a fraction as percent when it passes kDoneFraction or when the
 * last shown value is more than kMinimumGapNs old. Otherwise it keeps the fraction in iPending and
 * restarts the single-shot timer, whose timeout feeds iPending back through SetValue. Because each
 * call stops the timer first, only the newest held value is retried.
 */
#include "window/NMainProgress.h"

#include <chrono>
#include <utility>

namespace {

// Above this a value completes the bar and is never held back.
constexpr double kDoneFraction = 0.999;
constexpr double kPercent = 100;

} // namespace

NMainProgress::NMainProgress(QWidget* parent, std::function<uint64_t()> clock)
    : LBProgressBar(parent), iClock(std::move(clock)) {
    iLastTime = Now();
    iAnimate = true;
    iBarColor = QColor(Qt::darkGray);
    iRetry.setSingleShot(true);
    iRetry.setInterval(kRetryMs);
    QObject::connect(&iRetry, &QTimer::timeout, this, [this] { RetryPending(); });
}

uint64_t NMainProgress::Now() const {
    if (iClock)
        return iClock();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void NMainProgress::setDoubleValue(double fraction) {
    SetValue(fraction);
}

void NMainProgress::SetValue(double fraction) {
    iRetry.stop();
    const uint64_t now = Now();
    // The gap test is strict, so a value arriving exactly one second after the last shown one is
    // still held.
    if (fraction > kDoneFraction || now - iLastTime > kMinimumGapNs) {
        LBProgressBar::setDoubleValue(fraction * kPercent);
        iLastTime = now;
        return;
    }
    iPending = fraction;
    iRetry.start();
}

void NMainProgress::RetryPending() {
    SetValue(iPending);
}
