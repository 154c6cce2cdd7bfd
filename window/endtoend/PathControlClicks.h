#pragma once
// What a user does to a tab's path controls: a click on a segment of the path bar, an item chosen in the
// path pop-up.

#include "window/ITPathbar.h"

#include <QComboBox>
#include <QPoint>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

// A real click in the middle of the path bar's segment of that title.
inline void ClickSegment(ITPathbar* bar, const QString& title) {
    const auto& cells = bar->pathComponentCells();
    int index = -1;
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i]->title() == title)
            index = static_cast<int>(i);
    ASSERT_GE(index, 0) << title.toStdString();
    int first = -1, last = -1;
    for (int x = 0; x < bar->width(); ++x)
        if (bar->CellAt(QPoint(x, bar->height() / 2)) == index) {
            first = first < 0 ? x : first;
            last = x;
        }
    ASSERT_GE(first, 0) << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint((first + last) / 2, bar->height() / 2));
}

// The pop-up's item of that title chosen, as the user chooses it.
inline void ChooseInPopUp(QComboBox* combo, const QString& title) {
    const int index = combo->findText(title);
    ASSERT_GT(index, 0) << title.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}
