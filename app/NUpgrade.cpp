/*
 * Drives the update flow in a set of floating dialogs: a busy check panel, a details panel
 * comparing the running and offered versions, a download panel, an Install/Later question and an
 * installing panel. NewVerAvaible reads the downloaded info file into iVersion and iFileName, and
 * ShowDetails then shows the comparison. EndOfCheck ends every path: it cleans up or installs the
 * download, deletes all five dialogs, clears the live instance and, only after a successful
 * install, restarts. Release only marks the object and schedules its deletion; the destructor then
 * runs EndOfCheck. The key, the install root and three hooks are process-wide so that tests can
 * replace them.
 */
#include "app/NUpgrade.h"

#include "app/upgrade/RtfText.h"
#include "app/upgrade/UpgradeInstall.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"

#include "ui_UpgradeCheck.h"
#include "ui_UpgradeDetails.h"
#include "ui_UpgradeDownload.h"
#include "ui_UpgradeFinal.h"
#include "ui_UpgradeInstall.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QWindow>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#ifndef KESTROW_UPDATE_KEY_PEM
// Without the macro the key is empty, and EndOfCheck then reveals a finished download instead of
// offering to install it.
#define KESTROW_UPDATE_KEY_PEM ""
#endif

namespace {

// The one instance the constructor registers; EndOfCheck clears it only if it still points at that
// instance.
NUpgrade* gLive = nullptr;
// The build carries the PEM text with "|" for its line ends.
QByteArray gKey = QByteArray(KESTROW_UPDATE_KEY_PEM).replace('|', '\n');
QString gInstallRoot;

// Compared against QDateTime::secsTo in TimeToCheck, so the interval is counted in seconds.
constexpr qint64 kCheckInterval = 518400;

QString LevelVersion() {
    return NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleLevelVersion")).toString();
}

bool ThreeDigits(const QString& text) {
    return text.size() >= 3 && text.at(0).isDigit() && text.at(1).isDigit() && text.at(2).isDigit();
}

// A file name from the server names one file in the chosen folder, nothing else.
bool SoundFileName(const QString& name) {
    // Rejects names that could leave the folder: empty, ".", any "..", including inside a name
    // such as "a..b", and any "/"; the loop then rejects control characters and DEL.
    if (name.isEmpty() || name == QLatin1String(".") || name.contains(QLatin1String("..")) ||
        name.contains(QLatin1Char('/')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

void UpdateTitleForView(QWidget* root, int tag, const QString& name) {
    QWidget* view = root == nullptr ? nullptr : ViewWithTag(root, tag);
    // Only a label with text is changed, and every "%@" in it becomes the name; a missing tag, or
    // a widget that is not a label, is left as it is.
    if (auto* label = qobject_cast<QLabel*>(view); label != nullptr && !label->text().isEmpty())
        label->setText(label->text().replace(QLatin1String("%@"), name));
}

// The dialog has no parent and owns the widgets set up in it; the Ui struct can be a local because
// callers keep only widget pointers, and EndOfCheck deletes the dialog.
template <class Ui> QDialog* Load(Ui& ui) {
    auto* window = new QDialog;
    ui.setupUi(window);
    LocalizeWidgets(window);
    return window;
}

} // namespace

NUpgrade::NUpgrade() {
    iAppName = NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleName")).toString();
    // The Ui structs die with the constructor; their widgets live on inside the dialogs.
    Ui::UpgradeDetails details;
    iWindow = Load(details);
    iMyVer = details.iMyVer;
    iNewVer = details.iNewVer;
    iNew = details.iNew;
    connect(details.iCancelBt, &QPushButton::clicked, this, [this] { Cancel(); });
    Ui::UpgradeDownload download;
    iDownWindow = Load(download);
    iProgress = download.iProgress;
    Ui::UpgradeCheck check;
    iCheckWindow = Load(check);
    iCheckProgress = check.iCheckProgress;
    Ui::UpgradeInstall install;
    iInstallWindow = Load(install);
    connect(install.iInstallBt, &QPushButton::clicked, this, [this] { Install(1); });
    connect(install.iLaterBt, &QPushButton::clicked, this, [this] { Install(2); });
    Ui::UpgradeFinal final;
    iFinalWindow = Load(final);
    iFinalProgress = final.iFinalProgress;
    AwakeFromNib();
    // Registered last, so Live only ever sees a fully built instance.
    gLive = this;
}

NUpgrade::~NUpgrade() {
    EndOfCheck();
}

NUpgrade* NUpgrade::Live() { return gLive; }
// Stays false once Release has run, even though Live still returns the object until it is deleted.
bool NUpgrade::Running() { return gLive != nullptr && !gLive->iReleased; }

bool NUpgrade::BringForward() {
    if (iReleased)
        return false;
    // Checked from the latest stage back to the first, so the most advanced visible panel comes to
    // the front; with none visible, the check panel is shown again.
    for (QDialog* window : {iFinalWindow.data(), iInstallWindow.data(), iDownWindow.data(), iWindow.data(),
                            iCheckWindow.data()}) {
        if (window != nullptr && window->isVisible()) {
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    ShowCheckWindow();
    return true;
}

void NUpgrade::ShowCheckWindow() {
    if (!iCheckWindow)
        return;
    CenterFloating(iCheckWindow);
    // A range of 0 to 0 turns the bar into a busy indicator.
    iCheckProgress->setRange(0, 0);
    iCheckWindow->show();
}

void NUpgrade::CenterFloating(QWidget* window) {
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Sized first, so the centring below uses the final width and height.
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

QByteArray NUpgrade::UpdateKey() { return gKey; }
void NUpgrade::SetUpdateKey(const QByteArray& pem) { gKey = pem; }

// An empty override falls back to the root of the running installation.
QString NUpgrade::InstallRoot() { return gInstallRoot.isEmpty() ? upgrade::RunningInstallRoot() : gInstallRoot; }
void NUpgrade::SetInstallRoot(const QString& root) { gInstallRoot = root; }

std::function<bool()>& NUpgrade::SwapHook() {
    static std::function<bool()> hook;
    return hook;
}

std::function<void(const QString&)>& NUpgrade::RevealHook() {
    static std::function<void(const QString&)> hook = [](const QString& path) {
        NSWorkspace::selectFile(QUrl::fromLocalFile(path), QUrl::fromLocalFile(QFileInfo(path).path()));
    };
    return hook;
}

std::function<void(const QString&)>& NUpgrade::RestartHook() {
    static std::function<void(const QString&)> hook = [](const QString& path) {
        if (NMain* main = NMain::Shared())
            main->Restart(path);
    };
    return hook;
}

void NUpgrade::AwakeFromNib() {
    for (QDialog* window : {iWindow.data(), iDownWindow.data(), iCheckWindow.data(), iInstallWindow.data(),
                            iFinalWindow.data()})
        window->setWindowTitle(window->windowTitle().replace(QLatin1String("%@"), iAppName));
    for (int tag : {11, 12, 13})
        UpdateTitleForView(iWindow, tag, iAppName);
    UpdateTitleForView(iDownWindow, 1, iAppName);
    UpdateTitleForView(iCheckWindow, 1, iAppName);
    UpdateTitleForView(iInstallWindow, 10, iAppName);
}

bool NUpgrade::TimeToCheck(const QDateTime& now) {
    // With no NPrefs the preference is not consulted; a missing or invalid "CFUdate" makes a check
    // due at once.
    if (NPrefs* prefs = NPrefs::Shared(); prefs != nullptr && !prefs->CFU())
        return false;
    const QDateTime last = UserDefaults::Standard().ObjectForKey(QStringLiteral("CFUdate")).toDateTime();
    return !last.isValid() || last.secsTo(now) >= kCheckInterval;
}

QString NUpgrade::GetStringVersion(const QString& version) {
    const QString text = version.isEmpty() ? LevelVersion() : version;
    // Only the first three characters count: "123" gives "1.2.3", "120" gives "1.2", and "12"
    // gives an empty string.
    if (text.size() < 3)
        return {};
    if (text.at(2) == QLatin1Char('0'))
        return QStringLiteral("%1.%2").arg(text.at(0)).arg(text.at(1));
    return QStringLiteral("%1.%2.%3").arg(text.at(0)).arg(text.at(1)).arg(text.at(2));
}

QString NUpgrade::GetAttrStringVersion(const QString& format, const QString& version) {
    const QString display = GetStringVersion(version);
    QString text = format.isEmpty() ? display : QString(format).replace(QLatin1String("%@"), display);
    const QString family = QApplication::font().family().toHtmlEscaped();
    QString small;
    // Only a three-part version such as "1.2.3" is five characters long; its last two characters,
    // ".3" when the format is empty, go in the smaller 12pt span.
    if (display.size() >= 4) {
        small = text.right(2);
        text.chop(2);
    }
    QString html = QStringLiteral("<span style=\"font-family:'%1'; font-size:14pt\">%2</span>")
                       .arg(family, text.toHtmlEscaped());
    if (!small.isEmpty())
        html += QStringLiteral("<span style=\"font-family:'%1'; font-size:12pt\">%2</span>")
                    .arg(family, small.toHtmlEscaped());
    return html;
}

bool NUpgrade::NewVerAvaible() {
    QFile file(iInfoPath);
    if (iInfoPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // At most 1023 bytes are read, in the form version, then one or more ":", then the name; for
    // example "124::Kest.zip" gives iVersion "124" and iFileName "Kest.zip".
    const QByteArray buffer = file.read(1023);
    if (buffer.isEmpty())
        return false;
    // Runs of ":" are one separator; the name runs to the end of the text.
    const qsizetype colon = buffer.indexOf(':');
    // Fails when there is no ":" at all or when the text starts with one, since then there is no
    // version.
    if (colon <= 0)
        return false;
    qsizetype nameStart = colon;
    while (nameStart < buffer.size() && buffer.at(nameStart) == ':')
        ++nameStart;
    if (nameStart >= buffer.size())
        return false;
    // The version keeps at most 11 bytes; the name is trimmed and cut to 255 characters before it
    // is checked.
    iVersion = QString::fromUtf8(buffer.left(qMin<qsizetype>(colon, 11)));
    iFileName = QString::fromUtf8(buffer.mid(nameStart)).trimmed().left(255);
    const QString own = LevelVersion();
    if (!ThreeDigits(iVersion) || !ThreeDigits(own) || !SoundFileName(iFileName))
        return false;
    // Only the first three digits are compared as integers: 124 against a running 123 offers the
    // update; an equal version gives false without a warning.
    const int offered = iVersion.left(3).toInt(), running = own.left(3).toInt();
    if (offered < running)
        qWarning("Upgrade: version %s offered, older than %s; not offered", qPrintable(iVersion.left(3)),
                 qPrintable(own.left(3)));
    return offered > running;
}

void NUpgrade::ShowDetails() {
    if (iCheckWindow)
        iCheckWindow->close();
    if (!iWindow)
        return;
    CenterFloating(iWindow);
    iMyVer->setText(GetAttrStringVersion({}, {}));
    iNewVer->setText(GetAttrStringVersion({}, iVersion));
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

void NUpgrade::ShowWhatIsNew() {
    if (iNewsPath.isEmpty() || iNew == nullptr)
        return;
    QFile file(iNewsPath);
    if (file.open(QIODevice::ReadOnly))
        iNew->setHtml(upgrade::RtfToHtml(file.readAll()));
}

bool NUpgrade::AutoInstall(const QString& path, QString* newPath) {
    if (path.isEmpty())
        return false;
    const upgrade::InstallResult result =
        upgrade::InstallArchive(path, InstallRoot(), iVersion, UpdateKey(), SwapHook());
    if (!result.ok) {
        qWarning("Upgrade: not installed: %s", qPrintable(result.why));
        // The installing panel stays above other windows: it would hide the alert's text.
        if (iFinalWindow)
            iFinalWindow->close();
        if (result.notWritable)
            Alert(nullptr, LoadLocalized(QStringLiteral("UpgradeBySystem")).replace(QLatin1Char('@'), iAppName));
        else
            Alert(nullptr,
                  LoadLocalized(QStringLiteral("UpgradeInstallFailed")).replace(QLatin1Char('@'), iAppName));
        return false;
    }
    if (newPath != nullptr)
        *newPath = result.newProgram;
    return true;
}

void NUpgrade::Install(int tag) {
    // Tag 1 is Install and 2 is Later; done ends the exec that EndOfCheck runs on this dialog.
    iInstallNow = tag == 1;
    if (iInstallWindow)
        iInstallWindow->done(tag);
}

void NUpgrade::Cancel() {
    if (iWindow)
        iWindow->close();
    Release();
}

QWidget* NUpgrade::DetailsWindow() const { return iWindow; }
QWidget* NUpgrade::DownloadWindow() const { return iDownWindow; }
QWidget* NUpgrade::CheckWindow() const { return iCheckWindow; }
QWidget* NUpgrade::InstallWindow() const { return iInstallWindow; }
QWidget* NUpgrade::FinalWindow() const { return iFinalWindow; }

void NUpgrade::Release() {
    if (iReleased)
        return;
    iReleased = true;
    // Deletion runs the destructor later, and with it EndOfCheck, so the windows outlive this
    // call.
    deleteLater();
}

void NUpgrade::Reveal(const QString& path) {
    // RevealHook can be set to an empty function; the default one selects the file inside its
    // folder.
    if (!path.isEmpty() && RevealHook())
        RevealHook()(path);
}

void NUpgrade::Alert(QWidget* parent, const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, iAppName, text, QMessageBox::Ok,
                    parent);
    box.exec();
}

void NUpgrade::EndOfCheck() {
    if (iCheckWindow)
        iCheckWindow->close();
    QString newPath;
    bool installed = false;
    // Only a started download is installed or cleaned up; the info and news files below are
    // removed in every case.
    if (iKESTDownloadStarted) {
        if (iError) {
            if (!iDownloadDest.isEmpty()) {
                // After an error only the partial file and the signature are removed, not
                // iDownloadDest itself.
                QFile::remove(iDownloadDest + QStringLiteral(".part"));
                QFile::remove(iDownloadDest + QStringLiteral(".sig"));
            }
        } else if (iQuitting) {
            // A complete, checked download stays where it is for the next start.
        } else if (UpdateKey().isEmpty()) {
            // Nothing can be checked without the project's key: the download is the user's to look at.
            Reveal(iDownloadDest);
        } else if (iInstallWindow) {
            CenterFloating(iInstallWindow);
            // Reset first, so that closing the dialog any way other than Install counts as Later.
            iInstallNow = false;
            iInstallWindow->exec();
            if (iInstallNow) {
                if (iFinalWindow) {
                    CenterFloating(iFinalWindow);
                    iFinalWindow->show();
                    // The installation holds the main thread: the panel is painted before it starts.
                    QElapsedTimer shown;
                    shown.start();
                    // Waits at most 500 ms for the panel to be exposed, handling events for up to
                    // 50 ms per pass.
                    while (shown.elapsed() < 500 && !(iFinalWindow->windowHandle() != nullptr &&
                                                      iFinalWindow->windowHandle()->isExposed()))
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                    iFinalWindow->repaint();
                    QCoreApplication::processEvents();
                }
                // On failure AutoInstall has already closed the installing panel and shown its
                // alert; the download is then revealed.
                installed = AutoInstall(iDownloadDest, &newPath);
                if (iFinalWindow)
                    iFinalWindow->close();
                if (!installed)
                    Reveal(iDownloadDest);
            } else {
                Reveal(iDownloadDest);
            }
        }
    }
    for (const QString& path : {iNewsPath, iInfoPath})
        if (!path.isEmpty())
            QFile::remove(path);
    // Deleting the dialogs also nulls their QPointer members, so a second EndOfCheck call skips
    // them.
    for (QDialog* window : {iWindow.data(), iDownWindow.data(), iCheckWindow.data(), iInstallWindow.data(),
                            iFinalWindow.data()})
        delete window;
    if (gLive == this)
        gLive = nullptr;
    // The restart comes last, after every window is gone and the live instance is cleared.
    if (installed && RestartHook())
        RestartHook()(newPath);
}
