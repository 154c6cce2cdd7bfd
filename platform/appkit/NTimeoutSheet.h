#pragma once
// One timed sheet that waits to be shown or is shown and not yet answered.

#include "platform/appkit/NSApplication.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class NTimeoutSheet : public QObject {
public:
    explicit NTimeoutSheet(QObject* parent) : QObject(parent) {
        iCloseTimer.setSingleShot(true);
        iDelayTimer.setSingleShot(true);
    }

    QPointer<QDialog> iSheetWindow;
    QPointer<QWidget> iDocWindow;
    SheetDidEnd iDidEnd;
    std::function<int()> iDefaultCode;
    QTimer iCloseTimer;
    QTimer iDelayTimer;
};
