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
constexpr int kBarLeast = 48;

// Asks for its whole text, takes the line's spare width and, short of room, gives way down to nothing.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

// The bar asks for its full width, but in a narrow window it gives up width along with the activity text
// rather than leave the text alone to be cut away.
class StatusBar : public NMainProgress {
public:
    explicit StatusBar(QWidget* parent) : NMainProgress(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(kBarLeast);
        setMaximumWidth(kBarWidth);
    }

    QSize sizeHint() const override { return {kBarWidth, NMainProgress::sizeHint().height()}; }
};

} // namespace

NMainStatus::NMainStatus(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("status"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    iStatus1 = new ElidingLabel(this);
    iStatus1->setObjectName(QStringLiteral("status1"));
    iProgress = new StatusBar(this);
    iProgress->setObjectName(QStringLiteral("progress"));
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
    // No stretch: a stretched item would give up all its width before the bar gives up any.
    line->addWidget(iStatus1);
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
