/*
 * Draws a push button with its title in white over the style's bezel, its point size taken from
 * the number the alternate title carries, and its title at the left for the left-aligned bezel.
 */
#include "window/NColorButton.h"

#include <QApplication>
#include <QStyleOptionButton>
#include <QStylePainter>

NColorButton::NColorButton(const QString& title, const QString& alternateTitle, int bezelStyle,
                           QWidget* parent)
    : QPushButton(title, parent) {
    QFont font = QApplication::font();
    font.setPointSize(TitlePointSize(alternateTitle, bezelStyle));
    setFont(font);
    iAlignment = bezelStyle == kLeftAlignedBezel ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
}

int NColorButton::TitlePointSize(const QString& alternateTitle, int bezelStyle) {
    if (bezelStyle == kLeftAlignedBezel)
        return kBaseTitleSize;
    bool ok = false;
    // The alternate title " 3" gives 15 points, while "11", "x" or an empty one gives 12.
    const int delta = alternateTitle.trimmed().toInt(&ok);
    return ok && delta >= -10 && delta <= 10 ? kBaseTitleSize + delta : kBaseTitleSize;
}

void NColorButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The bezel as the style draws it, the title white on top.
    const QString title = option.text;
    // Cleared so drawControl paints only the bezel; otherwise the style's own title would show
    // under the white one.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.setPen(Qt::white);
    painter.drawText(area, int(iAlignment), title);
}
