/*
 * Keeps one preview panel for the whole program and decides what it shows. The static entry points
 * record the active window's controller in gKeyController and, once the panel exists, let it
 * change controllers. The old controller is told to end control first; the new one is then asked,
 * and if it accepts it is told to begin and the panel becomes a tool window of its window.
 * ShowCurrent resets every page, then tries the current item as a PDF, a picture, RTF and plain
 * text, and finally falls back to the general page, in that order. It records the page chosen in
 * iPage.
 */
#include "window/NPreviewPanel.h"

#include "platform/strings/StringTable.h"
#include "window/NBrowser.h"
#include "window/NQLPreview.h"
#include "window/WndController.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The panel is made once and kept: a plain pointer keeps it reachable until the program ends.
NPreviewPanel* gPanel = nullptr;
// A QPointer, so a deleted controller reads as null instead of dangling.
QPointer<WndController> gKeyController;

constexpr int kIconSize = 128;
// Pictures are read no larger than this and PDF pages drawn at it: enough for any panel size a screen holds.
constexpr int kReadBox = 1600;
constexpr int kPdfBox = 1000;

// The pages are inserted in this order, so each value is also that page's index in iPages.
enum EPageIndex : int { kIndexImage, kIndexText, kIndexGeneral };

// Draws its picture centred, shrunk to fit with its shape kept.
class PictureView : public QWidget {
public:
    using QWidget::QWidget;
    void SetImage(const QImage& image) {
        iImage = image;
        update();
    }

protected:
    // Pictures no larger than the view keep their size. E.g. 3000x1000 in a 600x400 view becomes
    // 600x200, drawn at y 100.
    void paintEvent(QPaintEvent*) override {
        if (iImage.isNull())
            return;
        QSize size = iImage.size();
        if (size.width() > width() || size.height() > height())
            size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, iImage);
    }

private:
    QImage iImage;
};

QLabel* MakeLabel(QWidget* parent, bool bold) {
    auto* label = new QLabel(parent);
    // Plain text, so names with markup characters show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QIcon IconFor(const QFileInfo& info, const QMimeType& mime) {
    // Falls back from the MIME type's theme icon to its generic icon, and then to the platform's
    // file icon.
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(info);
    return icon;
}

} // namespace

NPreviewPanel* NPreviewPanel::SharedPreviewPanel() {
    if (gPanel == nullptr) {
        gPanel = new NPreviewPanel;
        // Takes the current key controller at once, so a panel made after a window became active
        // still gets its controller.
        gPanel->UpdateController();
    }
    return gPanel;
}

bool NPreviewPanel::SharedPreviewPanelExists() {
    return gPanel != nullptr;
}

void NPreviewPanel::KeyWindowChanged(WndController* controller) {
    gKeyController = controller;
    if (gPanel != nullptr)
        gPanel->UpdateController();
}

void NPreviewPanel::ControllerGone(WndController* controller) {
    if (gKeyController == controller)
        gKeyController = nullptr;
    if (gPanel == nullptr)
        return;
    // iController is cleared before the call, so Controller() already answers null while the
    // controller ends its control.
    if (gPanel->iController == controller) {
        gPanel->iController = nullptr;
        controller->EndPreviewPanelControl(gPanel);
    }
    // The window would take the panel with it.
    if (gPanel->parentWidget() != nullptr && gPanel->parentWidget() == controller->Window())
        gPanel->StandOver(nullptr);
}

NPreviewPanel::NPreviewPanel() : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("PreviewPanel"));
    // Together with NoFocus on every child (set below), this keeps key presses in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);
    iTitle = MakeLabel(this, true);
    iTitle->setWordWrap(false);
    layout->addWidget(iTitle);
    iPages = new QStackedWidget(this);
    layout->addWidget(iPages, 1);

    iImageView = new PictureView(iPages);
    iPages->insertWidget(kIndexImage, iImageView);
    iText = new NSTextViewWrapper(iPages);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    iText->setFont(font);
    iPages->insertWidget(kIndexText, iText);
    auto* general = new QWidget(iPages);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addStretch(1);
    iIcon = new QLabel(general);
    iIcon->setAlignment(Qt::AlignCenter);
    // Leaves 8 pixels of room around the 128-pixel icon.
    iIcon->setFixedHeight(kIconSize + 8);
    generalLayout->addWidget(iIcon);
    iName = MakeLabel(general, true);
    iSize = MakeLabel(general, false);
    iKind = MakeLabel(general, false);
    for (QLabel* label : {iName, iSize, iKind})
        generalLayout->addWidget(label);
    generalLayout->addStretch(1);
    iPages->insertWidget(kIndexGeneral, general);
    // The panel takes the keys: the arrows step, Escape and Space close, whatever page is shown.
    for (QWidget* child : findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
}

NPreviewPanel::~NPreviewPanel() {
    // Clears the shared pointer only when it holds this panel.
    if (gPanel == this)
        gPanel = nullptr;
}

WndController* NPreviewPanel::Controller() const {
    return iController;
}

void NPreviewPanel::UpdateController() {
    // Repeated calls for the same controller neither end nor begin control again.
    if (iController == gKeyController)
        return;
    if (WndController* old = iController) {
        // Cleared before EndPreviewPanelControl, as in ControllerGone.
        iController = nullptr;
        old->EndPreviewPanelControl(this);
    }
    // A controller that refuses leaves the panel with no controller, still over its previous
    // window.
    if (gKeyController != nullptr && gKeyController->AcceptsPreviewPanelControl(this)) {
        iController = gKeyController;
        iController->BeginPreviewPanelControl(this);
        StandOver(iController->Window());
    }
}

void NPreviewPanel::StandOver(QWidget* window) {
    if (parentWidget() == window)
        return;
    // setParent hides a widget, so the visibility and position are saved first and restored
    // afterwards.
    const bool shown = isVisible();
    const QPoint at = pos();
    setParent(window, Qt::Tool);
    move(at);
    if (shown)
        show();
}

void NPreviewPanel::SetDataSource(NQLPreview* source) {
    iDataSource = source;
}

void NPreviewPanel::ReloadData() {
    const int count = iDataSource ? iDataSource->NumberOfPreviewItems() : 0;
    // An index out of range, e.g. after the list shrank or with no source, falls back to 0.
    if (iIndex < 0 || iIndex >= count)
        iIndex = 0;
    ShowCurrent();
}

void NPreviewPanel::SetCurrentPreviewItemIndex(int index) {
    // ReloadData checks the index, so an invalid one shows the first item.
    iIndex = index;
    ReloadData();
}

void NPreviewPanel::MakeKeyAndOrderFront() {
    // Placed only on the first showing; later showings keep the place where the user left it.
    if (!iPlaced) {
        iPlaced = true;
        if (const QWidget* over = parentWidget()) {
            QRect frame = frameGeometry();
            frame.moveCenter(over->frameGeometry().center());
            // Kept on the window's screen when the window is smaller than the panel and near its edge.
            if (const QScreen* screen = over->screen()) {
                const QRect room = screen->availableGeometry();
                // Clamps into the screen's free area. E.g. with room 0..1919, a 640-wide frame at
                // left 1500 moves to 1919 - 640 + 1 = 1280; max keeps it from going past
                // room.left().
                frame.moveLeft(
                    std::max(room.left(), std::min(frame.left(), room.right() - frame.width() + 1)));
                frame.moveTop(
                    std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height() + 1)));
            }
            move(frame.topLeft());
        }
    }
    // These four calls together bring the panel up with the keyboard focus, which the arrow keys
    // need.
    show();
    raise();
    activateWindow();
    setFocus();
}

QString NPreviewPanel::CurrentTitle() const {
    return iTitle->text();
}

QString NPreviewPanel::CurrentText() const {
    // Only the text page has text; other pages answer an empty string.
    return iPage == kPageText ? iText->toPlainText() : QString();
}

QStringList NPreviewPanel::GeneralTexts() const {
    if (iPage != kPageGeneral)
        return {};
    return {iName->text(), iSize->text(), iKind->text()};
}

void NPreviewPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        Step(-1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        Step(1);
        return;
    case Qt::Key_Escape:
    case Qt::Key_Space:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NPreviewPanel::Step(int by) {
    const int count = iDataSource ? iDataSource->NumberOfPreviewItems() : 0;
    // With fewer than two items there is nothing to step to.
    if (count < 2)
        return;
    // Wraps both ways. Adding count keeps the left side from going negative. With 5 items, -1 from
    // 0 gives (0 - 1 + 5) % 5 = 4, and +1 from 4 gives 0.
    iIndex = (iIndex + by + count) % count;
    ShowCurrent();
}

void NPreviewPanel::ShowCurrent() {
    const NQLItem* item = iDataSource ? iDataSource->PreviewItemAtIndex(iIndex) : nullptr;
    // Every page is cleared first, so nothing of the previous item remains when a later branch
    // fails or there is no item.
    iImage = QImage();
    static_cast<PictureView*>(iImageView)->SetImage(QImage());
    iText->clear();
    // With no item the panel shows the general page with empty labels, and the page is kPageNone.
    if (item == nullptr) {
        iPage = kPageNone;
        iPath.clear();
        iTitle->clear();
        setWindowTitle(QString());
        iPages->setCurrentIndex(kIndexGeneral);
        for (QLabel* label : {iIcon, iName, iSize, iKind})
            label->clear();
        return;
    }
    iPath = item->pPath;
    const int count = iDataSource->NumberOfPreviewItems();
    // With several items the localized format gets the name, the 1-based position and the count;
    // e.g. index 2 of 5 passes "3" and "5".
    const QString title =
        count > 1 ? LoadLocalized(QStringLiteral("QLItemOfItems"))
                        .arg(item->PreviewItemTitle(), QString::number(iIndex + 1), QString::number(count))
                  : item->PreviewItemTitle();
    iTitle->setText(title);
    setWindowTitle(title);

    const QFileInfo info(iPath);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    // When the PDF cannot be drawn, the file goes on to the other checks.
    if (info.isFile() && mime.inherits(QStringLiteral("application/pdf")) && ShowPdf(iPath))
        return;
    // A file the reader claims but fails to decode leaves iImage null and falls through to the
    // text or general pages.
    if (info.isFile() && QImageReader(iPath).canRead()) {
        ShowPicture(iPath);
        if (!iImage.isNull())
            return;
    }
    // RTF is text too, but it shows its document's text, not its markup.
    const bool rtfd = info.isDir() && info.suffix().compare(QLatin1String("rtfd"), Qt::CaseInsensitive) == 0;
    if (rtfd || (info.isFile() && mime.inherits(QStringLiteral("text/rtf")))) {
        ShowRtf(iPath);
        return;
    }
    if (info.isFile() && mime.inherits(QStringLiteral("text/plain"))) {
        ShowText(iPath);
        return;
    }
    // Anything else, including directories and unreadable files, gets the general page.
    ShowGeneral(iPath);
}

void NPreviewPanel::ShowPicture(const QString& path) {
    QImageReader reader(path);
    // Applies the file's orientation data, so pictures show upright.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Only larger pictures are decoded smaller: 4000x3000 is read at 1600x1200.
    if (size.isValid() && (size.width() > kReadBox || size.height() > kReadBox)) {
        size.scale(kReadBox, kReadBox, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    iImage = reader.read();
    // On failure nothing is shown here, and ShowCurrent goes on to the other pages.
    if (iImage.isNull())
        return;
    static_cast<PictureView*>(iImageView)->SetImage(iImage);
    iPages->setCurrentIndex(kIndexImage);
    iPage = kPagePicture;
}

QImage NPreviewPanel::PdfFirstPage(const QString& path, int box) {
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1)
        return {};
    // The page size in points, rounded to whole pixels; a page with no area answers a null image.
    QSize size = document.pagePointSize(0).toSize();
    if (size.isEmpty())
        return {};
    // Box 0 keeps the point size. Otherwise the page is fitted into box x box, which enlarges
    // small pages too: 600x800 with box 1000 becomes 750x1000.
    if (box > 0)
        size.scale(box, box, Qt::KeepAspectRatio);
    // The page's paper is white; the renderer leaves it clear.
    QImage page(size, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, document.render(0, size));
    painter.end();
    return page;
}

bool NPreviewPanel::ShowPdf(const QString& path) {
    QImage page = PdfFirstPage(path, kPdfBox);
    if (page.isNull())
        return false;
    iImage = std::move(page);
    static_cast<PictureView*>(iImageView)->SetImage(iImage);
    iPages->setCurrentIndex(kIndexImage);
    iPage = kPagePdf;
    return true;
}

void NPreviewPanel::ShowText(const QString& path) {
    // The path is passed as file-name bytes in the local encoding.
    iTextReader.SetTextFromFile(QFile::encodeName(path).constData(), true, iText);
    iPages->setCurrentIndex(kIndexText);
    iPage = kPageText;
}

void NPreviewPanel::ShowRtf(const QString& path) {
    iTextReader.SetRTFFile(path, iText);
    iPages->setCurrentIndex(kIndexText);
    iPage = kPageText;
}

void NPreviewPanel::ShowGeneral(const QString& path) {
    const QFileInfo info(path);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    iIcon->setPixmap(IconFor(info, mime).pixmap(kIconSize, kIconSize));
    iName->setText(info.fileName());
    // Directories show no size.
    iSize->setText(info.isDir() ? QString() : NBrowser::ConvertSize(static_cast<uint64_t>(info.size())));
    // The kind is the MIME type's description.
    iKind->setText(mime.comment());
    iPages->setCurrentIndex(kIndexGeneral);
    iPage = kPageGeneral;
}
