#pragma once
// A row of the transfer queue, as far as its transfer task needs it: the row's progress indicator. The
// queue window gives the row everything else.

#include <QObject>
#include <QPointer>
#include <QProgressBar>

class NMTMRow : public QObject {
public:
    QPointer<QProgressBar> iProgress;
};
