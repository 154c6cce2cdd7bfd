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
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() >= limit.count())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

} // namespace testenv
