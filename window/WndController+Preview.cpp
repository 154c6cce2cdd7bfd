// The preview drawer: one page per kind of item in a stack, the page's controls found by their tags, the
// filling of the page shown, and the layout of a movie inside the drawer.
#include "window/WndController.h"

#include "document/NDocument.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/ObjectTag.h"
#include "window/NPVImageView.h"

#include <QAudioOutput>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <functional>

// Each fill of the web page restarts this delay. Only the last address given within 600 ms is
// written into its link.
std::chrono::milliseconds WndController::sWebDelay{600};

namespace {

// LookUpPVControls reads tags from this one upward: index 0 is the image view, and the following
// indexes are the texts from tag 100 on.
constexpr int kTagImage = 99;
constexpr int kTagName = 100;
constexpr int kTagLast = 105;
// The reveal button's tag. Its visibility follows whether the page has a path.
constexpr int kTagReveal = 4;
// Both the fetch row and its Stop button carry this tag.
constexpr int kTagFetch = 3;
constexpr int kIconSide = 128;
// The volume gauge counts in thousandths, so a usage of 0.437 fills 437 steps.
constexpr int kGaugeSteps = 1000;
// Movie layout: the content less these, and the movie's least distance from its lower left corner. The movie
// view's own area is that content less its margins.
constexpr int kMovieMarginW = 40;
constexpr int kMovieMarginH = 130;
constexpr int kMovieLeft = 20;
constexpr int kMovieBottom = 120;

// Plain text keeps names from being read as markup. The tag is what LookUpPVControls finds the
// label by.
QLabel* ValueLabel(int tag, QWidget* parent) {
    auto* label = new QLabel(parent);
    SetObjectTag(label, tag);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long names wrap within the drawer instead of widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    return label;
}

// The web kind's address: a link that opens in the desktop's browser.
QLabel* MakeWebAddress(QLabel* label) {
    // Rich text is needed for the anchor. SetPreviewImage escapes both the address and the link it
    // writes.
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

// What each page's tagged texts are called there: tag 100 to 105, empty for one the page does not show.
struct PageCaptions {
    const char* name;
    const char* size;
    const char* date;
    const char* owner;
    const char* perm;
    const char* dim;
};

// Kinds 1 to 6 have their own captions, and any other kind gets the default ones. For example,
// kind 4 has no owner caption, so tag 103 is hidden there. Kind 6 hides size, date and owner, and
// shows its perm row as "Address".
PageCaptions CaptionsOf(int kind) {
    switch (kind) {
    case 1:
        return {"Name", "Size", "Modified", "Owner", "Permissions", "Dimensions"};
    case 2:
    case 3:
        return {"Name", "Size", "Modified", "Owner", "Permissions", "Duration"};
    case 4:
        return {"Name", "Size", "Modified", nullptr, "Where", "Kind"};
    case 6:
        return {"Name", nullptr, nullptr, nullptr, "Address", "File"};
    default:
        return {"Name", "Size", "Modified", "Owner", "Permissions", "Kind"};
    }
}

// The sound's page shows the item's kind as large as the other pages show theirs.
void ShowSoundIcon(QWidget* page, const QString& path) {
    // The icon label is found by its object name; a null page or a page without it is left alone.
    auto* icon = page != nullptr ? page->findChild<QLabel*>(QStringLiteral("previewSoundIcon")) : nullptr;
    if (icon == nullptr)
        return;
    // The item's own icon is used when there is one. Otherwise the theme's audio icon is used, or
    // failing that a file-type icon, scaled to the page's icon side.
    QImage image = path.isEmpty() ? QImage() : WndController::PVWorkspaceIcon(path);
    if (image.isNull())
        image = QIcon::fromTheme(QStringLiteral("audio-x-generic"),
                                 NSWorkspace::iconForFileType(NSWorkspace::FourCC("docu")))
                    .pixmap(kIconSide, kIconSide)
                    .toImage()
                    .scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon->setPixmap(QPixmap::fromImage(image));
}

// Runs the action each time the watched widget changes its size.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* watched, std::function<void()> action)
        : QObject(watched), iAction(std::move(action)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            iAction();
        // Returning false lets the resize still reach the widget.
        return false;
    }

private:
    std::function<void()> iAction;
};

} // namespace

// Stacks a page from the top down: the kind's content area, a play button for movie and sound, a
// gauge for volumes, the form of tagged texts, a fetch row for kind 5, and the action buttons.
// Kind 0 has none of the tagged controls.
QWidget* WndController::BuildPreviewPage(int kind) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("previewPage%1").arg(kind));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    if (kind == 0) {
        auto* none = new QLabel(tr("No Selection"), page);
        none->setAlignment(Qt::AlignCenter);
        none->setEnabled(false);
        column->addWidget(none, 1);
        return page;
    }
    if (kind == 2) {
        // The movie's own area, above its button and texts at any size of the drawer: MovieFrame places the
        // movie inside it.
        auto* area = new QWidget(page);
        area->setObjectName(QStringLiteral("previewMovieArea"));
        // The movie view sits in no layout; LayoutMovie places it by geometry.
        iPVmovieView = new QVideoWidget(area);
        column->addWidget(area, 1);
    } else if (kind == 3) {
        auto* sound = new QLabel(page);
        sound->setObjectName(QStringLiteral("previewSoundIcon"));
        sound->setAlignment(Qt::AlignCenter);
        column->addWidget(sound, 1);
        ShowSoundIcon(page, QString());
    } else {
        auto* image = new NPVImageView(page);
        SetObjectTag(image, kTagImage);
        column->addWidget(image, 1);
    }
    if (kind == 2 || kind == 3) {
        auto* play = new QPushButton(tr("Play"), page);
        play->setFocusPolicy(Qt::NoFocus);
        play->setObjectName(QStringLiteral("previewPlay"));
        // The players must exist before the pages are built, as BuildPreviewDrawer ensures.
        QMediaPlayer* player = kind == 2 ? iPVMoviePlayer.data() : iPVSoundPlayer.data();
        connect(play, &QPushButton::clicked, player, [player] {
            if (player->playbackState() == QMediaPlayer::PlayingState)
                player->pause();
            else
                player->play();
        });
        // The button's title follows the player's state, also when playback stops or pauses by
        // other means.
        connect(player, &QMediaPlayer::playbackStateChanged, play, [play](QMediaPlayer::PlaybackState state) {
            play->setText(state == QMediaPlayer::PlayingState ? tr("Pause") : tr("Play"));
        });
        column->addWidget(play, 0, Qt::AlignHCenter);
    }
    if (kind == 4) {
        iPVvolusage = new QProgressBar(page);
        iPVvolusage->setRange(0, kGaugeSteps);
        iPVvolusage->setFormat(tr("%p% used"));
        column->addWidget(iPVvolusage);
    }
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    const PageCaptions captions = CaptionsOf(kind);
    // The form lists dimensions second, while the tags keep the order 100 to 105 that
    // SetPreviewImage fills.
    const std::pair<int, const char*> rows[] = {
        {kTagName, captions.name},     {kTagLast, captions.dim},       {kTagName + 1, captions.size},
        {kTagName + 2, captions.date}, {kTagName + 3, captions.owner}, {kTagName + 4, captions.perm}};
    for (const auto& [tag, caption] : rows) {
        QLabel* value = ValueLabel(tag, page);
        if (caption == nullptr) {
            // Still filled, never shown: the usage of a volume is its gauge.
            value->hide();
            continue;
        }
        // On the web page the perm text, tag 104, is the address link.
        if (kind == 6 && tag == kTagName + 4) {
            // The label is replaced when the page is left.
            MakeWebAddress(value);
            iPVwebView = value;
        }
        form->addRow(tr(caption), value);
    }
    column->addLayout(form);
    if (kind == 5) {
        auto* fetch = new QWidget(page);
        SetObjectTag(fetch, kTagFetch);
        auto* line = new QHBoxLayout(fetch);
        line->setContentsMargins(0, 0, 0, 0);
        // The same percentage as the text beside it.
        auto* bar = new QProgressBar(fetch);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        iPVProgress = new QLabel(fetch);
        iPVProgress->setTextFormat(Qt::PlainText);
        auto* stop = new QPushButton(tr("Stop"), fetch);
        stop->setFocusPolicy(Qt::NoFocus);
        SetObjectTag(stop, kTagFetch);
        connect(stop, &QPushButton::clicked, this, [this, stop] {
            if (iDocument != nullptr)
                iDocument->PVAction(stop);
        });
        line->addWidget(bar, 1);
        line->addWidget(iPVProgress);
        line->addWidget(stop);
        // Its row is kept while no fetch runs, so that the texts do not move when one begins.
        QSizePolicy keep = fetch->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        fetch->setSizePolicy(keep);
        fetch->hide();
        column->addWidget(fetch);
    }
    auto* buttons = new QHBoxLayout;
    // Tags 1, 2 and 4; PVAction is given the button itself to tell which was clicked.
    const std::pair<int, const char*> actions[] = {{1, "View"}, {2, "Get Info"}, {kTagReveal, "Show"}};
    for (const auto& [tag, title] : actions) {
        auto* button = new QPushButton(tr(title), page);
        // A click must leave the focus in the pane: a pane that loses it stops its preview's fetch.
        button->setFocusPolicy(Qt::NoFocus);
        SetObjectTag(button, tag);
        button->setObjectName(QStringLiteral("previewAction%1").arg(tag));
        connect(button, &QPushButton::clicked, this, [this, button] {
            if (iDocument != nullptr)
                iDocument->PVAction(button);
        });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    return page;
}

// The players are created first because the pages connect to them. The page of kind k lands at
// stack index k, with one empty page after the last kind.
void WndController::BuildPreviewDrawer() {
    iPVStack = new QStackedWidget(iPVDrawer);
    iPVStack->setObjectName(QStringLiteral("previewStack"));
    iPVMoviePlayer = new QMediaPlayer(this);
    iPVSoundPlayer = new QMediaPlayer(this);
    iPVSoundOutput = new QAudioOutput(this);
    iPVSoundPlayer->setAudioOutput(iPVSoundOutput);
    iPVWebTimer = new QTimer(this);
    iPVWebTimer->setSingleShot(true);
    QPointer<QWidget>* pages[] = {&iPVnone,   &iPVview,    &iPVmovie,  &iPVsound,
                                  &iPVvolume, &iPVgeneral, &iPVyouTube};
    for (int kind = 0; kind < kPVKinds; ++kind) {
        *pages[kind] = BuildPreviewPage(kind);
        iPVStack->addWidget(*pages[kind]);
    }
    // The movie view exists only once the kind 2 page has been built.
    iPVMoviePlayer->setVideoOutput(iPVmovieView.data());
    // An empty page for a kind outside those known.
    iPVStack->addWidget(new QWidget);
    iPVStack->setCurrentIndex(kPVKinds);
    // Watches the movie's area, so every change of its size lays the movie out again.
    new ResizeWatcher(iPVmovieView->parentWidget(), [this] { DrawerWillResizeContents(); });
    iPVDrawer->setWidget(iPVStack);
}

void WndController::SetPreView(int kind) {
    // A controller without its window (a droplet's, or one being taken down) has no drawer to switch.
    if (kind == iCurrentPVview || iPVStack == nullptr)
        return;
    // The page being left gives up its content. PVImage still names the old page's controls here,
    // because the lookup is redone only after the switch.
    switch (iCurrentPVview) {
    case 1:
    case 5:
        if (NPVImageView* image = PVImage())
            image->SetImage(QImage());
        break;
    case 2:
        iPVMoviePlayer->stop();
        iPVMoviePlayer->setSource(QUrl());
        break;
    case 3:
        iPVSoundPlayer->stop();
        iPVSoundPlayer->setSource(QUrl());
        break;
    case 6:
        ReplaceWebView();
        break;
    default:
        break;
    }
    // An unknown kind shows the empty page after the known ones.
    iPVStack->setCurrentIndex(kind >= 0 && kind < kPVKinds ? kind : kPVKinds);
    iCurrentPVview = kind;
    LookUpPVControls();
}

// Stops any pending write and drops its connection, so an old address is never set on the new
// label. On the web page the image view is layout item 0 and the form item 1. The fresh label
// takes the old one's tag 104.
void WndController::ReplaceWebView() {
    iPVWebTimer->stop();
    iPVWebTimer->disconnect();
    QLabel* old = iPVwebView;
    if (old == nullptr)
        return;
    auto* form = qobject_cast<QFormLayout*>(iPVyouTube->layout()->itemAt(1)->layout());
    QLabel* fresh = MakeWebAddress(ValueLabel(kTagName + 4, iPVyouTube));
    if (form != nullptr)
        form->replaceWidget(old, fresh);
    old->deleteLater();
    // Gone from the page at once, so that no lookup finds it before it is deleted.
    old->setParent(nullptr);
    iPVwebView = fresh;
}

// Each slot holds the control tagged 99 plus its index on the current page, or null when the page
// has none.
void WndController::LookUpPVControls() {
    QWidget* page = iPVStack->currentWidget();
    for (int i = 0; i < kPVKinds; ++i)
        iPVControls[static_cast<size_t>(i)] = ViewWithTag(page, kTagImage + i);
    iPVFinderBtn = qobject_cast<QAbstractButton*>(ViewWithTag(page, kTagReveal));
}

QMediaPlayer* WndController::PVMoviePlayer() const {
    return iPVMoviePlayer;
}

QMediaPlayer* WndController::PVSoundPlayer() const {
    return iPVSoundPlayer;
}

QStackedWidget* WndController::PVStack() const {
    return iPVStack;
}

QWidget* WndController::PVControl(int index) const {
    // An index outside the kinds gives null.
    return index >= 0 && index < kPVKinds ? iPVControls[static_cast<size_t>(index)].data() : nullptr;
}

NPVImageView* WndController::PVImage() const {
    return qobject_cast<NPVImageView*>(PVControl(0));
}

QWidget* WndController::PVFetchView() const {
    // The fetch row is always looked up on the general page, whichever page is shown.
    return iPVgeneral != nullptr ? ViewWithTag(iPVgeneral, kTagFetch) : nullptr;
}

// Index 0 of PVControl is the image; texts go to tags 100 to 105 in the order name, size, date,
// ownerusage, perm, dim. The web link is skipped: its text comes from the timer.
void WndController::SetPreviewImage(const PVContent& content, const QString& name, const QString& dim,
                                    const QString& size, const QString& date, const QString& ownerusage,
                                    const QString& perm, const QString& path) {
    iPVPath = path;
    if (iPVFinderBtn != nullptr)
        iPVFinderBtn->setVisible(!path.isEmpty());
    PVContent shown = content;
    // Content with no image or media but with a path falls back to the general page and the item's
    // icon.
    if (content.IsNull() && !path.isEmpty()) {
        // The general page shows the item's icon, also when it was the page shown already.
        if (iCurrentPVview != 5)
            SetPreView(5);
        shown.image = PVWorkspaceIcon(path);
        if (iPVFinderBtn != nullptr)
            iPVFinderBtn->show();
    }
    switch (iCurrentPVview) {
    case 2:
        ShowMovie(shown.media);
        break;
    case 3:
        ShowSoundIcon(iPVsound, path);
        iPVSoundPlayer->setSource(shown.media);
        break;
    case 4: {
        bool number = false;
        const double used = ownerusage.toDouble(&number);
        // On a volume, ownerusage is read as a fraction and clamped: "0.5" fills 500 steps, "1.7"
        // fills 1000, and text that is not a number fills none.
        iPVvolusage->setValue(number ? static_cast<int>(std::clamp(used, 0.0, 1.0) * kGaugeSteps) : 0);
        if (NPVImageView* image = PVImage())
            image->SetImage(shown.image);
        break;
    }
    case 6: {
        if (NPVImageView* image = PVImage())
            image->SetImage(shown.image);
        iPVWebTimer->stop();
        iPVWebTimer->disconnect();
        const QString address = perm;
        // The link's target is the fully encoded address, escaped for the markup; the shown text
        // is the escaped address.
        connect(iPVWebTimer, &QTimer::timeout, this, [this, address] {
            if (iPVwebView != nullptr)
                iPVwebView->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                        .arg(QUrl(address).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                             address.toHtmlEscaped()));
        });
        iPVWebTimer->start(sWebDelay);
        break;
    }
    default:
        if (NPVImageView* image = PVImage())
            image->SetImage(shown.image);
        break;
    }
    const QString texts[] = {name, size, date, ownerusage, perm, dim};
    for (int i = 1; i < kPVKinds; ++i) {
        auto* label = qobject_cast<QLabel*>(PVControl(i));
        if (label == nullptr || label == iPVwebView)
            continue;
        label->setText(texts[i - 1]);
    }
}

// Keeps the texts of the page being left: tags 100 to 105 are read before the switch and written
// onto the new page, and then dim replaces tag 105. texts[0] is unused. The reveal button is
// hidden.
void WndController::ExchangePreview(int kind, const PVContent& content, const QString& dim,
                                    const QString& path) {
    QString texts[kPVKinds];
    for (int i = 1; i < kPVKinds; ++i)
        if (auto* label = qobject_cast<QLabel*>(PVControl(i)))
            texts[i] = label->text();
    SetPreView(kind);
    for (int i = 1; i < kPVKinds; ++i)
        if (auto* label = qobject_cast<QLabel*>(PVControl(i)); label != nullptr && label != iPVwebView)
            label->setText(texts[i]);
    if (iPVFinderBtn != nullptr)
        iPVFinderBtn->hide();
    if (kind == 2)
        ShowMovie(content.media);
    else if (kind == 3) {
        ShowSoundIcon(iPVsound, path);
        iPVSoundPlayer->setSource(content.media);
    } else if (NPVImageView* image = PVImage())
        image->SetImage(content.image);
    if (auto* label = qobject_cast<QLabel*>(PVControl(6)))
        label->setText(dim);
    iPVPath = path;
}

void WndController::ShowMovie(const QUrl& media) {
    // An empty URL clears the movie.
    iPVMoviePlayer->setSource(media);
    // Paused at its start, the movie shows its first frame rather than an empty view.
    if (!media.isEmpty())
        iPVMoviePlayer->pause();
}

// Reads the leading "W x H" of a text: "640 x 480 pixels" gives 640 by 480. Text without it gives
// 0 by 0. Negative numbers are kept.
QSize WndController::ParsePVSize(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(-?\\d+)\\s*x\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {0, 0};
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

QSize WndController::PVImageSize() const {
    // The size is taken from the dimensions text, tag 105.
    auto* label = qobject_cast<QLabel*>(PVControl(6));
    return ParsePVSize(label != nullptr ? label->text() : QString());
}

void WndController::SetMovieSize(QSize size) {
    iPVSize = size;
    LayoutMovie();
    if (iPVStack != nullptr)
        iPVStack->update();
}

QRect WndController::MovieFrame(QSize content, QSize natural) {
    const double availW = content.width() - kMovieMarginW;
    const double availH = content.height() - kMovieMarginH;
    if (natural.width() <= 0 || natural.height() <= 0 || availW <= 0 || availH <= 0)
        return {};
    const double ratio = double(natural.width()) / natural.height();
    double w = std::min<double>(natural.width(), availW);
    double h = std::min<double>(natural.height(), availH);
    if (ratio > w / h)
        h = w / ratio;
    else
        w = ratio * h;
    const double halfW = (availW - w) / 2;
    const double halfH = (availH - h) / 2;
    const int x = halfW < 0 ? kMovieLeft : static_cast<int>(halfW + kMovieLeft);
    const int y = halfH < 0 ? kMovieBottom : static_cast<int>(halfH + kMovieBottom);
    return {x, y, static_cast<int>(w), static_cast<int>(h)};
}

void WndController::LayoutMovie() {
    if (iPVmovieView == nullptr)
        return;
    const QSize area = iPVmovieView->parentWidget()->size();
    // The margins are added back, so the room MovieFrame works in is exactly the area.
    const QRect frame = MovieFrame(area + QSize(kMovieMarginW, kMovieMarginH), iPVSize);
    // With no known size, or too little room, the view is hidden.
    if (frame.isEmpty()) {
        iPVmovieView->hide();
        return;
    }
    // The frame counts from the lower left corner of the content; the widget from the upper left of its area.
    iPVmovieView->setGeometry(frame.x() - kMovieLeft,
                              area.height() - (frame.y() - kMovieBottom) - frame.height(), frame.width(),
                              frame.height());
    iPVmovieView->show();
}

void WndController::DrawerWillResizeContents() {
    // Only the movie page has a layout to keep.
    if (iCurrentPVview == 2)
        LayoutMovie();
}

// Tries the theme icon of the file's MIME type, then its generic icon, then the workspace icon for
// the file, then a folder or document type icon. An image narrower than 128 is scaled up, keeping
// its aspect.
QImage WndController::PVWorkspaceIcon(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = NSWorkspace::iconForFile(path);
    // An icon with no listed sizes that also draws nothing counts as missing.
    if (icon.isNull() || icon.availableSizes().isEmpty() && icon.pixmap(kIconSide).isNull())
        icon = NSWorkspace::iconForFileType(NSWorkspace::FourCC(QFileInfo(path).isDir() ? "fldr" : "docu"));
    QImage image = icon.pixmap(kIconSide, kIconSide).toImage();
    if (!image.isNull() && image.width() < kIconSide)
        image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}
