/*
 * Collects files and folders for a disc, shows their total size against the chosen recorder's free
 * space, and starts burns and erases. Items arrive by drop, by the file panel or through AddFiles
 * and pass through ItemHasBeenAdded into iEntries and the NFileBrowser rows. Loose files are added
 * to the totals at once, while folders wait in the browser's counter list and are sized one at a
 * time by SizeCounter on a timer; both paths end in AddSize, which updates the labels, the bar and
 * its free-space mark. A timer drives PollDevices, which keeps one drive scan in flight and
 * refills the recorder popups. Burn builds a track from the rows and opens a setup sheet;
 * BurnSetupEnded starts the job, and a JobPanel polls it until it ends.
 */
#include "window/NBurn.h"

#include "document/DocumentConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NImage.h"
#include "foundation/sheets/NQuestion.h"
#include "localtools/CLocalCounter.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/LocalWorkers.h"
#include "window/NFileBrowserRow.h"
#include "window/NGetInfo.h"
#include "window/NProgress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// The one open window. Display sets it; WindowWillClose and the destructor clear it, so Shared and
// AddFiles see nothing once a close has begun.
NBurn* gBurn = nullptr;

// The mode every folder count is started with.
constexpr int kSizeMode = 2;
constexpr int kCounterTickMs = 300;
// The poll tick only: PollDevices starts a new scan just once kDevicePollMs has passed since the
// last one began.
constexpr int kDeviceCheckMs = 250;
constexpr int kJobPollMs = 100;
// The largest signed 64-bit value. A counted total at or above it is not taken as a size, and
// SizeCounter gives the row 0.
constexpr uint64_t kNoSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr int kNameColumnId = 1;

// Tags of the settings sheet and of the information fields.
enum : int {
    // The two groups reuse numbers (3 to 7), and kTagMediaKind shares 1 with the buttons' accept
    // tag. Each lookup is narrowed by panel and widget type: ChangeDevice looks only at QLabels in
    // iGeneralView, and DiscInfo and SheetEnded look only at the line edit and check boxes of
    // iDiscInfo.
    kTagMediaKind = 1,
    kTagOverwritableSpace = 3,
    kTagAppendable = 4,
    kTagOverwritable = 5,
    kTagErasable = 6,
    kTagFreeSpace = 7,
    kTagUsedSpace = 8,
    kTagHFSPlus = 3,
    kTagISO9660 = 4,
    kTagJoliet = 5,
    kTagUDF = 6,
    kTagDiscName = 7,
};

// The file system a disc-settings box stands for.
uint32_t FilesystemBit(int tag) {
    // Tag 6 and any tag other than 3, 4 and 5 fall to the UDF bit. Callers pass only the tags of
    // the four check boxes.
    return tag == kTagHFSPlus   ? kDRFilesystemHFSPlus
           : tag == kTagISO9660 ? kDRFilesystemISO9660
           : tag == kTagJoliet  ? kDRFilesystemJoliet
                                : kDRFilesystemUDF;
}

// The identifier also serves as the localization key for the label and tooltip and as the action's
// object name. The tag indexes iToolbarItems and picks the case in Tact. A null image marks the
// device popup, which is added as a widget rather than an icon action.
struct ToolItem {
    const char* identifier;
    int tag;
    const char* image;
};
// SetupToolbar sizes iToolbarItems to the count of these entries and stores each action at its
// tag, so every tag must stay below that count.
constexpr ToolItem kToolItems[] = {
    {"BDStart", NBurn::kToolBurn, "DRBurnIcon"},  {"BDAdd", NBurn::kToolAdd, "bdnew"},
    {"BDDelete", NBurn::kToolDelete, "bddelete"}, {"DBInfoD", NBurn::kToolDiscInfo, "bdinfoM"},
    {"DBInfoF", NBurn::kToolGetInfo, "bdinfoI"},  {"DBInfoV", NBurn::kToolMediaInfo, "bdinfoD"},
    {"DBComboD", NBurn::kToolDevice, nullptr},
};

QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// Zero is spelled out here; any other value goes through ConvertSize.
QString SizeText(int64_t bytes) {
    return bytes == 0 ? QStringLiteral("0 B") : NBrowser::ConvertSize(static_cast<uint64_t>(bytes));
}

QString YesNo(bool yes) {
    return Localized(yes ? "KESTyes" : "KESTno");
}

// The media names, first match wins: by type where the type says more than the class.
QString MediaName(const DRDevice& device) {
    struct Name {
        DRMediaType type;
        DRMediaClass mediaClass;
        const char* text;
    };
    static constexpr Name kNames[] = {
        {DRMediaType::CDRW, DRMediaClass::None, "CD-RW"},
        {DRMediaType::None, DRMediaClass::CD, "CD"},
        {DRMediaType::None, DRMediaClass::DVD, "DVD"},
        {DRMediaType::CDROM, DRMediaClass::None, "CD-ROM"},
        {DRMediaType::CDR, DRMediaClass::None, "CD-R"},
        {DRMediaType::DVDROM, DRMediaClass::None, "DVD-ROM"},
        {DRMediaType::DVDRAM, DRMediaClass::None, "DVD-RAM"},
        {DRMediaType::DVDR, DRMediaClass::None, "DVD-R"},
        {DRMediaType::DVDRW, DRMediaClass::None, "DVD-RW"},
        {DRMediaType::DVDPlusR, DRMediaClass::None, "DVD+R"},
        {DRMediaType::DVDPlusRDoubleLayer, DRMediaClass::None, "DVD+R DL"},
        {DRMediaType::DVDPlusRW, DRMediaClass::None, "DVD+RW"},
    };
    // Kept for a device that matches no row, such as one without media.
    QString text = Localized("DBMUnknown");
    for (const Name& name : kNames) {
        // A None entry in the table never matches, so a type row cannot match on the class or the
        // other way round.
        const bool typeMatches = name.type != DRMediaType::None && name.type == device.mediaType;
        const bool classMatches =
            name.mediaClass != DRMediaClass::None && name.mediaClass == device.mediaClass;
        if (typeMatches || classMatches)
            return QString::fromLatin1(name.text);
    }
    return text;
}

// The panel's Cancel (tag 2) and default button (tag 1) at the bottom right; the default button is
// answered.
QPushButton* AddButtons(SheetPanel* panel, QVBoxLayout* layout, const char* defaultKey) {
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(Localized("BtnCancel"), panel);
    auto* start = new QPushButton(Localized(defaultKey), panel);
    // Tags 1 (accept) and 2 (cancel) are the return codes that the sheet completions and
    // BurnAction compare against.
    SheetPanel::SetTag(cancel, 2);
    SheetPanel::SetTag(start, 1);
    start->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(start);
    layout->addLayout(buttons);
    panel->SetCancelButton(cancel);
    // The default button is handed back so the caller can name it or enable it.
    return start;
}

// A panel following a burn or an erase: its progress, and a Cancel button that asks the job to stop. It
// ends by itself when the job does; the completion gets the job's state.
class JobPanel : public SheetPanel {
public:
    // The job state is shared with the worker that fills it. The panel reads it under its lock
    // every kJobPollMs.
    JobPanel(QWidget* window, const QString& title, std::shared_ptr<DRJobState> job,
             std::function<void(const DRJobState&)> finished)
        : SheetPanel(window), iJob(std::move(job)), iFinished(std::move(finished)) {
        setObjectName(QStringLiteral("DiscJobPanel"));
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        iText = new QLabel(title, this);
        iText->setTextFormat(Qt::PlainText);
        iBar = new QProgressBar(this);
        // The bar counts in thousandths: a fraction of 0.4567 shows as 456.
        iBar->setRange(0, 1000);
        iBar->setMinimumWidth(320);
        auto* cancel = new QPushButton(Localized("BtnCancel"), this);
        SetTag(cancel, 2);
        layout->addWidget(iText);
        layout->addWidget(iBar);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        SetCancelButton(cancel);
        // Cancel does not close the panel. It only sets the request flag, and the panel stays
        // until the job itself reports done.
        SetButtonHandler([this](QAbstractButton*) {
            iJob->cancelRequested = true;
            iText->setText(Localized("BDStopping"));
        });
        ConnectTaggedButtons();
        QObject::connect(&iPoll, &QTimer::timeout, this, [this] { Poll(); });
        iPoll.start(kJobPollMs);
    }

private:
    // Runs on each timer tick. It copies done and fraction under the job's lock and then works
    // with the copies, so the worker is never held while the widgets update.
    void Poll() {
        bool done = false;
        double fraction = 0;
        {
            std::lock_guard guard(iJob->lock);
            done = iJob->done;
            fraction = iJob->fraction;
        }
        // A negative fraction means no measurable progress: a 0 to 0 range turns the bar into a
        // busy indicator.
        if (fraction < 0) {
            iBar->setRange(0, 0);
        } else {
            iBar->setRange(0, 1000);
            iBar->setValue(static_cast<int>(fraction * 1000));
        }
        if (!done)
            return;
        iPoll.stop();
        // The job and the completion are copied first, so the call does not rely on this panel's
        // members, which deleteLater frees once control returns to an event loop.
        const std::shared_ptr<DRJobState> job = iJob;
        const auto finished = iFinished;
        // The sheet is ended and hidden before the completion runs, so the window is free for any
        // sheet the completion opens.
        NSApplication::endSheet(this, 1);
        hide();
        deleteLater();
        if (finished)
            finished(*job);
    }

    std::shared_ptr<DRJobState> iJob;
    std::function<void(const DRJobState&)> iFinished;
    QLabel* iText = nullptr;
    QProgressBar* iBar = nullptr;
    QTimer iPoll;
};

// Shows the job's complaints when it failed; a cancelled job says nothing more.
void ReportJob(const DRJobState& job, const char* titleKey, QWidget* window) {
    if (job.ok || job.cancelled)
        return;
    // With no message from the job, a generic text is shown; otherwise each message goes on its
    // own line.
    const QString text = job.messages.isEmpty() ? Localized("BDUnknownError") : job.messages.join(u'\n');
    NQuestion::ShowErrorSheet(text, QString::fromLatin1(titleKey), window);
}

// With a window, the panel becomes a sheet and didEnd runs when the sheet ends. Without one, the
// panel runs modally and didEnd gets its code at once. A null didEnd is skipped.
void RunPanel(QDialog* panel, QWidget* window, SheetDidEnd didEnd) {
    if (window != nullptr) {
        NSApplication::beginSheet(panel, window, std::move(didEnd));
        return;
    }
    const int code = NSApplication::runModalForWindow(panel);
    if (didEnd)
        didEnd(code);
}

// The drives, scanned off the GUI thread while the event loop turns.
std::vector<DRDevice> ScanDrives() {
    // A burn holds the drives: its recorder is busy, and nothing else is offered meanwhile.
    const std::shared_ptr<DRDeviceScan> result = DRStartDeviceScan();
    // A local event loop keeps the GUI answering while the timer checks done under the scan's lock
    // and quits the loop. The caller is blocked until the scan finishes.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard guard(result->lock);
        if (result->done)
            loop.quit();
    });
    poll.start(kJobPollMs);
    loop.exec();
    // The device list is copied out under the lock, after the loop has seen done.
    std::lock_guard guard(result->lock);
    return result->devices;
}

class BurnLink : public NCommandLink {
public:
    // Every command opens or raises the one window; the argument is not read.
    void Perform(int) override { NBurn::Display(); }
};

} // namespace

// ---- The shared window ----

NBurn* NBurn::Display() {
    // The first call creates and initializes the window. On failure it is deleted and gBurn stays
    // null, so a later call tries again.
    if (gBurn == nullptr) {
        auto* burn = new NBurn();
        if (!burn->Init()) {
            delete burn;
            return nullptr;
        }
        gBurn = burn;
    }
    // Each call shows the window and brings it to the front, whether new or existing.
    gBurn->Show();
    return gBurn;
}

NBurn* NBurn::Shared() {
    return gBurn;
}

// Paths are turned into file URLs and follow the same route as dropped items. Nothing happens
// without an open window or with an empty list.
void NBurn::AddFiles(const QStringList& paths) {
    if (gBurn == nullptr || gBurn->iFBrws == nullptr || paths.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    gBurn->ItemHasBeenAdded(urls);
}

NCommandLink* NBurn::Link() {
    // One link object serves the whole program.
    static BurnLink link;
    return &link;
}

NBurn::NBurn() = default;

// The counter timer is stopped before the rows are removed, so SizeCounter cannot run against rows
// that are going away.
NBurn::~NBurn() {
    if (gBurn == this)
        gBurn = nullptr;
    if (iFBrws) {
        iFBrws->StopCounterTimer();
        iFBrws->RemoveAllRows();
        iFBrws->ReleaseTimersAndThreads();
    }
    // The browser goes before the entries: its rows refer to the entries through ItemID. Removing
    // the filter before deleting the window keeps its last events away from this half-destroyed
    // object.
    iFBrws.reset();
    iEntries.DeleteAll();
    if (iWindow != nullptr) {
        iWindow->removeEventFilter(this);
        delete iWindow;
    }
}

// LoadWindow has to run first: every widget used below is built there.
bool NBurn::Init() {
    LoadWindow();
    // A new disc is named "Disc" and allows all file systems, until the disc settings sheet
    // changes that.
    iRootFolder = DRFolder{QStringLiteral("Disc"), kDRFilesystemAll, {}};
    iProgress->SetLIStyle(true);
    iProgress->SetValue(0);
    // There is no free-space mark until a recorder with free space is known.
    iProgress->SetCritical(kNoMark);
    iProgress->SetValueRulerType(10);
    // The 0 to 100 scale set here is the one iProgressSmall = true stands for; AddSize switches
    // both together.
    iProgress->SetRulerValueMin(0, 100);
    iProgress->SetShowCritical(false);
    iTotalSize = 0;
    iFiles = iFolders = 0;
    iSize->setText(QStringLiteral("0 B"));
    iProgressSmall = true;

    iFBrws = std::make_unique<NFileBrowser>();
    iFBrws->SetType(kPaneBurnList);
    std::optional<QFont> font;
    if (const NPrefs* prefs = NPrefs::Shared())
        font = prefs->LBrwsFont();
    // The list uses the preference font when there are preferences; otherwise the browser's
    // default.
    iFBrws->SetupBrowser(iBrowser, font ? &*font : nullptr, this, false);
    iFBrws->SortByColumnId(kNameColumnId, false);
    iBrowser->header()->resizeSection(0, 240);
    // Delete and Get Info depend on the selection, so every selection change re-validates the
    // toolbar.
    QObject::connect(iBrowser->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { UpdateToolbar(); });

    // Fills the toolbar popup from the drives known so far plus the image file, and sets the
    // free-space mark for its choice.
    MediaInfo(iToolbarDeviceCombo);
    // The drives are asked now and then every few seconds while the window is open.
    iDeviceTimer = new QTimer(this);
    QObject::connect(iDeviceTimer, &QTimer::timeout, this, [this] { PollDevices(); });
    iDeviceTimer->start(kDeviceCheckMs);
    // Called once directly, so the first scan starts without waiting for a tick.
    PollDevices();
    iWindow->installEventFilter(this);
    // Needs iToolbarComboView, which LoadWindow created.
    SetupToolbar();
    iWindow->setMinimumWidth(iToolbar->sizeHint().width());
    return true;
}

// Builds the widgets only. The toolbar is filled later by SetupToolbar, and the sheets are built
// once here and reused each time they open.
void NBurn::LoadWindow() {
    iWindow = new QWidget(nullptr, Qt::Window);
    iWindow->setObjectName(QStringLiteral("BurnDisc"));
    iWindow->setWindowTitle(Localized("BDTitle"));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(0, 0, 0, 8);
    iToolbar = new QToolBar(iWindow);
    layout->addWidget(iToolbar);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(12, 4, 12, 0);
    iProgress = new NProgress(iWindow);
    iProgress->setMinimumHeight(NProgress::kBarHeight + 18);
    iProgress->setMinimumWidth(400);
    body->addWidget(iProgress);
    auto* counts = new QHBoxLayout();
    iSize = new QLabel(iWindow);
    iFilesI = new QLabel(QStringLiteral("0"), iWindow);
    iFoldersI = new QLabel(QStringLiteral("0"), iWindow);
    counts->addWidget(new QLabel(Localized("BDSizeLabel"), iWindow));
    counts->addWidget(iSize);
    counts->addSpacing(16);
    counts->addWidget(new QLabel(Localized("BDFilesLabel"), iWindow));
    counts->addWidget(iFilesI);
    counts->addSpacing(16);
    counts->addWidget(new QLabel(Localized("BDFoldersLabel"), iWindow));
    counts->addWidget(iFoldersI);
    counts->addStretch(1);
    body->addLayout(counts);
    iBrowser = new QTreeView(iWindow);
    iBrowser->setRootIsDecorated(false);
    body->addWidget(iBrowser, 1);
    layout->addLayout(body, 1);

    // Created here but placed in the toolbar by SetupToolbar, through the entry whose image is
    // null.
    iToolbarComboView = new QWidget(iWindow);
    auto* comboLayout = new QHBoxLayout(iToolbarComboView);
    comboLayout->setContentsMargins(0, 0, 0, 0);
    iToolbarDeviceCombo = new QComboBox(iToolbarComboView);
    iToolbarDeviceCombo->setObjectName(QStringLiteral("iToolbarDeviceCombo"));
    comboLayout->addWidget(iToolbarDeviceCombo);
    iToolbarComboView->setMinimumSize(150, 25);
    iToolbarComboView->setMaximumSize(300, 25);
    // activated fires on user choices only. When MediaInfo changes the index itself, it calls
    // ChangeRulerSettings directly.
    QObject::connect(iToolbarDeviceCombo, &QComboBox::activated, this,
                     [this](int index) { ChangeRulerSettings(index); });

    // The list's Delete command, as the window's Edit menu gives it.
    auto* remove = new QAction(Localized("MenuDelete"), iWindow);
    remove->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    remove->setShortcutContext(Qt::WindowShortcut);
    // The shortcut can fire with nothing selected, so the handler checks again before deleting.
    QObject::connect(remove, &QAction::triggered, this, [this] {
        if (ValidateMenuItem(QStringLiteral("DeleteItem:")))
            DeleteItem();
    });
    iWindow->addAction(remove);
    iBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(iBrowser, &QWidget::customContextMenuRequested, this, [this, remove](const QPoint& at) {
        QMenu menu;
        menu.addAction(remove);
        // The action is enabled to match the selection only while the menu is open, then set back
        // to enabled so the shortcuts keep firing. The triggered handler does the real check.
        remove->setIcon(NAppHelp::LocalizedImage(QStringLiteral("MenuDelete")).Icon());
        remove->setEnabled(ValidateMenuItem(QStringLiteral("DeleteItem:")));
        menu.exec(iBrowser->viewport()->mapToGlobal(at));
        remove->setEnabled(true);
    });
    iWindow->resize(640, 420);
    MakeMediaInfoSheet();
    MakeDiscInfoSheet();
}

void NBurn::MakeMediaInfoSheet() {
    iMediaInfo = new SheetPanel(iWindow);
    iMediaInfo->setObjectName(QStringLiteral("iMediaInfo"));
    iMediaInfo->setWindowTitle(Localized("DBInfoV"));
    auto* layout = new QVBoxLayout(iMediaInfo);
    iDeviceCombo = new QComboBox(iMediaInfo);
    layout->addWidget(iDeviceCombo);
    // Choosing a recorder in the sheet refills the fields below for that recorder.
    QObject::connect(iDeviceCombo, &QComboBox::activated, this, [this](int index) { ChangeDevice(index); });
    iGeneralView = new QWidget(iMediaInfo);
    auto* form = new QFormLayout(iGeneralView);
    const std::pair<int, const char*> fields[] = {
        {kTagMediaKind, "BDMediaKind"},         {kTagFreeSpace, "BDFreeSpace"},
        {kTagOverwritableSpace, "BDOverSpace"}, {kTagUsedSpace, "BDUsedSpace"},
        {kTagAppendable, "BDAppendable"},       {kTagOverwritable, "BDOverwritable"},
        {kTagErasable, "BDErasable"},
    };
    // One value label per tag. ChangeDevice finds each one by its tag and fills it.
    for (const auto& [tag, key] : fields) {
        auto* value = new QLabel(iGeneralView);
        value->setTextFormat(Qt::PlainText);
        SheetPanel::SetTag(value, tag);
        form->addRow(Localized(key), value);
    }
    layout->addWidget(iGeneralView);
    iMediaDetails = new QPlainTextEdit(iMediaInfo);
    iMediaDetails->setReadOnly(true);
    iMediaDetails->setMinimumSize(360, 140);
    layout->addWidget(iMediaDetails);
    auto* ok = new QPushButton(Localized("BtnOK"), iMediaInfo);
    SheetPanel::SetTag(ok, 1);
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    iMediaInfo->SetCancelButton(ok);
    // The OK button goes to BurnAction, which ends this sheet with the button's tag.
    iMediaInfo->SetButtonHandler([this](QAbstractButton* sender) { BurnAction(sender); });
    iMediaInfo->ConnectTaggedButtons();
}

void NBurn::MakeDiscInfoSheet() {
    iDiscInfo = new SheetPanel(iWindow);
    iDiscInfo->setObjectName(QStringLiteral("iDiscInfo"));
    iDiscInfo->setWindowTitle(Localized("DBInfoD"));
    auto* layout = new QVBoxLayout(iDiscInfo);
    auto* form = new QFormLayout();
    auto* name = new QLineEdit(iDiscInfo);
    SheetPanel::SetTag(name, kTagDiscName);
    form->addRow(Localized("BDDiscName"), name);
    layout->addLayout(form);
    layout->addWidget(new QLabel(Localized("BDFileSystems"), iDiscInfo));
    const std::pair<int, const char*> boxes[] = {
        {kTagISO9660, "BDISO9660"}, {kTagJoliet, "BDJoliet"}, {kTagHFSPlus, "BDHFSPlus"}, {kTagUDF, "BDUDF"}};
    // The boxes carry the file-system tags. DiscInfo and SheetEnded turn each box's tag into its
    // bit through FilesystemBit.
    for (const auto& [tag, key] : boxes) {
        auto* box = new QCheckBox(Localized(key), iDiscInfo);
        SheetPanel::SetTag(box, tag);
        layout->addWidget(box);
    }
    AddButtons(iDiscInfo, layout, "BtnOK");
    iDiscInfo->SetButtonHandler([this](QAbstractButton* sender) { BurnAction(sender); });
    iDiscInfo->ConnectTaggedButtons();
}

void NBurn::Show() {
    iWindow->show();
    NSApplication::BringToFront(iWindow);
}

bool NBurn::eventFilter(QObject* watched, QEvent* event) {
    // iClosing stops a second close event from scheduling a second deletion after WindowWillClose.
    if (watched == iWindow && event->type() == QEvent::Close && !iClosing) {
        // A burn holds the list's items: the window stays while it runs.
        if (iJob != nullptr) {
            event->ignore();
            return true;
        }
        WindowWillClose();
    }
    // Any other close is passed on, so the window still closes.
    return QObject::eventFilter(watched, event);
}

void NBurn::WindowWillClose() {
    // Stops the device timer so no new scan starts during teardown. It also clears gBurn, so the
    // next Display builds a new window. deleteLater lets the close event finish before the object
    // goes.
    iClosing = true;
    if (iDeviceTimer != nullptr)
        iDeviceTimer->stop();
    if (gBurn == this)
        gBurn = nullptr;
    deleteLater();
}

// ---- Adding items ----

bool NBurn::ItemHasBeenAdded(const QMimeData* data, NFileBrowser*) {
    return data != nullptr && ItemHasBeenAdded(data->urls());
}

// Returns false when any item had an empty path or could not be resolved or stat'ed. A duplicate
// name or an entry the set refuses is skipped without changing the result.
bool NBurn::ItemHasBeenAdded(const QList<QUrl>& items) {
    if (iFBrws == nullptr)
        return false;
    bool result = true;
    NFileBrowser& list = *iFBrws;
    // A live counter timer means a count chain is already running. The new folders then just join
    // the queue, and that chain picks them up; otherwise a count is started after the loop.
    const bool counting = list.iCounterTimer != nullptr;
    if (!counting)
        list.CreateCounterList();
    // Compared after the loop to tell whether this call queued any folders.
    const int queuedBefore = list.CounterListSize();
    // The loose files' sizes go into the totals at once, after the loop: each addition redraws the bar and
    // its free-space mark.
    int64_t looseBytes = 0;
    int looseFiles = 0;
    for (const QUrl& item : items) {
        // A URL that is not a local file is kept as its text.
        QString path = item.isLocalFile() ? item.toLocalFile() : item.toString();
        if (path.isEmpty()) {
            result = false;
            continue;
        }
        // Made absolute and cleaned, so "a/../b" and "b" name the same item.
        path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        // An alias stands for the item it leads to.
        const QFileInfo info(path);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (!target.isEmpty())
                path = target;
        }
        // The disc's top holds one item of a name: a second could not be burned beside it.
        const QString leaf = QFileInfo(path).fileName();
        // Compared by leaf name only. Adding /x/Photos while /y/Photos is listed is skipped
        // silently.
        if (std::any_of(list.iNodes.begin(), list.iNodes.end(),
                        [&leaf](const auto& row) { return row->iName == leaf; }))
            continue;
        FSSpec spec;
        const QByteArray bytes = QFile::encodeName(path);
        struct stat st {};
        // An item needs both its FSSpec and its stat data; if either fails, it is not listed.
        if (!CPathToFSSpec(bytes.constData(), nullptr, &spec) || ::stat(bytes.constData(), &st) != 0) {
            result = false;
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        const UTCDateTime time = UTCDateTimeFromUnixSeconds(st.st_mtime);
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        // A folder starts at size 0 with the folder attribute. Its size comes later from the
        // counter.
        auto* entry = new FileInfoClass(&spec, name.constData(), folder ? 0 : UInt64(st.st_size),
                                        folder ? UInt32(kAttribFolder) : 0u, &time, "", UInt64(st.st_ino));
        CFStringRef shown = CFStringCreateWithQString(QFileInfo(path).fileName());
        entry->cname = CString(shown);
        CFRelease(shown);
        // An entry the set refuses is not listed.
        if (!iEntries.Add(entry))
            continue;
        NFileBrowserRow* row = list.AddRow(entry);
        if (row == nullptr) {
            // Taken back out, so the set holds only entries that have rows.
            iEntries.Remove(entry);
            continue;
        }
        // Each folder is queued with its row, so the count's result can find the row. The list is
        // locked while folders are queued, and SizeCounter's finish unlocks it.
        if (folder) {
            NCounterItem counted;
            counted.iSpec = spec;
            counted.iDisplayedName = row->iName;
            counted.iRow = row;
            list.AddCounterListItem(std::move(counted));
            list.Lock();
        } else {
            looseBytes += static_cast<int64_t>(st.st_size);
            ++looseFiles;
            // "files folders": the counts RemoveItem parses to take this row back out of the
            // totals.
            row->iCounts = QStringLiteral("1 0");
        }
    }
    // One AddSize for all loose files, so the bar and its mark are redrawn only once.
    if (looseFiles > 0)
        AddSize(looseBytes, looseFiles, 0);
    // A count is started only when no chain was running and this call queued folders. The counter
    // is created once and then reused.
    if (!counting && list.CounterListSize() > queuedBefore) {
        if (!list.iLocalCounter)
            list.iLocalCounter.reset(NewLocalCounter());
        list.iLocalCounter->StartForSpec(&list.CounterListItem(0)->iSpec, kSizeMode);
    }
    // The timer drives SizeCounter every kCounterTickMs and is deleted with the list it is
    // parented to.
    if (list.iCounterTimer == nullptr && list.CounterListSize() > 0) {
        list.iCounterTimer = new QTimer(&list);
        QObject::connect(list.iCounterTimer, &QTimer::timeout, this, [this] { SizeCounter(); });
        list.iCounterTimer->start(kCounterTickMs);
    }
    list.ReSort();
    UpdateToolbar();
    return result;
}

// Runs on each counter tick and returns while a count is still running. When one finishes, it
// applies the result to the queue's head row, removes the head and starts the next folder.
void NBurn::SizeCounter() {
    if (iFBrws == nullptr || !iFBrws->iLocalCounter)
        return;
    NFileBrowser& list = *iFBrws;
    CLocalCounter& counter = *list.iLocalCounter;
    if (!counter.IsDone())
        return;
    // Ends the chain. The next addition that queues folders starts a new one.
    const auto finish = [&list] {
        list.StopCounterTimer();
        list.Unlock();
    };
    if (list.CounterListSize() == 0)
        return finish();
    // The head is copied before removal, because removing it drops the item.
    NCounterItem done = *list.CounterListItem(0);
    list.RemoveCounterListItem();
    const bool stopped = counter.IsStopRequested();
    // A row taken out while counted had its count stopped: its result goes with it, the queue goes on.
    const bool rowGone = done.iRow == nullptr;
    if (!rowGone) {
        // A result is used only when the count was not stopped and the total is below kNoSize. The
        // folder counts itself: 12 files and 3 subfolders give "12 4".
        if (!stopped && counter.logicalTotal < kNoSize) {
            list.ChangeSizeOfItem(done.iRow, counter.logicalTotal);
            const int files = static_cast<int>(counter.finder.files);
            const int folders = static_cast<int>(counter.finder.folders) + 1;
            AddSize(static_cast<int64_t>(counter.logicalTotal), files, folders);
            done.iRow->iCounts = QStringLiteral("%1 %2").arg(files).arg(folders);
        } else {
            // A stopped or sizeless count leaves the row at 0 and adds nothing to the totals.
            list.ChangeSizeOfItem(done.iRow, 0);
        }
    }
    if (list.CounterListSize() > 0) {
        // The next folder is counted unless this count was stopped for another reason than its row
        // being removed. If the start fails or the chain stops, every queued row is set to 0.
        if ((!stopped || rowGone) && counter.StartForSpec(&list.CounterListItem(0)->iSpec, kSizeMode))
            return;
        for (int i = 0; i < list.CounterListSize(); ++i)
            list.ChangeSizeOfItem(list.CounterListItem(i)->iRow, 0);
    }
    finish();
}

// Takes signed deltas: RemoveItem passes negative values to take items out.
void NBurn::AddSize(int64_t bytes, int files, int folders) {
    // Worked through int64, so a negative delta subtracts from the unsigned total.
    iTotalSize = static_cast<uint64_t>(static_cast<int64_t>(iTotalSize) + bytes);
    iFiles += files;
    iFolders += folders;
    iSize->setText(SizeText(static_cast<int64_t>(iTotalSize)));
    iFilesI->setText(QString::number(iFiles));
    iFoldersI->setText(QString::number(iFolders));
    // Crossing kCDScaleLimit switches the ruler between 0 to 100 and 0 to 1. A total exactly at
    // the limit keeps the current scale.
    if (iProgressSmall && iTotalSize > kCDScaleLimit) {
        iProgress->SetRulerValueMin(0, 1);
        iProgressSmall = false;
    } else if (!iProgressSmall && iTotalSize < kCDScaleLimit) {
        iProgress->SetRulerValueMin(0, 100);
        iProgressSmall = true;
    }
    iProgress->SetValue(static_cast<float>(static_cast<double>(iTotalSize) / Divisor()));
    // The free-space mark is recomputed because the scale may just have changed.
    ChangeRulerSettings(iToolbarDeviceCombo->currentIndex());
}

// ---- Recorders ----

std::vector<DRDevice> NBurn::Recorders() const {
    // The scanned drives first, then the image file recorder, in the same order the popups show
    // them.
    std::vector<DRDevice> recorders = iDevices;
    recorders.push_back(ImageRecorder());
    return recorders;
}

// Built anew on each call, so it carries the current iImagePath.
DRDevice NBurn::ImageRecorder() const {
    return DRDevice::ImageFile(Localized("BDImageFile"), iImagePath, QDir::homePath());
}

// Looks up by display name, not by position. With two recorders of the same name, the first one
// wins; a bad index or unknown name gives a default DRDevice.
DRDevice NBurn::RecorderAt(const QComboBox* popup, int index) const {
    if (popup == nullptr || index < 0 || index >= popup->count())
        return {};
    const QString name = popup->itemText(index);
    for (const DRDevice& device : Recorders())
        if (device.displayName == name)
            return device;
    return {};
}

void NBurn::MediaInfo(QComboBox* popup) {
    if (popup == nullptr)
        return;
    // Kept so that a refill can choose the same recorder again.
    const QString kept = popup->currentText();
    popup->clear();
    for (const DRDevice& device : Recorders())
        popup->addItem(device.displayName);
    if (popup->count() == 0)
        return;
    // A refill after the drives changed keeps the recorder chosen when it is still there.
    const int again = kept.isEmpty() ? -1 : popup->findText(kept);
    // If the old choice is gone, for example "Drive B" after a scan that no longer lists it, the
    // first entry is chosen.
    const int index = again >= 0 ? again : 0;
    popup->setCurrentIndex(index);
    // Refreshes whatever depends on this popup: the sheet's fields or the toolbar's free-space
    // mark.
    if (popup == iDeviceCombo)
        ChangeDevice(index);
    else
        ChangeRulerSettings(index);
}

void NBurn::ChangeDevice(int index) {
    const DRDevice device = RecorderAt(iDeviceCombo, index);
    // Only QLabels inside iGeneralView are searched, so the number clashes with iDiscInfo's tags
    // and the button tags do not matter.
    const auto field = [this](int tag) {
        for (QLabel* label : iGeneralView->findChildren<QLabel*>())
            if (SheetPanel::Tag(label) == tag)
                return label;
        return static_cast<QLabel*>(nullptr);
    };
    const auto set = [&](int tag, const QString& text) {
        if (QLabel* label = field(tag))
            label->setText(text);
    };
    set(kTagMediaKind, MediaName(device));
    set(kTagFreeSpace, SizeText(device.mediaSpaceFree * kDRBlockSize));
    set(kTagOverwritableSpace, SizeText(device.mediaSpaceOverwritable * kDRBlockSize));
    set(kTagUsedSpace, SizeText(device.mediaSpaceUsed * kDRBlockSize));
    set(kTagAppendable, YesNo(device.mediaIsAppendable));
    set(kTagOverwritable, YesNo(device.mediaIsOverwritable));
    set(kTagErasable, YesNo(device.mediaIsErasable));
    iMediaDetails->setPlainText(device.StatusDescription());
}

void NBurn::ChangeRulerSettings(int index) {
    // The mark uses the same Divisor as the bar value in AddSize, so the bar passing the mark
    // means the items exceed the free space.
    const DRDevice device = RecorderAt(iToolbarDeviceCombo, index);
    const int64_t freeBytes = device.mediaSpaceFree * kDRBlockSize;
    if (freeBytes != 0) {
        iProgress->SetCritical(static_cast<float>(static_cast<double>(freeBytes) / Divisor()));
        iProgress->SetShowCritical(true);
    } else {
        // Without free space there is no mark, and no warning either.
        iProgress->SetCritical(kNoMark);
        iProgress->SetShowCritical(false);
    }
    iProgress->update();
}

// Only a popup whose current entry has this device's name is refreshed.
void NBurn::DeviceHasChanged(const DRDevice& device) {
    if (iDeviceCombo->currentText() == device.displayName)
        ChangeDevice(iDeviceCombo->currentIndex());
    if (iToolbarDeviceCombo->currentText() == device.displayName)
        ChangeRulerSettings(iToolbarDeviceCombo->currentIndex());
}

// Keeps one scan in flight. A pending scan that is not done yet ends the call; a finished one is
// collected, and its devices are used only when it was answered.
void NBurn::PollDevices() {
    if (iScan != nullptr) {
        bool done = false;
        {
            std::lock_guard guard(iScan->lock);
            done = iScan->done;
        }
        if (!done)
            return;
        const std::shared_ptr<DRDeviceScan> scan = std::move(iScan);
        if (scan->answered)
            DevicesScanned(std::move(scan->devices));
    }
    // No new scan until kDevicePollMs has passed since the last one began. The first call finds
    // iSinceScan invalid and scans at once.
    if (iSinceScan.isValid() && iSinceScan.elapsed() < kDevicePollMs)
        return;
    // The image file's folder may have filled or emptied meanwhile.
    if (iSinceScan.isValid())
        DeviceHasChanged(ImageRecorder());
    iSinceScan.start();
    iScan = DRStartDeviceScan();
}

void NBurn::DevicesScanned(std::vector<DRDevice> found) {
    // The name lists are compared in order. An added, removed, renamed or reordered drive refills
    // both popups; otherwise only the drives whose data changed, such as new media, are refreshed.
    const std::vector<DRDevice> before = std::exchange(iDevices, std::move(found));
    const auto names = [](const std::vector<DRDevice>& devices) {
        QStringList list;
        for (const DRDevice& device : devices)
            list << device.displayName;
        return list;
    };
    if (names(before) != names(iDevices)) {
        MediaInfo(iToolbarDeviceCombo);
        MediaInfo(iDeviceCombo);
        return;
    }
    // Equal name lists have equal lengths, so before[i] is in range.
    for (std::size_t i = 0; i < iDevices.size(); ++i)
        if (!(iDevices[i] == before[i]))
            DeviceHasChanged(iDevices[i]);
}

// ---- Burning ----

std::optional<DRTrack> NBurn::CreateTrack() {
    // Builds one child per top row from its path on disk, with a folder flag. It gives nothing for
    // an empty list, a row without an entry or spec, or any item that has vanished.
    if (iFBrws == nullptr || iFBrws->Empty())
        return std::nullopt;
    DRFolder root{iRootFolder.baseName, iRootFolder.explicitFilesystemMask, {}};
    for (const auto& row : iFBrws->iNodes) {
        const FileInfoClass* entry = row->ItemID();
        if (entry == nullptr || entry->spec == nullptr)
            return std::nullopt;
        const std::string path = FSSpecPath(*entry->spec);
        struct stat st {};
        // An item gone from the disk makes no disc.
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        root.children.push_back({QString::fromStdString(path), S_ISDIR(st.st_mode)});
    }
    // iRootFolder keeps only the name and file-system mask; its children are built fresh for each
    // burn.
    iRootFolder = DRFolder{root.baseName, root.explicitFilesystemMask, {}};
    return DRTrack{std::move(root)};
}

// Only recorders named like the toolbar's current choice qualify, so the setup popup lists just
// that one.
bool NBurn::SetupPanelDeviceCouldBeTarget(const DRDevice& device) const {
    return device.displayName == iToolbarDeviceCombo->currentText();
}

void NBurn::Burn() {
    // No second setup sheet or burn while one is open or running.
    if (iJob != nullptr || iBsp != nullptr)
        return;
    std::optional<DRTrack> track = CreateTrack();
    if (!track)
        return;
    // The track is taken now and held until the sheet ends, so list changes made while the sheet
    // is open are not burned.
    iPendingTrack = std::move(track);
    const DRDevice target = RecorderAt(iToolbarDeviceCombo, iToolbarDeviceCombo->currentIndex());
    iBsp = new SheetPanel(iWindow);
    iBsp->setObjectName(QStringLiteral("BurnSetup"));
    iBsp->setWindowTitle(Localized("BDSetupTitle"));
    auto* layout = new QVBoxLayout(iBsp);
    auto* form = new QFormLayout();
    auto* recorder = new QComboBox(iBsp);
    for (const DRDevice& device : Recorders())
        if (SetupPanelDeviceCouldBeTarget(device))
            recorder->addItem(device.displayName);
    form->addRow(Localized("BDRecorder"), recorder);
    QPushButton* choose = nullptr;
    // Only an image file target gets the path field and the Choose button.
    if (target.isImageFile) {
        auto* where = new QHBoxLayout();
        iImagePathField = new QLineEdit(iImagePath, iBsp);
        iImagePathField->setObjectName(QStringLiteral("iImagePathField"));
        iImagePathField->setMinimumWidth(280);
        choose = new QPushButton(Localized("BDChoose"), iBsp);
        choose->setObjectName(QStringLiteral("ChooseButton"));
        // Return after choosing a file burns, as the default button says, instead of choosing again.
        choose->setAutoDefault(false);
        where->addWidget(iImagePathField, 1);
        where->addWidget(choose);
        form->addRow(Localized("BDImagePath"), where);
    } else {
        iImagePathField = nullptr;
    }
    layout->addLayout(form);
    iTestBurn = new QCheckBox(Localized("BDTestBurn"), iBsp);
    iAppendable = new QCheckBox(Localized("BDAppendableMedia"), iBsp);
    layout->addWidget(iTestBurn);
    layout->addWidget(iAppendable);
    QPushButton* start = AddButtons(iBsp, layout, "BDStart");
    start->setObjectName(QStringLiteral("BurnButton"));
    iBsp->ConnectTaggedButtons();
    // Burn is enabled only with a recorder in the popup and, for an image target, a path that is
    // not blank.
    const auto enable = [this, start, recorder] {
        start->setEnabled(recorder->count() > 0 &&
                          (iImagePathField == nullptr || !iImagePathField->text().trimmed().isEmpty()));
    };
    if (iImagePathField != nullptr) {
        QObject::connect(iImagePathField, &QLineEdit::textChanged, iBsp, enable);
        QObject::connect(choose, &QPushButton::clicked, iBsp, [this] {
            // With an empty field, the suggestion is the disc name plus ".iso" in the home folder,
            // for example "Disc.iso".
            const QString start = iImagePathField->text().isEmpty()
                                      ? QDir::home().filePath(iRootFolder.baseName + QStringLiteral(".iso"))
                                      : iImagePathField->text();
            const QString chosen =
                QFileDialog::getSaveFileName(iBsp, Localized("BDImagePath"), start, QStringLiteral("*.iso"));
            if (!chosen.isEmpty())
                iImagePathField->setText(chosen);
        });
    }
    enable();
    NSApplication::beginSheet(iBsp, iWindow, [this](int code) { BurnSetupEnded(code); });
}

void NBurn::BurnSetupEnded(int returnCode) {
    // Runs when the setup sheet ends. It takes the pending track and reads the target again from
    // the toolbar popup.
    std::optional<DRTrack> track = std::exchange(iPendingTrack, std::nullopt);
    DRDevice target = RecorderAt(iToolbarDeviceCombo, iToolbarDeviceCombo->currentIndex());
    // The chosen path is stored absolute and cleaned, and the image recorder is rebuilt so the
    // target carries the new path.
    if (returnCode == 1 && target.isImageFile && iImagePathField != nullptr) {
        iImagePath = QDir::cleanPath(QFileInfo(iImagePathField->text().trimmed()).absoluteFilePath());
        target = ImageRecorder();
    }
    // The check boxes are read before the sheet is deleted, and the pointers are cleared
    // afterwards.
    const DRBurnOptions options{iTestBurn != nullptr && iTestBurn->isChecked(),
                                iAppendable != nullptr && iAppendable->isChecked()};
    if (iBsp != nullptr) {
        iBsp->hide();
        iBsp->deleteLater();
    }
    iBsp = nullptr;
    iImagePathField = nullptr;
    iTestBurn = iAppendable = nullptr;
    // Cancel, a missing track, a target no longer matching the toolbar's choice or a failed
    // free-space check all end as a burn would, through BurnProgressPanelDidFinish.
    if (returnCode != 1 || !track || !SetupPanelDeviceCouldBeTarget(target) || !CheckFreeSpace(target)) {
        BurnProgressPanelDidFinish();
        return;
    }
    // iJob is set before UpdateToolbar, so Burn is disabled and eventFilter refuses to close the
    // window while the job runs.
    iJob = DRStartBurn(target, *track, options);
    UpdateToolbar();
    auto* panel = new JobPanel(iWindow, Localized("BDBurning"), iJob, [this](const DRJobState& job) {
        ReportJob(job, "BDBurnFailed", iWindow);
        BurnProgressPanelDidFinish();
    });
    NSApplication::beginSheet(panel, iWindow, {});
}

void NBurn::BurnProgressPanelDidFinish() {
    // Clearing the job lets the window close and enables Burn again.
    iJob.reset();
    // The image file's free space changed with what was written.
    DeviceHasChanged(ImageRecorder());
    UpdateToolbar();
}

// ---- Disc settings, removing, information ----

void NBurn::DiscInfo() {
    // The sheet is loaded from iRootFolder each time it opens, so a cancelled edit leaves nothing
    // behind.
    for (QWidget* child : iDiscInfo->findChildren<QWidget*>()) {
        const int tag = SheetPanel::Tag(child);
        if (auto* name = qobject_cast<QLineEdit*>(child); name != nullptr && tag == kTagDiscName)
            name->setText(iRootFolder.baseName);
        if (auto* box = qobject_cast<QCheckBox*>(child)) {
            const uint32_t mask = iRootFolder.explicitFilesystemMask;
            box->setChecked((mask & FilesystemBit(tag)) != 0);
            // The disc layout library writes no UDF: its box shows the stored choice and cannot change it.
            box->setEnabled(tag != kTagUDF);
        }
    }
    NSApplication::beginSheet(iDiscInfo, iWindow, [this](int code) { SheetEnded(iDiscInfo, code); });
}

// Only the disc settings sheet ended with OK is applied; the media info sheet's end changes
// nothing.
void NBurn::SheetEnded(QDialog* sheet, int returnCode) {
    if (sheet != iDiscInfo || returnCode != 1)
        return;
    // The mask is rebuilt from the checked boxes only. The disabled UDF box keeps its loaded
    // state, so a stored UDF bit survives.
    uint32_t mask = 0;
    for (QWidget* child : iDiscInfo->findChildren<QWidget*>()) {
        const int tag = SheetPanel::Tag(child);
        if (auto* name = qobject_cast<QLineEdit*>(child); name != nullptr && tag == kTagDiscName)
            iRootFolder.baseName = name->text();
        if (auto* box = qobject_cast<QCheckBox*>(child); box != nullptr && box->isChecked())
            mask |= FilesystemBit(tag);
    }
    iRootFolder.explicitFilesystemMask = mask;
}

// Only tags 1 and 2 end a sheet. The sheet that contains the button ends with the button's tag as
// its return code, which SheetEnded receives.
void NBurn::BurnAction(QAbstractButton* sender) {
    const int tag = SheetPanel::Tag(sender);
    if (tag != 1 && tag != 2)
        return;
    for (SheetPanel* sheet : {iDiscInfo, iMediaInfo})
        if (sender != nullptr && sheet->isAncestorOf(sender)) {
            NSApplication::endSheet(sheet, tag);
            sheet->hide();
        }
}

void NBurn::AddItem() {
    // The dialog is not blocking: it deletes itself when closed, and its result is mapped to 1 for
    // accept and 2 for cancel.
    auto* panel = new QFileDialog(iWindow, Localized("BDAdd2"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setOption(QFileDialog::DontResolveSymlinks, false);
    panel->setLabelText(QFileDialog::Accept, Localized("BDAdd"));
    panel->setWindowModality(Qt::WindowModal);
    // Folders are chosen as well as files: a folder selected and accepted is taken as it is.
    QObject::connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        AddFileEnded(result == QDialog::Accepted ? 1 : 2, panel->selectedUrls());
    });
    // On a folder the dialog switches to Directory mode, so Accept can take that folder; on a file
    // it returns to choosing several files.
    QObject::connect(panel, &QFileDialog::currentChanged, panel, [panel](const QString& path) {
        panel->setFileMode(QFileInfo(path).isDir() ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    });
    panel->open();
}

void NBurn::AddFileEnded(int returnCode, const QList<QUrl>& chosen) {
    // Only an accepted, non-empty choice is added.
    if (returnCode == 1 && !chosen.isEmpty())
        ItemHasBeenAdded(chosen);
}

// Takes each selected row out of the totals and the counter queue, removes the rows and their
// entries, then selects a neighbouring row.
void NBurn::RemoveItem() {
    if (iFBrws == nullptr)
        return;
    NFileBrowser& list = *iFBrws;
    const std::vector<NFileBrowserRow*> selected = list.SelectedRows();
    if (selected.empty())
        return;
    const std::vector<int> places = list.SelectedRowIndexes();
    const int first = places.empty() ? 0 : places.front();
    const int last = places.empty() ? 0 : places.back();
    const int rowsBefore = static_cast<int>(list.iNodes.size());
    for (NFileBrowserRow* row : selected) {
        const FileInfoClass* entry = row->ItemID();
        const QStringList counts = row->iCounts.split(u' ', Qt::SkipEmptyParts);
        // A row still counted has no counts yet and its size is 0.
        const int files = counts.value(0).toInt();
        const int folders = counts.value(1).toInt();
        // Size is subtracted only for rows with counts, matching what was added. A folder still
        // being counted, or stopped at 0, takes nothing off.
        const int64_t size =
            !row->iCounts.isEmpty() && entry != nullptr ? static_cast<int64_t>(entry->size) : 0;
        AddSize(-size, -files, -folders);
        // Its queued count goes with it; one running for it is stopped, and its result dropped.
        for (int i = list.CounterListSize() - 1; i >= 0; --i) {
            if (list.CounterListItem(i)->iRow != row)
                continue;
            // The running count for this row is stopped, and its row pointer is cleared so
            // SizeCounter drops the result and moves on.
            if (i == 0 && list.iLocalCounter && !list.iLocalCounter->IsDone()) {
                list.CounterListItem(0)->iRow = nullptr;
                list.iLocalCounter->RequestStop();
            } else if (i == 0 && list.iCounterTimer == nullptr) {
                // With no timer left, nothing will pop the head, so it is removed here.
                list.RemoveCounterListItem();
            } else if (i > 0) {
                list.iCounterList.erase(list.iCounterList.begin() + i);
            } else {
                // The head's count is done but not yet collected: clearing the row makes
                // SizeCounter drop it.
                list.CounterListItem(0)->iRow = nullptr;
            }
        }
    }
    // The entries are gathered before RemoveTopRows, because the rows hold the only link to them.
    std::vector<FileInfoClass*> entries;
    for (NFileBrowserRow* row : selected)
        entries.push_back(row->ItemID());
    list.RemoveTopRows(selected);
    for (FileInfoClass* entry : entries)
        if (entry != nullptr)
            iEntries.Remove(entry);
    const int remaining = static_cast<int>(list.iNodes.size());
    const int removed = rowsBefore - remaining;
    if (remaining > 0) {
        // The row after the last one taken out; at the end of the list, the one before the first.
        const int next = last + 1 < rowsBefore ? last + 1 - removed : std::max(0, first - 1);
        list.SelectRowIndex(std::min(next, remaining - 1), false);
    }
    UpdateToolbar();
}

void NBurn::GetInfo() {
    if (iFBrws == nullptr)
        return;
    // Shows information only for the one selected row's entry.
    const NFileBrowserRow* row = iFBrws->SelectedRow();
    if (row == nullptr || row->ItemID() == nullptr)
        return;
    QPoint position(0, 0);
    (new NGetInfo)->InitWithFile(row->ItemID(), true, &position);
}

bool NBurn::ValidateMenuItem(const QString& selector) const {
    // Only the Delete selector is checked; any other selector is enabled.
    if (selector == QLatin1String("DeleteItem:"))
        return iFBrws != nullptr && !iFBrws->SelectedRows().empty();
    return true;
}

// ---- Toolbar ----

QStringList NBurn::ToolbarDefaultItemIdentifiers() {
    // The order in which SetupToolbar builds the toolbar.
    return {QStringLiteral("BDAdd"),         QStringLiteral("BDDelete"), QStringLiteral("Separator"),
            QStringLiteral("DBInfoV"),       QStringLiteral("DBInfoD"),  QStringLiteral("DBInfoF"),
            QStringLiteral("FlexibleSpace"), QStringLiteral("DBComboD"), QStringLiteral("Space"),
            QStringLiteral("BDStart")};
}

QStringList NBurn::ToolbarAllowedItemIdentifiers() {
    // The identifiers the toolbar may hold; unlike the default set, it has no fixed Space.
    return {QStringLiteral("BDAdd"),         QStringLiteral("BDDelete"), QStringLiteral("Separator"),
            QStringLiteral("DBInfoV"),       QStringLiteral("DBInfoD"),  QStringLiteral("DBInfoF"),
            QStringLiteral("FlexibleSpace"), QStringLiteral("BDStart"),  QStringLiteral("DBComboD")};
}

void NBurn::SetupToolbar() {
    iToolbar->setObjectName(QStringLiteral("zorvbdtool"));
    iToolbar->setMovable(false);
    iToolbar->setFloatable(false);
    iToolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    iToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    iToolbar->setIconSize(QSize(32, 32));
    // Indexed by tag, with nullptr for any tag that gets no item.
    iToolbarItems.assign(std::size(kToolItems), nullptr);
    for (const QString& identifier : ToolbarDefaultItemIdentifiers()) {
        if (identifier == QLatin1String("Separator")) {
            iToolbar->addSeparator();
            continue;
        }
        if (identifier == QLatin1String("FlexibleSpace") || identifier == QLatin1String("Space")) {
            auto* space = new QWidget(iToolbar);
            if (identifier == QLatin1String("FlexibleSpace"))
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(8);
            iToolbar->addWidget(space);
            continue;
        }
        for (const ToolItem& item : kToolItems) {
            if (identifier != QLatin1String(item.identifier))
                continue;
            QAction* action = nullptr;
            if (item.image == nullptr) {
                // The device popup goes in as a widget and triggers nothing. Its own activated
                // signal updates the ruler.
                action = iToolbar->addWidget(iToolbarComboView);
            } else {
                action = iToolbar->addAction(NamedImages::ImageNamed(QString::fromLatin1(item.image)),
                                             Localized(item.identifier));
                const int tag = item.tag;
                // Each icon action goes to Tact with its tag.
                QObject::connect(action, &QAction::triggered, this, [this, tag] { Tact(tag); });
            }
            action->setObjectName(QString::fromLatin1(item.identifier));
            action->setToolTip(Localized(item.identifier));
            iToolbarItems[static_cast<std::size_t>(item.tag)] = action;
        }
    }
    // Sets the initial enabled state from the empty list.
    UpdateToolbar();
}

QAction* NBurn::ToolbarItem(int tag) const {
    // An out-of-range tag gives nullptr.
    return tag >= 0 && tag < static_cast<int>(iToolbarItems.size())
               ? iToolbarItems[static_cast<std::size_t>(tag)]
               : nullptr;
}

// Re-run after selection changes, additions, removals and job start and end.
void NBurn::UpdateToolbar() {
    for (std::size_t tag = 0; tag < iToolbarItems.size(); ++tag)
        if (iToolbarItems[tag] != nullptr)
            iToolbarItems[tag]->setEnabled(ValidateToolbarItem(static_cast<int>(tag)));
}

bool NBurn::ValidateToolbarItem(int tag) const {
    switch (tag) {
    case kToolBurn:
        // Burning needs rows and no running job. Delete and Get Info need a selection, and every
        // other item stays enabled.
        return iFBrws != nullptr && !iFBrws->Empty() && iJob == nullptr;
    case kToolDelete:
    case kToolGetInfo:
        return iFBrws != nullptr && !iFBrws->SelectedRows().empty();
    default:
        return true;
    }
}

void NBurn::Tact(int tag) {
    switch (tag) {
    case kToolBurn:
        Burn();
        break;
    case kToolAdd:
        AddItem();
        break;
    case kToolDelete:
        RemoveItem();
        break;
    case kToolDiscInfo:
        DiscInfo();
        break;
    case kToolGetInfo:
        GetInfo();
        break;
    case kToolMediaInfo:
        // The popup and fields are refreshed before the sheet opens, so they show the drives'
        // current state.
        MediaInfo(iDeviceCombo);
        NSApplication::beginSheet(iMediaInfo, iWindow, [this](int code) { SheetEnded(iMediaInfo, code); });
        break;
    default:
        break;
    }
}

// ---- Erasing ----

void DiscRecorder::Erase(QWidget* window) {
    // Blocks this caller until a full drive scan is done, then keeps only drives whose media can
    // be erased.
    std::vector<DRDevice> drives = ScanDrives();
    std::erase_if(drives, [](const DRDevice& drive) { return !drive.mediaIsErasable; });
    if (drives.empty()) {
        // With a window, the message is a sheet; otherwise it is a modal question.
        if (window != nullptr)
            NQuestion::ShowSheet(Localized("BDNoErasable"), 1, 0, window);
        else
            NQuestion::ShowQuest(Localized("BDNoErasable"), 1, 0);
        return;
    }
    auto* setup = new SheetPanel(window);
    setup->setObjectName(QStringLiteral("EraseSetup"));
    setup->setWindowTitle(Localized("BDEraseTitle"));
    auto* layout = new QVBoxLayout(setup);
    auto* recorder = new QComboBox(setup);
    for (const DRDevice& drive : drives)
        recorder->addItem(drive.displayName);
    auto* form = new QFormLayout();
    form->addRow(Localized("BDRecorder"), recorder);
    layout->addLayout(form);
    auto* quick = new QRadioButton(Localized("BDEraseQuick"), setup);
    auto* complete = new QRadioButton(Localized("BDEraseComplete"), setup);
    quick->setChecked(true);
    layout->addWidget(quick);
    layout->addWidget(complete);
    AddButtons(setup, layout, "BDErase");
    setup->ConnectTaggedButtons();
    // A guarded pointer: if the window is destroyed before the erase ends, owner becomes null and
    // the panels run unparented and modal.
    QPointer<QWidget> owner = window;
    // drives is captured by value and filled the popup in the same order, so the popup's index
    // picks the same drive.
    RunPanel(setup, window, [setup, drives, recorder, quick, owner](int code) {
        const int index = recorder->currentIndex();
        const bool fast = quick->isChecked();
        setup->hide();
        setup->deleteLater();
        // Cancel, or no valid choice, ends here without erasing.
        if (code != 1 || index < 0 || index >= static_cast<int>(drives.size()))
            return;
        // The quick button, checked by default, selects the fast erase.
        std::shared_ptr<DRJobState> job = DRStartErase(drives[static_cast<std::size_t>(index)], fast);
        auto* panel = new JobPanel(owner, Localized("BDErasing"), job, [owner](const DRJobState& state) {
            ReportJob(state, "BDEraseFailed", owner);
        });
        RunPanel(panel, owner, {});
    });
}
