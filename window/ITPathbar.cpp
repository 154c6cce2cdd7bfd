/*
 * Draws a bar of overlapping path segments, each a folder title or a root image, keeps a paired
 * combo box in step, and holds a descriptor on the shown folder so its current path can be found
 * later. setPathComponentCells is the route every change to the segments takes. It refills the
 * combo in reverse, marks the first and last cells, drops any pending click and reopens the
 * descriptor from the last cell. Frames lays the segments out for both painting and hit testing. A
 * press records the clicked index for TakeClickedCell and emits cellClicked, and the enabled state
 * is mirrored both ways between bar and combo.
 */
#include "window/ITPathbar.h"

#include "platform/files/FileRefs.h"
#include "window/WindowImages.h"
#include "window/WndController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBarHeight = 22;
constexpr int kTextPadding = 8;
constexpr int kRootImageSize = 16;
constexpr int kMaxTitleWidth = 180;
// Property name set on a paired combo, pointing back to its bar, so ForControl can find the bar
// from the combo.
const char* const kComboBar = "kstrPathbar";

QPixmap Image(const char* name) {
    return NamedPixmap(QString::fromLatin1(name));
}

} // namespace

// ---- Segments ----

ITPathbarComponentCell::ITPathbarComponentCell(const QString& title) : iTitle(title), iFont(Font()) {}

void ITPathbarComponentCell::setRootImage(const QIcon& image) {
    // The image replaces the title: Width and drawing take the image branch once iTitle is empty,
    // and image1 carries the image into the combo's item.
    iRootImage = image;
    image1 = image;
    // The guard keeps a second call from overwriting title1 with an empty title.
    if (!iTitle.isEmpty())
        title1 = iTitle;
    iTitle.clear();
}

QFont ITPathbarComponentCell::Font() {
    QFont font = QApplication::font();
    font.setPointSizeF(10);
    return font;
}

int ITPathbarComponentCell::Width() const {
    const int right = NamedPixmap(QStringLiteral("ITPathbar-highlight-arrow-right")).width();
    // Example: a title 250 wide is capped at 180, giving 8 + 180 + 8 plus the arrow's width.
    const int content = iRootImage.isNull()
                            ? std::min(QFontMetrics(iFont).horizontalAdvance(iTitle), kMaxTitleWidth)
                            : kRootImageSize;
    return kTextPadding + content + kTextPadding + right;
}

QRect ITPathbarComponentCell::titleRectForBounds(const QRect& bounds) const {
    // The first segment starts a little further left; later segments leave half of _overlapAmount
    // at their left edge.
    const int left = isFirstItem() ? kTextPadding - 2 : kTextPadding + static_cast<int>(_overlapAmount()) / 2;
    const int right = NamedPixmap(QStringLiteral("ITPathbar-highlight-arrow-right")).width();
    QRect rect(bounds.x() + left, bounds.y(), std::max(0, bounds.width() - left - right), bounds.height());
    const int height = QFontMetrics(iFont).height();
    // The rectangle is one font line high, centred vertically in the bounds.
    rect.setY(bounds.y() + (bounds.height() - height) / 2);
    rect.setHeight(height);
    return rect;
}

void ITPathbarComponentCell::_drawNavigationBarBackgroundWithFrame(QPainter& painter,
                                                                   const QRect& frame) const {
    const bool highlighted = isHighlighted();
    // Only a highlighted segment gets the fill and arrow heads; the others get only a separator,
    // or the edge image when last, at the right.
    const QPixmap fill = highlighted ? Image("ITPathbar-highlight") : QPixmap();
    const QPixmap left = highlighted && !isFirstItem() ? Image("ITPathbar-highlight-arrow-left") : QPixmap();
    const QPixmap right = highlighted    ? Image("ITPathbar-highlight-arrow-right")
                          : isLastItem() ? Image("ITPathbar-edge")
                                         : Image("ITPathbar-separator");
    const int lw = left.width(), rw = right.width();
    // The last segment's pieces all sit one point further left.
    const int last = isLastItem() ? 1 : 0;
    const int x = frame.x(), h = frame.height();
    if (!fill.isNull())
        painter.drawPixmap(QRect(x + lw - 1 - last, 0, frame.width() - lw - rw + 1, h), fill);
    if (!left.isNull())
        painter.drawPixmap(QRect(x - last, 0, lw, h), left);
    if (!right.isNull())
        painter.drawPixmap(QRect(x + frame.width() - rw - 1 - last, 0, rw, h), right);
}

void ITPathbarComponentCell::drawInteriorWithFrame(QPainter& painter, const QRect& frame) const {
    painter.save();
    if (!iRootImage.isNull()) {
        const QRect image(frame.x() + kTextPadding - 2, frame.y() + (frame.height() - kRootImageSize) / 2,
                          kRootImageSize, kRootImageSize);
        painter.drawPixmap(image, iRootImage.pixmap(kRootImageSize, kRootImageSize));
    } else {
        const QRect rect = titleRectForBounds(frame);
        // Middle elision keeps both ends of a long name visible.
        const QString text = QFontMetrics(iFont).elidedText(iTitle, Qt::ElideMiddle, rect.width());
        const bool highlighted = isHighlighted();
        painter.setFont(iFont);
        // Light text on the highlight with a dark shadow, dark text elsewhere with a light one, both a
        // point below.
        painter.setPen(highlighted ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 220));
        painter.drawText(rect.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, text);
        // titleColor applies only when the segment is not highlighted.
        painter.setPen(titleColor.isValid() && !highlighted ? titleColor
                       : highlighted                        ? Qt::white
                                                            : Qt::black);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    painter.restore();
}

void ITPathbarCell::drawWithFrame(QPainter& painter, const QRect& frame, const ITPathbarCells& cells,
                                  const std::vector<QRect>& frames) {
    // Each segment's background and interior are painted in order, so a later segment covers its
    // neighbour's overlap; CellAt searches in reverse to match. frames needs an entry for every
    // cell.
    painter.drawPixmap(frame, Image("ITPathbar-fill"));
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i]->_drawNavigationBarBackgroundWithFrame(painter, frames[i]);
        cells[i]->drawInteriorWithFrame(painter, frames[i]);
    }
}

// ---- The bar ----

ITPathbar::ITPathbar(QWidget* parent) : QWidget(parent) {
    RegisterWindowImages();
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ITPathbar::~ITPathbar() {
    // The held folder descriptor is closed with the bar.
    ClearRefUrl();
}

ITPathbar* ITPathbar::ForControl(QWidget* control) {
    // ForControl accepts the bar itself or a combo paired through setPCombo; anything else gives
    // null.
    if (auto* bar = qobject_cast<ITPathbar*>(control))
        return bar;
    if (control == nullptr)
        return nullptr;
    return qobject_cast<ITPathbar*>(control->property(kComboBar).value<QObject*>());
}

void ITPathbar::setPCombo(QComboBox* combo) {
    // The old combo loses its back pointer and its filter, so it no longer drives this bar.
    if (iCombo) {
        iCombo->setProperty(kComboBar, QVariant());
        iCombo->removeEventFilter(this);
    }
    iCombo = combo;
    if (combo) {
        combo->setProperty(kComboBar, QVariant::fromValue<QObject*>(this));
        combo->installEventFilter(this);
    }
}

void ITPathbar::setPathComponentCells(const ITPathbarCells& cells) {
    if (iCombo) {
        // The pop-up lists the same folders, the one shown first.
        iCombo->clear();
        // Filling in reverse makes the last segment, the shown folder, item 0, which the current
        // index then selects; an empty path selects -1.
        for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
            const ITPathbarComponentCell& cell = **it;
            iCombo->addItem(cell.image1, cell.title(), cell.representedObject);
            if (cell.titleColor.isValid())
                iCombo->setItemData(iCombo->count() - 1, cell.titleColor, Qt::ForegroundRole);
        }
        iCombo->setCurrentIndex(cells.empty() ? -1 : 0);
    }
    iCells = cells;
    for (size_t i = 0; i < iCells.size(); ++i) {
        // The first and last flags change how segments are drawn and laid out.
        iCells[i]->iFirst = i == 0;
        iCells[i]->iLast = i + 1 == iCells.size();
    }
    // A pending click index could point into the old list, so it is dropped.
    iClicked = -1;
    if (iCells.empty()) {
        ClearRefUrl();
    } else if (const QVariant& object = iCells.back()->representedObject; object.canConvert<NSpecRef>()) {
        const NSpecRef spec = object.value<NSpecRef>();
        if (spec && spec->iSpec.vRefNum != kDisksViewRefNum) {
            const std::string path = FSSpecPath(spec->iSpec);
            if (!path.empty())
                setPRefUrl(QString::fromStdString(path));
        }
    }
    updateGeometry();
    update();
}

void ITPathbar::addItemWithTitle(const QString& title) {
    insertItemWithTitle(title, static_cast<int>(iCells.size()));
}

void ITPathbar::insertItemWithTitle(const QString& title, int index) {
    // Edits rebuild a copy and pass it through setPathComponentCells so the combo, flags and
    // descriptor follow. Example: index 10 with 3 cells becomes 3, an append.
    ITPathbarCells cells = iCells;
    index = std::clamp(index, 0, static_cast<int>(cells.size()));
    cells.insert(cells.begin() + index, std::make_shared<ITPathbarComponentCell>(title));
    setPathComponentCells(cells);
}

void ITPathbar::removeItemAtIndex(int index) {
    // An out-of-range index does nothing, so removeLastItem on an empty bar, which passes -1, is
    // harmless.
    if (index < 0 || index >= static_cast<int>(iCells.size()))
        return;
    ITPathbarCells cells = iCells;
    cells.erase(cells.begin() + index);
    setPathComponentCells(cells);
}

void ITPathbar::removeLastItem() {
    removeItemAtIndex(static_cast<int>(iCells.size()) - 1);
}

// ---- The shown folder's descriptor ----

void ITPathbar::ClearRefUrl() {
    if (iRefFd >= 0)
        ::close(iRefFd);
    iRefFd = -1;
}

void ITPathbar::setPRefUrl(const QString& path) {
    // The new folder is opened before the old descriptor is closed. O_PATH gives a handle to the
    // folder itself rather than to its name, and a failed open leaves -1.
    const int fd = path.isEmpty() ? -1 : ::open(path.toUtf8().constData(), O_PATH | O_CLOEXEC);
    ClearRefUrl();
    iRefFd = fd;
}

QString ITPathbar::RefUrlPath() const {
    if (iRefFd < 0)
        return {};
    // readlink on /proc/self/fd/N gives the current path of what the descriptor holds.
    const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(iRefFd);
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    // A failure, or a result that fills the buffer and may be cut short, gives an empty path; the
    // bound also leaves room for the terminator.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer))
        return {};
    buffer[length] = '\0';
    const QString path = QString::fromUtf8(buffer, length);
    // A deleted folder is nowhere to follow to. The kernel then adds " (deleted)" to its name, but a folder
    // may be named so itself: only the folder found at that path being the held one tells them apart.
    struct stat held {}, named {};
    // A path that is not absolute, a failed fstat, or a link count of zero gives an empty result.
    if (!path.startsWith(QLatin1Char('/')) || ::fstat(iRefFd, &held) != 0 || held.st_nlink == 0)
        return {};
    // stat reads buffer, which needs the terminator written above.
    if (path.endsWith(QLatin1String(" (deleted)")) &&
        (::stat(buffer, &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino))
        return {};
    return path;
}

void ITPathbar::UpdateUrlPath() {
    const QString path = RefUrlPath();
    if (path.isEmpty())
        return;
    FSRef ref;
    bool folder = false;
    // Only a path that resolves to a folder is handed on; otherwise nothing changes.
    if (FSPathMakeRef(path.toUtf8().constData(), &ref, &folder) != noErr || !folder)
        return;
    WndController::SetLocalComboRef(this, ref);
}

// ---- Layout, drawing and clicks ----

std::vector<QRect> ITPathbar::Frames(bool fit) const {
    std::vector<QRect> frames;
    int x = 0;
    for (const auto& cell : iCells) {
        const int width = cell->Width();
        // Each frame is the bar's full height, and the next one starts _overlapAmount before this
        // one ends.
        frames.emplace_back(x, 0, width, height());
        x += width - static_cast<int>(cell->_overlapAmount());
    }
    // A path wider than the bar loses its topmost segments off the left edge: the shown folder stays whole.
    if (fit && !frames.empty() && frames.back().right() >= width()) {
        const int shift = frames.back().right() + 1 - width();
        for (QRect& frame : frames)
            frame.translate(-shift, 0);
    }
    return frames;
}

int ITPathbar::CellAt(QPoint point) const {
    const std::vector<QRect> frames = Frames();
    // Later segments lie over the overlap of earlier ones.
    for (size_t i = frames.size(); i-- > 0;)
        if (frames[i].contains(point))
            return static_cast<int>(i);
    return -1;
}

int ITPathbar::TakeClickedCell() {
    // The index is returned and reset to -1, so each click is taken once.
    return std::exchange(iClicked, -1);
}

QSize ITPathbar::sizeHint() const {
    int width = 0;
    // Unfitted frames make the hint ask for the whole path, and never less than 100.
    for (const QRect& frame : Frames(false))
        width = std::max(width, frame.right() + 1);
    return {std::max(width, 100), kBarHeight};
}

QSize ITPathbar::minimumSizeHint() const {
    return {40, kBarHeight};
}

void ITPathbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ITPathbarCell::drawWithFrame(painter, rect(), iCells, Frames());
}

void ITPathbar::mousePressEvent(QMouseEvent* event) {
    // A disabled bar or a button other than the left one passes the press to QWidget.
    const int index =
        isEnabled() && event->button() == Qt::LeftButton ? CellAt(event->position().toPoint()) : -1;
    if (index < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    iClicked = index;
    emit cellClicked(index);
}

bool ITPathbar::eventFilter(QObject* watched, QEvent* event) {
    // Only the event's type is read first: a pop-up being destroyed is no longer a QComboBox.
    if (event->type() != QEvent::EnabledChange)
        return QWidget::eventFilter(watched, event);
    const auto* combo = qobject_cast<const QComboBox*>(watched);
    // Comparing first stops the loop with changeEvent: the bar's change pushes to the combo, and
    // the combo's resulting event then finds both states equal.
    if (combo != nullptr && combo == iCombo && isEnabled() != combo->isEnabled())
        setEnabled(combo->isEnabled());
    return QWidget::eventFilter(watched, event);
}

void ITPathbar::changeEvent(QEvent* event) {
    // The bar's own enabled change is pushed to the combo.
    if (event->type() == QEvent::EnabledChange && iCombo)
        iCombo->setEnabled(isEnabled());
    QWidget::changeEvent(event);
}
