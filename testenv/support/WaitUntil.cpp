#include "testenv/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testenv {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    if (condition())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    // A condition another thread changes may hold only for a moment: once seen, it was met.
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = met || condition();
        if (met || clock.elapsed() >= limit.count())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return met || condition();
}

} // namespace testenv
