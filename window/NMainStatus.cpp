#include "window/NMainStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// The bar's steps: fine enough that a large queue still moves visibly.
constexpr int kSteps = 1000;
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
    iProgress = new QProgressBar(this);
    iProgress->setObjectName(QStringLiteral("progress"));
    iProgress->setRange(0, kSteps);
    iProgress->setTextVisible(false);
    iProgress->setFixedWidth(kBarWidth);
    iStatus2 = new QLabel(this);
    iStatus2->setObjectName(QStringLiteral("status2"));
    iStatus2->setTextFormat(Qt::PlainText);
    iStatus3 = new QLabel(this);
    iStatus3->setObjectName(QStringLiteral("status3"));
    iStatus3->setTextFormat(Qt::PlainText);
    iStopButton = new QPushButton(this);
    iStopButton->setObjectName(QStringLiteral("stop"));
    line->addWidget(iStatus1, 1);
    line->addWidget(iProgress);
    line->addWidget(iStatus2);
    line->addWidget(iStatus3);
    line->addWidget(iStopButton);
}

void NMainStatus::SetFraction(double fraction) {
    if (!(fraction >= 0.0)) // NaN too
        fraction = 0.0;
    iProgress->setValue(static_cast<int>(std::lround(std::min(fraction, 1.0) * kSteps)));
}

double NMainStatus::Fraction() const {
    return static_cast<double>(iProgress->value()) / kSteps;
}
