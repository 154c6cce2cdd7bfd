// The source lists' cells painted offscreen into an image: the title's colours, where a group row without
// an image puts its title, and the separator row's lines.
#include "window/ImageAndTextCell.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace {

const QColor kBackground(Qt::white);
const QColor kHighlight(30, 80, 200);

QStyleOptionViewItem Option(const QRect& rect, bool selected) {
    QStyleOptionViewItem option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    option.palette = QApplication::palette();
    option.palette.setColor(QPalette::Highlight, kHighlight);
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    return option;
}

QImage Paint(const QStyledItemDelegate& cell, const QModelIndex& index, const QSize& size, bool selected) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter painter(&image);
    cell.paint(&painter, Option(QRect(QPoint(0, 0), size), selected), index);
    painter.end();
    return image;
}

// Pixels of the area whose colour the predicate accepts.
template <typename Accept> int Count(const QImage& image, const QRect& area, Accept accept) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += accept(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool NearWhite(const QColor& c) {
    return c.red() > 225 && c.green() > 225 && c.blue() > 225;
}
bool Dark(const QColor& c) {
    return c.red() < 70 && c.green() < 70 && c.blue() < 70;
}

// The rows between the first and the last that hold a pixel other than the background.
std::pair<int, int> InkRows(const QImage& image) {
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != kBackground) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

class Cells : public ::testing::Test {
protected:
    void SetUp() override {
        QPixmap red(32, 32);
        red.fill(Qt::red);
        auto* server = new QStandardItem(QIcon(red), QStringLiteral("Server HHH\n/srv/path/HHH"));
        auto* group = new QStandardItem(QStringLiteral("Servers HHH"));
        auto* empty = new QStandardItem(QString());
        model.appendRow(server);
        model.appendRow(group);
        model.appendRow(empty);
        model.appendRow(
            new QStandardItem(QIcon(red), QStringLiteral("A server name far too long for its row")));
    }
    QModelIndex Row(int row) const { return model.index(row, 0); }
    QStandardItemModel model;
};

TEST_F(Cells, TheTitleIsWhiteWhileHighlightedElseDarkThenGreyAfterTheFirstLine) {
    ImageAndTextCellServer cell;
    const QSize size(260, 44);
    const int side = cell.ImageSide(Option(QRect(QPoint(), size), false), Row(0));
    ASSERT_EQ(side, 22);
    // The text area is moved right by its offset: only what lies inside the row is looked at.
    const QRect text = cell.TitleRectForBounds(QRect(QPoint(), size), side) & QRect(QPoint(), size);
    const int middle = size.height() / 2;
    const QRect firstLine(text.left(), 0, text.width(), middle);
    const QRect secondLine(text.left(), middle, text.width(), size.height() - middle);

    const QImage plain = Paint(cell, Row(0), size, false);
    EXPECT_GT(Count(plain, firstLine, Dark), 10);
    // The second line is grey: drawn, but nowhere near black.
    EXPECT_GT(Count(plain, secondLine, [](const QColor& c) { return c != kBackground; }), 10);
    EXPECT_EQ(Count(plain, secondLine, Dark), 0);

    const QImage highlighted = Paint(cell, Row(0), size, true);
    for (const QRect& line : {firstLine, secondLine}) {
        EXPECT_GT(Count(highlighted, line, NearWhite), 10);
        EXPECT_EQ(Count(highlighted, line, Dark), 0);
        EXPECT_EQ(
            Count(highlighted, line,
                  [](const QColor& c) { return c.red() > 120 && c.red() < 200 && c.red() == c.green(); }),
            0)
            << "grey left in the highlighted title";
    }
    // The image is drawn left of the text, in its own part.
    EXPECT_GT(Count(highlighted, QRect(0, 0, text.left(), size.height()),
                    [](const QColor& c) { return c == QColor(Qt::red); }),
              100);
}

TEST_F(Cells, AGroupRowWithoutImageCentresItsTitleAndOtherImagelessRowsDrawNothing) {
    ImageAndTextCellGroup cell;
    // Centred: a row twice as high moves the title down by half the difference.
    const auto [top40, bottom40] = InkRows(Paint(cell, Row(1), QSize(200, 40), false));
    const auto [top80, bottom80] = InkRows(Paint(cell, Row(1), QSize(200, 80), false));
    ASSERT_GE(top40, 0);
    EXPECT_NEAR(top80 - top40, 20, 1);
    EXPECT_EQ(bottom80 - top80, bottom40 - top40);
    // And within the text area's height, not stuck to its top.
    const QRect area = cell.TitleRectForBounds(QRect(0, 0, 200, 80), 0);
    EXPECT_NEAR((top80 + bottom80) / 2.0, area.center().y(),
                QFontMetrics(QApplication::font()).height() / 2.0);

    // No title and no image: not a group row, and nothing is drawn.
    const QImage empty = Paint(cell, Row(2), QSize(200, 40), false);
    EXPECT_EQ(InkRows(empty).first, -1);
    EXPECT_TRUE(ImageAndTextCell::IsGroupCell(false, "Servers"));
    EXPECT_FALSE(ImageAndTextCell::IsGroupCell(true, "Servers"));
    EXPECT_FALSE(ImageAndTextCell::IsGroupCell(false, ""));
}

TEST_F(Cells, ALongTitleIsCutWithItsEllipsisInsideTheRow) {
    // The row is narrower than the list around it: what the cell draws past its right edge would be lost
    // (the list clips it) or land on the next column.
    const QRect row(0, 0, 120, 30);
    for (const auto& [name, cell] : std::initializer_list<std::pair<const char*, const ImageAndTextCell*>>{
             {"group", new ImageAndTextCellGroup}, {"server", new ImageAndTextCellServer}}) {
        const std::unique_ptr<const ImageAndTextCell> owned(cell);
        QImage image(QSize(200, row.height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(kBackground);
        QPainter painter(&image);
        cell->paint(&painter, Option(row, false), Row(3));
        painter.end();
        // Text ink, faint antialiased dots included; the red image is none.
        const auto ink = [](const QColor& c) { return c.red() < 150 && c.green() < 150; };
        int lastInk = -1;
        for (int x = 0; x < image.width(); ++x)
            if (Count(image, QRect(x, 0, 1, image.height()), ink) > 0)
                lastInk = x;
        EXPECT_LE(lastInk, row.right()) << name;
        // The cut shows: the ellipsis ends in the row's last quarter, not a word or more before the edge.
        EXPECT_GE(lastInk, row.right() - row.width() / 4) << name;
    }
}

TEST_F(Cells, ASeparatorRowIsTwoInsetLinesAndNeverHighlighted) {
    NSeparatorCell cell;
    const QSize size(120, 20);
    const QImage image = Paint(cell, Row(1), size, true);
    const int middle = size.height() / 2;
    const auto blended = [](const QColor& c) {
        const double a = c.alphaF();
        return QColor::fromRgbF(float(c.redF() * a + (1 - a)), float(c.greenF() * a + (1 - a)),
                                float(c.blueF() * a + (1 - a)));
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    const QColor line = blended(NSeparatorCell::LineColor());
    const QColor shadow = blended(NSeparatorCell::ShadowColor());
    const struct {
        QPoint at;
        QColor expected;
    } cases[] = {
        {{4, middle}, kBackground},
        {{5, middle}, line},
        {{size.width() - 6, middle}, line},
        {{size.width() - 5, middle}, kBackground},
        {{60, middle + 1}, shadow},
        {{60, middle - 1}, kBackground},
        {{60, 2}, kBackground}, // no highlight although the row is selected
    };
    for (const auto& c : cases)
        EXPECT_TRUE(near(image.pixelColor(c.at), c.expected))
            << c.at.x() << "," << c.at.y() << ": " << image.pixelColor(c.at).name().toStdString() << " not "
            << c.expected.name().toStdString();
    EXPECT_EQ(cell.createEditor(nullptr, Option(QRect(0, 0, 10, 10), false), Row(1)), nullptr);
}

} // namespace
