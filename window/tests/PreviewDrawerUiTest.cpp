// The preview drawer of a real window: its pages by kind, the controls found on each, the web kind's view,
// the movie's layout and the dimensions text.
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/WaitUntil.h"
#include "window/NPVImageView.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLayout>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVideoWidget>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QString LabelText(WndController* wc, int index) {
    auto* label = qobject_cast<QLabel*>(wc->PVControl(index));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// A plain blue picture of the given size, for cases that need some image.
QImage Filled(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

class PreviewDrawer : public OpenMainWindow {
protected:
    // The drawer is shown once the window is open, so its pages are laid out before any check.
    void SetUp() override {
        OpenMainWindow::SetUp();
        wc->iPVDrawer->show();
    }
};

// Each kind from 0 up to kPVKinds is shown in turn. The stack's page index must equal the kind,
// and every control found by index must sit on that page and carry tag 99 plus its index.
TEST_F(PreviewDrawer, EachKindShowsItsPageWithItsControlsFoundByTag) {
    for (int kind = 0; kind < WndController::kPVKinds; ++kind) {
        wc->SetPreView(kind);
        EXPECT_EQ(wc->iCurrentPVview, kind);
        EXPECT_EQ(wc->PVStack()->currentIndex(), kind);
        QWidget* page = wc->PVStack()->currentWidget();
        for (int i = 0; i < WndController::kPVKinds; ++i)
            if (QWidget* control = wc->PVControl(i)) {
                EXPECT_TRUE(page->isAncestorOf(control)) << kind << " " << i;
                EXPECT_EQ(ObjectTag(control), 99 + i);
            }
        // Every page but the empty one names its item and can reveal it.
        EXPECT_EQ(wc->PVControl(1) != nullptr, kind != 0) << kind;
        EXPECT_EQ(wc->iPVFinderBtn != nullptr, kind != 0) << kind;
        // Only kinds 1, 4, 5 and 6 have an image view.
        EXPECT_EQ(wc->PVImage() != nullptr, kind == 1 || kind == 4 || kind == 5 || kind == 6) << kind;
    }
    // A kind out of range shows the page after the last kind, at index kPVKinds, and that page has
    // no name label.
    wc->SetPreView(42);
    EXPECT_EQ(wc->PVStack()->currentIndex(), WndController::kPVKinds);
    EXPECT_EQ(wc->PVControl(1), nullptr);
}

// Showing the kind already shown keeps its widgets and its picture. Going to another kind and back
// leaves an empty image.
TEST_F(PreviewDrawer, SwitchingToTheKindShownChangesNothingAndLeavingAPictureClearsIt) {
    wc->SetPreView(1);
    wc->SetPreviewImage({Filled(30, 20), {}}, "a.png", "30 x 20", "1 KB", "today", "me/us", "-rw-r--r--",
                        "/tmp/a.png");
    QWidget* image = wc->PVControl(0);
    wc->SetPreView(1);
    EXPECT_EQ(wc->PVControl(0), image);
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(30, 20));
    EXPECT_EQ(LabelText(wc, 1), "a.png");
    // The second text ends up in label 6, and the size read back from it is 30 by 20.
    EXPECT_EQ(LabelText(wc, 6), "30 x 20");
    EXPECT_EQ(wc->PVImageSize(), QSize(30, 20));
    wc->SetPreView(5);
    wc->SetPreView(1);
    EXPECT_TRUE(wc->PVImage()->Image().isNull());
}

// With no picture but with a path, starting from kind 1 or from kind 5 both end on kind 5. The
// image comes from the item and the reveal button is shown.
TEST_F(PreviewDrawer, NoPictureButAPathShowsTheItemsIconOnTheGeneralPage) {
    for (int startKind : {1, 5}) {
        wc->SetPreView(startKind);
        wc->SetPreviewImage({}, "notes.txt", "Text", "3 KB", "today", "me/us", "-rw-------",
                            "/tmp/notes.txt");
        EXPECT_EQ(wc->iCurrentPVview, 5) << startKind;
        ASSERT_NE(wc->PVImage(), nullptr);
        EXPECT_FALSE(wc->PVImage()->Image().isNull()) << startKind;
        EXPECT_EQ(LabelText(wc, 1), "notes.txt");
        EXPECT_FALSE(wc->iPVFinderBtn->isHidden());
    }
    // Nothing to reveal without a path.
    wc->SetPreviewImage({Filled(4, 4), {}}, "remote", QString(), QString(), QString(), QString(), QString(),
                        QString());
    // A null path hides the reveal button, and an empty third text leaves label 2 empty.
    EXPECT_TRUE(wc->iPVFinderBtn->isHidden());
    EXPECT_EQ(LabelText(wc, 2), "");
}

// The address reaches the web view only after sWebDelay. It is kept short here so the wait stays
// brief.
TEST_F(PreviewDrawer, TheWebKindShowsItsAddressLaterAndLeavingItLeavesAFreshView) {
    WndController::sWebDelay = 20ms;
    wc->SetPreView(6);
    QPointer<QLabel> first = wc->iPVwebView;
    wc->SetPreviewImage({Filled(8, 8), {}}, "clip", "clip.flv", QString(), QString(), QString(),
                        "https://video.example/watch?v=1&t=2", QString());
    EXPECT_EQ(first->text(), "");
    ASSERT_TRUE(testenv::WaitUntil([&] { return first->text().contains("href"); }, 2s));
    // The ampersand in the address appears escaped as &amp; in the view's rich-text link.
    EXPECT_TRUE(first->text().contains("https://video.example/watch?v=1&amp;t=2"));
    // Showing kind 6 again keeps the same view.
    wc->SetPreView(6);
    EXPECT_EQ(wc->iPVwebView, first);

    wc->SetPreView(5);
    // Leaving the kind deletes the view, which shows as the QPointer going null. Showing the kind
    // again builds a new empty view, and that view is control 5.
    ASSERT_TRUE(testenv::WaitUntil([&] { return first == nullptr; }, 2s));
    wc->SetPreView(6);
    ASSERT_NE(wc->iPVwebView, nullptr);
    EXPECT_EQ(wc->iPVwebView->text(), "");
    EXPECT_EQ(wc->PVControl(5), wc->iPVwebView.data());

    // An address still waiting when the kind is left never reaches the fresh view.
    WndController::sWebDelay = 200ms;
    // The delay is 200 ms, the switch away and back happens within it, and then the test waits 400
    // ms. An address that still arrived would show by then, so an empty text means it was dropped.
    wc->SetPreviewImage({Filled(8, 8), {}}, "clip", "clip.flv", QString(), QString(), QString(),
                        "https://video.example/watch?v=2", QString());
    wc->SetPreView(0);
    wc->SetPreView(6);
    // The condition is never true, so this just waits the full 400 ms.
    testenv::WaitUntil([] { return false; }, 400ms);
    EXPECT_EQ(wc->iPVwebView->text(), "");
    // The delay is set to 600 ms, so later tests do not run with the short ones.
    WndController::sWebDelay = 600ms;
}

// The usage text is read as a fraction of one and shown in thousandths: 0.25 gives 250 and 1 gives
// 1000. Empty or non-numeric text gives 0, and 7 stops at 1000.
TEST_F(PreviewDrawer, AVolumesGaugeFollowsItsUsageText) {
    wc->SetPreView(4);
    const struct {
        const char* usage;
        int value;
    } cases[] = {{"0.250000", 250}, {"1.000000", 1000}, {"", 0}, {"full", 0}, {"7", 1000}};
    for (const auto& c : cases) {
        wc->SetPreviewImage({Filled(8, 8), {}}, "Disk", "Volume", "1 GB", "today", c.usage, "/", "/");
        EXPECT_EQ(wc->iPVvolusage->value(), c.value) << c.usage;
    }
}

// Exchanging replaces only the picture, the dimensions text and the path, and moves to kind 1. The
// other labels keep their earlier texts, and the reveal button is hidden.
TEST_F(PreviewDrawer, ExchangeKeepsTheTextsAndShowsTheNewContent) {
    wc->SetPreView(5);
    wc->SetPreviewImage({}, "photo.png", "PNG image", "2 MB", "today", "me/us", "-rw-r--r--",
                        "/tmp/x/photo.png");
    wc->ExchangePreview(1, {Filled(64, 48), {}}, "64 x 48", "/tmp/copy/photo.png");
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(LabelText(wc, 1), "photo.png");
    EXPECT_EQ(LabelText(wc, 2), "2 MB");
    EXPECT_EQ(LabelText(wc, 4), "me/us");
    EXPECT_EQ(LabelText(wc, 6), "64 x 48");
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(64, 48));
    EXPECT_TRUE(wc->iPVFinderBtn->isHidden());
    EXPECT_EQ(wc->iPVPath, "/tmp/copy/photo.png");
}

// A widget's rectangle in the page's coordinates.
QRect InPage(const QWidget* widget, const QWidget* page) {
    // Maps the widget's top-left corner into the page and keeps the widget's own size, so
    // rectangles under different parents can be compared.
    return {widget->mapTo(page, QPoint(0, 0)), widget->size()};
}

// At each of three window sizes, the movie view must lie inside the page and overlap neither the
// play button nor any visible label.
TEST_F(PreviewDrawer, AMovieStaysAboveItsPlayButtonAndTextsAtAnyWindowSize) {
    wc->SetPreView(2);
    wc->SetPreviewImage({}, "clip.mp4", "5 sec (320x240)", "71 kB", "today", "me/us", "-rw-r--r--",
                        QString());
    wc->SetMovieSize({320, 240});
    QWidget* page = wc->PVStack()->currentWidget();
    auto* play = page->findChild<QPushButton*>("previewPlay");
    ASSERT_NE(play, nullptr);
    for (const QSize window : {QSize(753, 467), QSize(1440, 900), QSize(600, 380)}) {
        SCOPED_TRACE(window.width());
        wc->Window()->resize(window);
        // The resize is waited for before measuring. Posted layout requests are then flushed so
        // the positions are current.
        ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Window()->size() == window; }, 2s));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect frame = InPage(wc->iPVmovieView, page);
        // At heights of 467 or more the movie must be visible. At smaller heights it may be
        // hidden, and then the rest of the checks are skipped.
        if (window.height() >= 467)
            EXPECT_TRUE(wc->iPVmovieView->isVisibleTo(page));
        if (!wc->iPVmovieView->isVisibleTo(page))
            continue;
        EXPECT_TRUE(page->rect().contains(frame)) << frame.y() << " " << frame.height();
        EXPECT_FALSE(frame.intersects(InPage(play, page))) << frame.bottom() << " " << InPage(play, page).y();
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisibleTo(page))
                EXPECT_FALSE(frame.intersects(InPage(label, page))) << label->text().toStdString();
    }
}

// The fetch bar runs from 0 to 100. Showing it must not move the name label, so its row is already
// kept free in the layout.
TEST_F(PreviewDrawer, TheFetchShowsItsPercentageOnABarWhoseRowIsKeptFree) {
    wc->SetPreView(5);
    wc->SetPreviewImage({}, "big.png", "PNG image", "2 MB", "today", "ftp/ftp", "-rw-r--r--", QString());
    QWidget* page = wc->PVStack()->currentWidget();
    QWidget* fetch = wc->PVFetchView();
    ASSERT_NE(fetch, nullptr);
    auto* bar = fetch->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    // The layout is activated before each measurement, so the geometry reflects what is visible at
    // that moment.
    page->layout()->activate();
    const QRect name = InPage(wc->PVControl(1), page);
    fetch->show();
    page->layout()->activate();
    EXPECT_EQ(InPage(wc->PVControl(1), page), name);
    fetch->hide();
}

TEST(PreviewDrawerLayout, AMovieKeepsItsAspectInsideTheDrawer) {
    // Content 300 x 530: the movie may take 260 x 400.
    const struct {
        const char* name;
        QSize content;
        QSize natural;
        QRect frame;
    } cases[] = {
        {"fits at its own size", {300, 530}, {160, 120}, {70, 260, 160, 120}},
        {"wider, scaled to the width", {300, 530}, {520, 260}, {20, 255, 260, 130}},
        {"taller, scaled to the height", {300, 530}, {200, 800}, {100, 120, 100, 400}},
        {"exactly the area", {300, 530}, {260, 400}, {20, 120, 260, 400}},
        {"no frame", {300, 530}, {0, 0}, {}},
        {"no room", {30, 100}, {160, 120}, {}},
    };
    // The frame is centred in an area at x 20, y 120 and is never enlarged. 160 x 120 fits as it
    // is, so x = 20 + (260 - 160) / 2 = 70 and y = 120 + (400 - 120) / 2 = 260. 520 x 260 halves
    // to 260 x 130 at y 255. A zero natural size or too small a content gives an empty rectangle.
    for (const auto& c : cases)
        EXPECT_EQ(WndController::MovieFrame(c.content, c.natural), c.frame) << c.name;
}

TEST(PreviewDrawerLayout, DimensionsTextGivesASizeOnlyWithTwoNumbers) {
    const struct {
        const char* text;
        QSize size;
    } cases[] = {{"640 x 480", {640, 480}}, {"1 x 2", {1, 2}},     {"640x480", {640, 480}},
                 {"640", {0, 0}},           {"x 480", {0, 0}},     {"", {0, 0}},
                 {"PNG image", {0, 0}},     {"0:05 min s", {0, 0}}};
    // Two whole numbers around an x, with or without spaces, give the size. One number, a missing
    // first number, or any other text gives 0 x 0.
    for (const auto& c : cases)
        EXPECT_EQ(WndController::ParsePVSize(c.text), c.size) << c.text;
}

} // namespace
