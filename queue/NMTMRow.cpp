/*
 * Holds the logic of one transfer-queue row and the display fields the queue window reads from it.
 * The constructor picks an icon key and an icon, then enters the waiting state through SetState.
 * SetState is the row's state machine: it filters illegal moves, reports the first end to the
 * shared NMTMJobEnd, and rewrites the image, button, size text and progress look. SetProgress and
 * SetMoved feed byte counts into those texts. SetTaskType swaps the row's own view, going through
 * the delegate where there is one. Batch icon sharing and the replace toggle live in file-level
 * state shared by every row, so StartAddingTasks must come before AddIcon for sharing to happen.
 */
#include "queue/NMTMRow.h"

#include "document/DocumentHelpers.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/strings/ShownText.h"
#include "queue/NMTMIcons.h"
#include "queue/QueueConstants.h"
#include "queue/task/NFtpTask.h"
#include "window/LBProgressBar.h"
#include "window/NBrowser.h"
#include "window/NTrace.h"

#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

using namespace queue;

namespace {

// Exists only between StartAddingTasks and StopAddingTasks. While it is null, AddIcon does nothing
// and IconForExt returns a null pixmap, so each row paints its own waiting icon.
std::unique_ptr<QHash<QString, QPixmap>> iconCache;
// While nonzero, the GoOn and Resume answers in MTMRowAction become their "for all" forms.
int replaceState = 1;

// "%@" placeholders filled in order, in one pass: a name holding "%@" stays as it is.
QString Format(const QString& format, std::initializer_list<QString> args) {
    return strings::FillFormat(format, QStringList(args));
}

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

// Adds a slash only when the parent lacks one: parent "/tmp" with name "a.txt" gives "/tmp/a.txt",
// parent "/" gives "/a.txt", and an empty parent gives "/a.txt". A null entry or spec, or an empty
// name, yields an empty string.
QString SpecPath(const FileInfoClass* entry) {
    if (entry == nullptr || entry->spec == nullptr || entry->spec->name.empty())
        return QString();
    std::string parent = entry->spec->parent;
    if (parent.empty() || parent.back() != '/')
        parent += '/';
    return document::LocalPathText(parent + entry->spec->name);
}

} // namespace

QProgressBar* NMTMRowDelegate::CreateProgressCopy() {
    return new LBProgressBar;
}

void NMTMRowDelegate::DropView(NMTMRow*, QWidget* view) {
    delete view;
}

void NMTMRowDelegate::After(int ms, QObject* context, std::function<void()> work) {
    QTimer::singleShot(ms, context, std::move(work));
}

NMTMRow::NMTMRow() = default;

NMTMRow::NMTMRow(int kind, const QString& name, uint64_t size, bool dir, NMTMRowDelegate* delegate)
    : iKind(kind), iDir(dir), iDelegate(delegate) {
    SetTaskType(kTaskCompact);
    // The file-type icon; rows of one batch with the same extension share the cached one.
    if (dir) {
        // Rows share the cache key "." only with folders; no file key can be "." because a file's
        // key is a lowercased extension or "?".
        iIconKey = QStringLiteral(".");
    } else {
        // "Photo.JPG" gives "jpg", while ".bashrc" (dot at 0) and "README" (no dot) both give "?".
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        iIconKey = dot > 0 ? name.mid(dot + 1).toLower() : QStringLiteral("?");
    }
    const QPixmap cached = IconForExt(iIconKey);
    iIcon = MTMIcons::FileTypeIcon(name, dir);
    // The first row of an extension in a batch paints the tmwait badge and stores it; later rows
    // of the batch take the stored pixmap as is.
    if (!cached.isNull()) {
        pImage = cached;
    } else {
        pImage = MakeIcon(QStringLiteral("tmwait"));
        AddIcon(pImage, iIconKey);
    }
    SetName(name, size);
    iTransImage = false;
    // Through the state machine, so that the waiting display is applied.
    iState = kRowAsking;
    SetState(kRowWaiting);
}

NMTMJobEnd::NMTMJobEnd(int rows, std::function<void(bool succeeded)> ended, QObject* context)
    : iLeft(rows), iEnded(std::move(ended)), iContext(context) {}

// Example: with three rows reporting done, failed, done, the third call posts ended(false). Calls
// after the count reaches zero return at the test, since iEnded is cleared. If the context is gone
// at that point, nothing is posted.
void NMTMJobEnd::RowEnded(bool done) {
    iAllDone = iAllDone && done;
    if (--iLeft > 0 || !iEnded || iContext.isNull())
        return;
    // Told after the change that ended the row has been made whole: what is told may queue more.
    QMetaObject::invokeMethod(
        iContext.data(), [ended = std::move(iEnded), done = iAllDone] { ended(done); }, Qt::QueuedConnection);
    iEnded = nullptr;
}

NMTMRow::~NMTMRow() {
    // A row removed before it ended did not do what it was queued for.
    if (iJobEnd)
        iJobEnd->RowEnded(false);
    // The bar may sit in the view; each goes once.
    delete iView.data();
    delete iProgress.data();
}

void NMTMRow::StartAddingTasks() {
    // Replaces any earlier cache with an empty one, so a new batch never reuses the icons of the
    // last one.
    iconCache = std::make_unique<QHash<QString, QPixmap>>();
}
void NMTMRow::StopAddingTasks() {
    iconCache.reset();
}
bool NMTMRow::IconCacheActive() {
    return iconCache != nullptr;
}

void NMTMRow::AddIcon(const QPixmap& icon, const QString& key) {
    if (iconCache)
        iconCache->insert(key, icon);
}

QPixmap NMTMRow::IconForExt(const QString& key) {
    return iconCache ? iconCache->value(key) : QPixmap();
}

int NMTMRow::GlobalReplaceState() {
    return replaceState;
}
void NMTMRow::SetGlobalReplaceState(int state) {
    replaceState = state;
}

void NMTMRow::SetCommand(int command, const CFileInfoList* param) {
    SetCommand(command, param != nullptr ? std::make_unique<CFileInfoList>(*param) : nullptr);
}

// A null list sets the command to 0 but leaves any earlier iParam in place.
void NMTMRow::SetCommand(int command, std::unique_ptr<CFileInfoList> param) {
    iCommand = param != nullptr ? command : 0;
    if (param != nullptr)
        iParam = std::move(param);
}

void NMTMRow::SetFtpTask(std::unique_ptr<NFtpTask> task) {
    iTask = std::move(task);
}

QString NMTMRow::TaskOfText() const {
    // A folder whose size is not known yet says what has moved, not that it is that much of nothing.
    if (iSizeVal == 0)
        return NBrowser::ConvertSize(iCurrentSize);
    return Format(Text("TaskOf"), {NBrowser::ConvertSize(iCurrentSize), pSize1});
}

void NMTMRow::Changed() {
    if (iDelegate != nullptr)
        iDelegate->RefreshBrowsersFor(this, -1);
}

void NMTMRow::SetSize(uint64_t size) {
    // The call to SetProgress with all values negative recomputes the bytes done (0 unless
    // SetMoved counted them), rebuilds the size text and notifies the delegate.
    iSizeVal = size;
    pSize1 = NBrowser::ConvertSize(size);
    SetProgress(-1, -1, -1, nullptr, nullptr);
}

void NMTMRow::SetName(const QString& name, uint64_t size) {
    pFileName = name;
    pName = name;
    SetSize(size);
    // Written after SetSize, because the SetProgress call inside it leaves a progress text that
    // the waiting text must replace.
    pSize = Format(QStringLiteral("%@ - %@"), {Text("TMSWait"), pSize1});
}

void NMTMRow::SetFrom(const QString& from, const QString& to) {
    pFrom = Format(Text("FromW"), {from});
    pTo = Format(Text("ToW"), {to});
}

QPixmap NMTMRow::MakeIcon(const QString& badge, double alpha) const {
    return MTMIcons::WithBadge(iIcon, badge, alpha);
}

QPixmap NMTMRow::MakeIcon(const QString& badge) const {
    return MakeIcon(badge, kWaitingIconAlpha);
}

void NMTMRow::ShowRefreshIcon(bool show) {
    iRefreshShown = show;
    if (iView != nullptr)
        if (QWidget* refresh = iView->findChild<QWidget*>(QString::number(kTagRefresh)))
            refresh->setVisible(show);
}

// Returns true when a change is refused during stopping even though the state is kept; it returns
// false only when the state asked for is the current one.
bool NMTMRow::SetState(int state) {
    if (state == iState)
        return false;
    // A stopping row waits for its client: only the end of the command moves it on.
    if (iState == kRowStopping && state != kRowStopped && state != kRowFailed)
        return true;
    // A success reached through a question the user did not see through was not the transfer asked for.
    if (IsAsking(iState) && state == kRowDone)
        state = kRowStopped;
    iState = state;
    // Exchanged out so that only the first end counts toward the job; a retry that ends later
    // reports nothing.
    if (IsFinished(state) && iJobEnd)
        std::exchange(iJobEnd, nullptr)->RowEnded(state == kRowDone);
    if (state == kRowWaiting || state == kRowConnecting)
        iReason.clear();
    // Cleared on every change, so SetWaitsForTarget must be called again after each return to
    // waiting.
    iWaitsForTarget = false;
    // An ended row writes nothing more until it runs again: its trace holds no descriptors meanwhile.
    if (IsFinished(state) && iTrace)
        iTrace->CloseFile();
    if (iDelegate != nullptr)
        iDelegate->UpdateDock(state == kRowDone || state == kRowFailed);

    const QIcon stop = MTMIcons::StopButton();
    const QIcon refresh = MTMIcons::RefreshButton();
    switch (state) {
    case kRowWaiting: {
        const QPixmap cached = IconForExt(iIconKey);
        pImage = cached.isNull() ? MakeIcon(QStringLiteral("tmwait")) : cached;
        pButton = stop;
        pSize = Format(QStringLiteral("%@ - %@"), {Text("TMSWait"), TaskOfText()});
        ShowRefreshIcon(false);
        break;
    }
    case kRowConnecting:
        // A new run counts its own bytes.
        iMoved = false;
        iCurrentSize = 0;
        iPercent = 0;
        iPaceSince = -1;
        pImage = MakeIcon(QStringLiteral("tmconnect"));
        pButton = stop;
        iCurrProgress = true;
        SetTaskType(kTaskFull);
        break;
    case kRowAsking:
    case kRowAsking2:
    case kRowStopping:
        pButton = stop;
        iCurrProgress = true;
        break;
    case kRowTransferring:
        // The arrow is painted once per run of transferring; the flag is dropped again after the
        // switch whenever the new state is not transferring.
        if (!iTransImage) {
            pImage = MakeIcon(QString::fromLatin1(iKind == kRowUpload ? "tmarrow_up" : "tmarrow_down"));
            iTransImage = true;
        }
        pButton = stop;
        iCurrProgress = true;
        if (!iMoved)
            iCurrentSize = 0;
        break;
    case kRowCounting:
        if (iTransImage)
            pImage = MakeIcon(QStringLiteral("tmcount"));
        pButton = refresh;
        break;
    case kRowDone: {
        pImage = MakeIcon(QString::fromLatin1(iHaveErrors ? "tmwarning" : "tmfinished"), kFinishedIconAlpha);
        pButton = refresh;
        // A folder's size is what its command moved when nobody counted it before.
        if (iSizeVal == 0 && iCurrentSize > 0) {
            iSizeVal = iCurrentSize;
            pSize1 = NBrowser::ConvertSize(iSizeVal);
        }
        pSize = pSize1;
        pName = pFileName;
        ShowRefreshIcon(true);
        iRate = -1;
        iTime = -1;
        // Every change to a state other than done increments iFinishSerial after the switch. A
        // later finish increments it here too. The delayed SetReady therefore runs only if this is
        // still the latest finish and the row is still done.
        const unsigned serial = ++iFinishSerial;
        auto ready = [this, serial] {
            if (iFinishSerial == serial && iState == kRowDone)
                SetReady();
        };
        // The row is passed as the context, so the work is not run if the row is destroyed before
        // the delay ends.
        if (iDelegate != nullptr)
            iDelegate->After(kReadyAfterFinishMs, this, ready);
        else
            QTimer::singleShot(kReadyAfterFinishMs, this, ready);
        break;
    }
    case kRowStopped:
    case kRowFailed:
        pImage =
            MakeIcon(QString::fromLatin1(state == kRowStopped ? "tmpause" : "tmerror"), kFinishedIconAlpha);
        pButton = refresh;
        SetTaskType(kTaskCompact);
        pSize = Format(QStringLiteral("%@ - %@"), {Text(state == kRowFailed ? "TMSError"
                                                        : iSkipped          ? "TMSSkipped"
                                                                            : "TMSAborted"),
                                                   TaskOfText()});
        // "Failed" alone leaves the user guessing: the row says what the server (or the client) said.
        if (state == kRowFailed && !iReason.isEmpty())
            pSize += QStringLiteral(" - ") + iReason;
        pName = pFileName;
        ShowRefreshIcon(true);
        iRate = -1;
        iTime = -1;
        break;
    default:
        break;
    }
    // Read through ProgressIndeterminate by the display; ApplyProgressLook itself always keeps the
    // 0 to 100 range.
    iIndeterminate = state == kRowConnecting || IsAsking(state) || state == kRowStopping;
    ApplyProgressLook();
    if (state != kRowTransferring)
        iTransImage = false;
    if (state != kRowDone)
        ++iFinishSerial;
    Changed();
    return true;
}

void NMTMRow::SetWaitsForTarget(bool waits) {
    // Has an effect only while waiting, and only when the flag actually changes.
    if (iState != kRowWaiting || iWaitsForTarget == waits)
        return;
    iWaitsForTarget = waits;
    pSize = Format(QStringLiteral("%@ - %@"), {Text(waits ? "TMSWaitTarget" : "TMSWait"), TaskOfText()});
    Changed();
}

void NMTMRow::ApplyProgressLook() {
    if (iProgress == nullptr)
        return;
    // A waiting row keeps the share it has: the style draws a busy bar filled from end to end, which beside
    // "0 B of ..." would say the row was done.
    iProgress->setRange(0, 100);
    iProgress->setValue(iPercent);
}

QProgressBar* NMTMRow::Progress() {
    if (iProgress == nullptr) {
        iProgress = iDelegate != nullptr ? iDelegate->CreateProgressCopy() : new LBProgressBar;
        ApplyProgressLook();
    }
    return iProgress.data();
}

NTrace* NMTMRow::Trace() {
    if (!iTrace)
        iTrace = std::make_unique<NTrace>();
    return iTrace.get();
}

void NMTMRow::SetProgress(int percentage, int time, int rate, const QString* timeS, const QString* rateS) {
    if (timeS != nullptr)
        iTimeS = *timeS;
    if (percentage >= 0) {
        // Before the state's change is shown: the bar then already says what the bytes say.
        iPercent = percentage;
        // SetState may refuse this move while the row is stopping; the percentage is kept anyway.
        if (iState != kRowTransferring)
            SetState(kRowTransferring);
        ApplyProgressLook();
    }
    if (!iMoved)
        iCurrentSize = percentage >= 0 ? iSizeVal * static_cast<uint64_t>(percentage) / 100 : 0;
    pSize2 = NBrowser::ConvertSize(iCurrentSize);
    // The text with a remaining time needs both a time text and a known size; otherwise TaskOfText
    // is used.
    pSize =
        timeS != nullptr && iSizeVal > 0 ? Format(Text("TaskOf1"), {pSize2, pSize1, *timeS}) : TaskOfText();
    if (time >= 0)
        iTime = time;
    if (rate >= 0)
        iRate = rate;
    Changed();
}

void NMTMRow::SetMoved(uint64_t done, uint64_t total) {
    iMoved = true;
    // A total of 0 keeps the current size. Done is clamped to the size: total 1000 with done 1200
    // gives 1000. Nothing is refreshed here; the next SetProgress or state change shows it.
    if (total > 0 && total != iSizeVal) {
        iSizeVal = total;
        pSize1 = NBrowser::ConvertSize(total);
    }
    iCurrentSize = iSizeVal > 0 ? std::min(done, iSizeVal) : done;
}

void NMTMRow::SetReady() {
    SetTaskType(kTaskCompact);
    pSize = Format(QStringLiteral("%@ - %@"), {Text("TMSReady"), pSize1});
    Changed();
}

void NMTMRow::SetItemExists(const QString& name, bool isFile) {
    const QString text = Format(Text(isFile ? "MsgFExistErr" : "MsgDExistErr"), {name});
    pName = isFile ? text : Format(QStringLiteral("%@: %@"), {pFileName, text});
    Changed();
}

bool NMTMRow::SetTaskType(int type) {
    if (type == iTaskType)
        return true;
    // The old view's height is passed to RefreshBrowsersFor so the delegate can account for the
    // space it freed; without a view it is 0.
    const int height = iView != nullptr ? iView->height() : 0;
    if (iView != nullptr) {
        // The bar outlives the view it sat in.
        if (iProgress != nullptr && iView->isAncestorOf(iProgress.data())) {
            iProgress->hide();
            iProgress->setParent(nullptr);
        }
        QWidget* old = iView.data();
        iView = nullptr;
        if (iDelegate != nullptr)
            iDelegate->DropView(this, old);
        else
            delete old;
    }
    iTaskType = type;
    // Only the full type gets a view, and only from a delegate; the compact type leaves iView
    // null.
    if (type == kTaskFull && iDelegate != nullptr)
        iView = iDelegate->CreateViewForTask(this);
    if (iDelegate != nullptr)
        iDelegate->RefreshBrowsersFor(this, height);
    return true;
}

void NMTMRow::MTMRowStop() {
    // A waiting row has no running command, so it stops itself without the delegate. An asking row
    // refuses its question instead of stopping.
    if (iState == kRowWaiting)
        SetState(kRowStopped);
    else if (iDelegate != nullptr)
        iDelegate->MTMRowActionHandler(IsAsking(iState) ? kActionRefuse : kActionStop, this);
}

void NMTMRow::MTMRowRefresh() {
    if (iState == kRowWaiting)
        SetState(kRowStopped);
    else if (iDelegate != nullptr)
        iDelegate->MTMRowActionHandler(IsAsking(iState) ? kActionRefuse : kActionRetry, this);
}

void NMTMRow::MTMRowAction(int tag, int controlState) {
    switch (tag) {
    case kTagRefresh:
        MTMRowRefresh();
        return;
    case kTagStop:
        MTMRowStop();
        return;
    case kTagReplaceToggle:
        // An explicit state is stored as given; -1 flips the toggle, from nonzero to 0 or from 0
        // to 1.
        SetGlobalReplaceState(controlState >= 0 ? controlState : (replaceState != 0 ? 0 : 1));
        return;
    case kTagAnswerGoOn:
    case kTagAnswerRefuse:
    case kTagAnswerResume: {
        // Maps each answer tag to its action by subtracting 10, which relies on the answer tags
        // sitting ten above their actions.
        int action = tag - 10;
        if (replaceState != 0) {
            if (action == kActionAnswerGoOn)
                action = kActionAnswerForAll;
            else if (action == kActionAnswerResume)
                action = kActionAnswerResumeAll;
        }
        if (iDelegate != nullptr)
            iDelegate->MTMRowActionHandler(action, this);
        return;
    }
    default:
        return;
    }
}

const FileInfoClass* NMTMRow::ParamEntry(int index) const {
    // HasIndex is checked first, so an index outside the list, or a row without a list, yields
    // null.
    if (!iParam || !iParam->HasIndex(index))
        return nullptr;
    FileInfoClass* entry = nullptr;
    int pos = index;
    return iParam->GetNext(&entry, &pos) ? entry : nullptr;
}

QString NMTMRow::Destination() const {
    const FileInfoClass* first = ParamEntry(0);
    if (first == nullptr || iCommand == 0)
        return QString();
    // An upload's destination is the first entry's name as remote text; a download's is the local
    // path built from that entry's spec.
    if (iKind == kRowUpload)
        return QString::fromUtf8(first->name.Text() != nullptr ? first->name.Text() : "");
    return SpecPath(first);
}

QString NMTMRow::Source() const {
    // Only an upload has a local source, which is the second entry; a row without a command yields
    // an empty string.
    if (iKind != kRowUpload || iCommand == 0)
        return QString();
    return SpecPath(ParamEntry(1));
}
