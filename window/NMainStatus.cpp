#include "window/NMainStatus.h"

#include "window/NMainProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kBarWidth = 140;

class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

} // namespace

NMainStatus::NMainStatus(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("status"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    iStatus1 = new ElidingLabel(this);
    iStatus1->setObjectName(QStringLiteral("status1"));
    iProgress = new NMainProgress(this);
    iProgress->setObjectName(QStringLiteral("progress"));
    iProgress->setFixedWidth(kBarWidth);
    iStatus2 = new QLabel(this);
    iStatus2->setObjectName(QStringLiteral("status2"));
    iStatus2->setTextFormat(Qt::PlainText);
    iStatus3 = new QLabel(this);
    iStatus3->setObjectName(QStringLiteral("status3"));
    iStatus3->setTextFormat(Qt::PlainText);
    iStopButton = new QPushButton(this);
    iStopButton->setObjectName(QStringLiteral("stop"));
    auto smallButton = [this](const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        button->hide();
        return button;
    };
    iPVTaskButton = smallButton("task");
    iToggle = smallButton("toggle");
    line->addWidget(iToggle);
    line->addWidget(iStatus1, 1);
    line->addWidget(iProgress);
    line->addWidget(iStatus2);
    line->addWidget(iStatus3);
    line->addWidget(iPVTaskButton);
    line->addWidget(iStopButton);
}

void NMainStatus::SetFraction(double fraction) {
    if (!(fraction >= 0.0)) // NaN too
        fraction = 0.0;
    iFraction = std::min(fraction, 1.0);
    iProgress->SetValue(iFraction);
}
