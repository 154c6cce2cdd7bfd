#pragma once
// The striped bar of the status views: it takes fractions from 0 to 1, shows them as percent and applies at
// most one value a second, so a busy transfer does not repaint it at every block. A value that comes too
// soon is tried again every half second, a newer one replacing it; a finished value shows at once.

#include "window/LBProgressBar.h"

#include <QTimer>

#include <cstdint>
#include <functional>

class NMainProgress : public LBProgressBar {
public:
    // clock: nanoseconds of a monotonic clock; empty takes the steady clock (tests pass their own).
    explicit NMainProgress(QWidget* parent = nullptr, std::function<uint64_t()> clock = {});

    // The fraction, 0 to 1.
    void setDoubleValue(double fraction);
    void SetValue(double fraction);
    bool HasPendingValue() const { return iRetry.isActive(); }
    // What the pending retry does; tests call it as the timer would.
    void RetryPending();

    static constexpr uint64_t kMinimumGapNs = 1'000'000'000;
    static constexpr int kRetryMs = 500;

private:
    uint64_t Now() const;

    std::function<uint64_t()> iClock;
    uint64_t iLastTime = 0;
    double iPending = 0;
    QTimer iRetry;
};
