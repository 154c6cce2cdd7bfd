/*
 * Runs the network half of an upgrade check as one chain of steps on the same object: step 1
 * fetches "update.ver" into a temporary file, step 2 the news into another, and step 3 the archive
 * into "NAME.part" followed by its ".sig". Each transfer goes through StartDownload and
 * DownloadURL, and its reply feeds Response, Data and Finished. A finished or failed transfer
 * always ends in AnalizeDownloadedFiles, which chooses the next step, shows a window or ends the
 * check with Release. The iDownloadStep, iSignatureStep, iError, iDone and iErrorReported flags
 * are the state shared by these handlers, and iConnection is null whenever no transfer runs.
 */
#include "app/NUpgradeDownloader.h"

#include "app/upgrade/UpgradeInstall.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/strings/StringTable.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

#ifndef KESTROW_UPDATE_URL
#define KESTROW_UPDATE_URL ""
#endif

namespace {

QString gUpdateUrl = QString::fromUtf8(KESTROW_UPDATE_URL);
// Milliseconds a request may stay silent before Qt ends it with a timeout error, which reaches
// Finished as a failure.
int gTransferTimeout = 60000;
// The information file, the news and the signature are small and read whole: a server sending more is
// not believed, and neither the temporary folder nor the news view is filled by it.
constexpr double kMaxTextSize = 4 * 1024 * 1024;

// One manager for every check, created on first use and owned by the application object. The
// redirect policy follows redirects but refuses a switch from https to http.
QNetworkAccessManager& Network() {
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager(QCoreApplication::instance());
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return *manager;
}

// The update location as a folder: with its closing "/".
QUrl Folder() {
    QString text = NUpgradeDownloader::UpdateURL();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text);
}

QUrl InFolder(const QUrl& folder, const QString& name) {
    return folder.resolved(QUrl::fromEncoded(QUrl::toPercentEncoding(name)));
}

// A single static object answers both the launch's link and the menu's command link. Perform
// ignores its argument and always starts a manual check.
class UpgradeLinks : public NUpgradeLink, public NCommandLink {
public:
    void CheckForUpgrade() override { NUpgradeDownloader::CheckForUpgrade(); }
    void Perform(int) override { NUpgradeDownloader::CheckForUpgradeWithProgress(); }
};

UpgradeLinks& Links() {
    static UpgradeLinks links;
    return links;
}

// Closing the details window ends the check, unless the download took its place.
class CloseWatch : public QObject {
public:
    // Parented to the window, so it goes away with it. The filter returns false, so the close
    // itself always goes on.
    CloseWatch(QWidget* window, std::function<void()> closed) : QObject(window), closed(std::move(closed)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && closed)
            closed();
        return false;
    }
    std::function<void()> closed;
};

} // namespace

NUpgradeDownloader::NUpgradeDownloader() {
    // The base constructor has already built the windows, and each may be null, so each hookup is
    // guarded.
    if (iWindow) {
        new CloseWatch(iWindow, [this] { Release(); });
        if (auto* button = iWindow->findChild<QPushButton*>(QStringLiteral("iDownloadBt")))
            connect(button, &QPushButton::clicked, this, [this] { Download(); });
    }
    if (iDownWindow) {
        if (auto* button = iDownWindow->findChild<QPushButton*>(QStringLiteral("iAbortBt")))
            connect(button, &QPushButton::clicked, this, [this] { Abort(); });
        // Closing the download window stops only a running transfer; with none running, it does
        // nothing.
        new CloseWatch(iDownWindow, [this] {
            if (iConnection)
                Abort();
        });
    }
    // Quitting ends the check with the program: a download under way and the check's files go with it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        iQuitting = true;
        if (iConnection) {
            DropConnection();
            iError = true;
        }
        iData.close();
        // The event loop is ending, so a deferred release would never run: the object deletes
        // itself here, and iReleased keeps this from happening twice.
        if (!iReleased) {
            iReleased = true;
            delete this;
        }
    });
}

NUpgradeDownloader::~NUpgradeDownloader() {
    // Detaches any reply still running so none of its signals reach a destroyed object. iPanel is
    // null when the panel already deleted itself.
    DropConnection();
    iData.close();
    delete iPanel;
}

QString NUpgradeDownloader::UpdateURL() { return gUpdateUrl; }
void NUpgradeDownloader::SetUpdateURL(const QString& url) { gUpdateUrl = url; }
void NUpgradeDownloader::SetTransferTimeout(int ms) {
    gTransferTimeout = ms;
}
NUpgradeLink* NUpgradeDownloader::Link() { return &Links(); }
NCommandLink* NUpgradeDownloader::CommandLink() { return &Links(); }

bool NUpgradeDownloader::CheckForUpgrade() {
    // One check at a time: a second would stack its windows on the first and write the same download.
    if (UpdateURL().isEmpty() || !TimeToCheck() || Running())
        return false;
    // When the info request cannot start, the check ends quietly, since no window was shown.
    auto* check = new NUpgradeDownloader;
    if (!check->DownloadUpdateInfo()) {
        check->Release();
        return false;
    }
    return true;
}

bool NUpgradeDownloader::CheckForUpgradeWithProgress() {
    if (UpdateURL().isEmpty())
        return false;
    // BringForward is false for a check that already ended; a fresh check then starts.
    if (Live() != nullptr && Live()->BringForward())
        return true;
    auto* check = new NUpgradeDownloader;
    check->ShowCheckWindow();
    if (!check->DownloadUpdateInfo()) {
        // The user asked: the check that could not start ends with the alert, as a failed one does.
        check->Failed(QStringLiteral("the check could not start"));
        return false;
    }
    return true;
}

// mkstemp creates the file under a unique name; the descriptor is closed and the empty file stays
// for DownloadURL to truncate and fill. An empty result makes that open fail.
QString NUpgradeDownloader::TempFileName() const {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kestrow-upgrade-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return QFile::decodeName(pattern);
}

bool NUpgradeDownloader::DownloadUpdateInfo() {
    setIInfoPath(TempFileName());
    return StartDownload(1, InFolder(Folder(), QStringLiteral("update.ver")).toString());
}

bool NUpgradeDownloader::DownloadUpdateNews() {
    setINewsPath(TempFileName());
    return StartDownload(2, InFolder(Folder(), LoadLocalized(QStringLiteral("Language")) +
                                                   QStringLiteral(".rtf")).toString());
}

bool NUpgradeDownloader::DownloadKESTAt(const QString& folder) {
    iKESTDownloadStarted = true;
    iSignatureStep = false;
    // An empty folder keeps the destination set by an earlier call.
    if (!folder.isEmpty())
        setIDownloadDest(QDir(folder).filePath(iFileName));
    return StartDownload(3, InFolder(Folder().resolved(QUrl(QStringLiteral(".."))), iFileName).toString());
}

// Step 1 is the info file, 2 the news, and 3 the archive or, with iSignatureStep set, its
// signature.
bool NUpgradeDownloader::StartDownload(int step, const QString& url) {
    iDownloadStep = step;
    iError = false;
    iDone = false;
    iNSUrl = QUrl(url);
    return DownloadURL();
}

bool NUpgradeDownloader::DownloadURL() {
    if (!iNSUrl.isValid() || iNSUrl.isEmpty())
        return false;
    iBytesGet = 0;
    iTotalSize = -1;
    iErrorReported = false;
    // Resets all per-transfer state, because one object runs up to four transfers in turn.
    iData.close();
    iSignature.clear();
    // Every step writes as the bytes arrive; the archive into "NAME.part" until it is complete and checked.
    QString destination;
    if (iDownloadStep == 1)
        destination = iInfoPath;
    else if (iDownloadStep == 2)
        destination = iNewsPath;
    else if (!iSignatureStep)
        destination = iDownloadDest.isEmpty() ? QString() : iDownloadDest + QStringLiteral(".part");
    // The signature is kept in memory, so no file is opened for it.
    if (!iSignatureStep) {
        iData.setFileName(destination);
        if (destination.isEmpty() || !iData.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    QNetworkRequest request(iNSUrl);
    // Never served from or saved to a cache, so an older info file or archive is never reused.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(gTransferTimeout);
    iConnection = Network().get(request);
    if (!iConnection)
        return false;
    connect(iConnection, &QNetworkReply::metaDataChanged, this, &NUpgradeDownloader::Response);
    connect(iConnection, &QNetworkReply::readyRead, this, &NUpgradeDownloader::Data);
    connect(iConnection, &QNetworkReply::finished, this, &NUpgradeDownloader::Finished);
    return true;
}

// metaDataChanged can arrive once per redirect hop, so every counter is reset here, not only in
// DownloadURL.
void NUpgradeDownloader::Response() {
    if (!iConnection || iErrorReported)
        return;
    const QVariant status = iConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect is followed; its own headers say nothing of the file.
    if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400)
        return;
    iDone = false;
    iBytesGet = 0;
    const QVariant length = iConnection->header(QNetworkRequest::ContentLengthHeader);
    iTotalSize = length.isValid() ? length.toDouble() : -1;
    // A reply without Content-Length, an HTTP error, or a text reply above 4 MiB is refused before
    // its body is read. Only the archive may be larger.
    if (iTotalSize < 0 || (status.isValid() && status.toInt() >= 400) ||
        ((iDownloadStep != 3 || iSignatureStep) && iTotalSize > kMaxTextSize)) {
        if (status.isValid())
            qWarning("%s (%s)",
                     qPrintable(iConnection->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                     qPrintable(iNSUrl.toString()));
        iErrorReported = iError = iDone = true;
        DropConnection();
        // The analysis is queued rather than called here, so it runs after this reply handler has
        // returned.
        QTimer::singleShot(0, this, [this] { AnalizeDownloadedFiles(); });
        return;
    }
    // A busy bar until the first bytes set a 0–100 range in Data.
    if (iTotalSize > 0 && iDownloadStep == 3 && !iSignatureStep && iProgress != nullptr)
        iProgress->setRange(0, 0);
}

void NUpgradeDownloader::Data() {
    if (!iConnection || iErrorReported)
        return;
    const QByteArray bytes = iConnection->readAll();
    iBytesGet += double(bytes.size());
    if (iSignatureStep) {
        // At most 4096 bytes are kept; the rest is dropped but still counted in iBytesGet.
        if (iSignature.size() < 4096)
            iSignature += bytes.left(4096 - iSignature.size());
        return;
    }
    if (iData.write(bytes) != bytes.size()) {
        Failed(iData.errorString());
        return;
    }
    if (iDownloadStep == 3 && iTotalSize > 0 && iProgress != nullptr) {
        iProgress->setRange(0, 100);
        // For example, 2,500,000 of 10,000,000 bytes shows 25.
        iProgress->setValue(int(iBytesGet / iTotalSize * 100));
    }
}

void NUpgradeDownloader::Finished() {
    if (!iConnection || iErrorReported)
        return;
    // Network errors, including the transfer timeout, are checked first, then the HTTP status; a
    // reply without a status, as from a local file URL, skips the status check.
    if (iConnection->error() != QNetworkReply::NoError) {
        Failed(iConnection->errorString());
        return;
    }
    // A redirect that was not followed (no location) ends with its own body, which is not the file.
    if (const QVariant status = iConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        Failed(iConnection->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return;
    }
    // Reads any bytes still buffered that no readyRead delivered. A write failure there has
    // already reported the error.
    Data();
    if (iErrorReported)
        return;
    DropConnection();
    iDone = true;
    if (!iSignatureStep && !iData.flush())
        iError = true;
    iData.close();
    // An empty body counts as a failure even when the server answered 200.
    if (iBytesGet <= 0)
        iError = true;
    AnalizeDownloadedFiles();
}

void NUpgradeDownloader::Failed(const QString& text) {
    // Only the first failure of a transfer is handled; later signals and calls return early.
    if (iErrorReported)
        return;
    qWarning("%s (%s)", qPrintable(text), qPrintable(iNSUrl.toString()));
    DropConnection();
    iData.close();
    iErrorReported = iError = iDone = true;
    AnalizeDownloadedFiles();
}

void NUpgradeDownloader::DropConnection() {
    if (!iConnection)
        return;
    QNetworkReply* reply = iConnection;
    // The member is cleared before anything else, so any handler entered later sees null and
    // returns.
    iConnection = nullptr;
    // Deleting a reply ends its request; aborting one from its own signal upsets the network code.
    reply->disconnect(this);
    reply->deleteLater();
}

void NUpgradeDownloader::AnalizeDownloadedFiles() {
    // A transfer that has not ended, such as a queued call arriving early, is ignored.
    if (!iDone)
        return;
    if (iDownloadStep == 1) {
        if (iError) {
            // An automatic check fails without a word; one the user asked for must not end in silence.
            if (ManualCheck()) {
                iCheckWindow->close();
                Alert(nullptr, Message(QStringLiteral("UpgradeCheckFailed")));
            }
            Release();
            return;
        }
        UserDefaults& defaults = UserDefaults::Standard();
        // The date of a successful fetch is what TimeToCheck later compares against, even when no
        // new version is offered.
        defaults.SetObject(QStringLiteral("CFUdate"), QDateTime::currentDateTimeUtc());
        defaults.Synchronize();
        if (NewVerAvaible()) {
            // When the news cannot be requested, the details window opens without news.
            if (!DownloadUpdateNews())
                ShowDetails();
            return;
        }
        if (ManualCheck()) {
            iCheckWindow->close();
            Alert(nullptr, Message(QStringLiteral("NoNewVersion")), false);
        }
        Release();
        return;
    }
    if (iDownloadStep == 2) {
        // Missing news does not stop the check: the details window opens either way.
        if (!iError)
            ShowWhatIsNew();
        ShowDetails();
        return;
    }
    // Step 3: the archive, then its signature; only a checked archive takes its name.
    if (!iError && !iSignatureStep) {
        iSignatureStep = true;
        // The signature's URL is the archive's with ".sig" appended.
        if (StartDownload(3, iNSUrl.toString() + QStringLiteral(".sig")))
            return;
        iError = true;
    }
    const QString part = iDownloadDest + QStringLiteral(".part");
    if (!iError) {
        const QString sig = iDownloadDest + QStringLiteral(".sig");
        QFile sigFile(sig);
        if (!sigFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || sigFile.write(iSignature) != iSignature.size())
            iError = true;
        sigFile.close();
        // The signature file is written next to the archive and checked against the ".part" file
        // with the update key before the archive is renamed.
        if (!iError && !UpdateKey().isEmpty() && !upgrade::VerifySignature(part, sig, UpdateKey())) {
            qWarning("Upgrade: %s is not signed with the project's key", qPrintable(iFileName));
            iError = true;
        }
        // Only a complete, verified archive gets its real name; rename replaces a file already
        // under that name.
        if (!iError && std::rename(QFile::encodeName(part).constData(), QFile::encodeName(iDownloadDest).constData()) != 0)
            iError = true;
    }
    if (!iError) {
        if (iDownWindow)
            iDownWindow->close();
        // Release comes 100 ms after the window closes.
        QTimer::singleShot(100, this, [this] { Release(); });
        return;
    }
    const QString text = Message(QStringLiteral("MsgFileCreErr1"));
    // Without a download window there is nowhere to show the error, so the check just ends.
    if (!iDownWindow) {
        Release();
        return;
    }
    CenterFloating(iDownWindow);
    iDownWindow->show();
    auto* sheet = new QMessageBox(QMessageBox::Warning, iAppName, text, QMessageBox::Ok, iDownWindow);
    sheet->setObjectName(QStringLiteral("MsgFileCreErr1"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Dismissing the sheet closes the download window and ends the check.
    connect(sheet, &QMessageBox::finished, this, [this] { CloseWndAndRelease(); });
    sheet->open();
}

bool NUpgradeDownloader::ManualCheck() const {
    // A minimized checking window still counts as a manual check.
    return iCheckWindow && (iCheckWindow->isVisible() || iCheckWindow->isMinimized());
}

QString NUpgradeDownloader::Message(const QString& key) const {
    // "%@" must be replaced first; otherwise its "@" would take the application's name.
    return LoadLocalized(key).replace(QLatin1String("%@"), Folder().host()).replace(QLatin1Char('@'), iAppName);
}

void NUpgradeDownloader::ShowDownWindow() {
    if (iWindow) {
        // The download window takes the details window's place; its closing no longer ends the check.
        for (QObject* child : iWindow->children())
            if (auto* watch = dynamic_cast<CloseWatch*>(child))
                watch->closed = nullptr;
        // The details window is hidden, not closed, so no close event reaches its watcher.
        iWindow->hide();
    }
    if (!iDownWindow)
        return;
    CenterFloating(iDownWindow);
    iDownWindow->show();
    iDownWindow->raise();
    iDownWindow->activateWindow();
}

void NUpgradeDownloader::Download() {
    const QString downloads = QString::fromStdString(UserDownloadsFolder());
    const QFileInfo folder(downloads);
    if (folder.isDir()) {
        // Writability is tested by creating and writing a real file, which is then removed right
        // away.
        QByteArray probe = QFile::encodeName(downloads) + "/.kestrow-probe-XXXXXX";
        const int fd = ::mkstemp(probe.data());
        const bool writable = fd >= 0 && ::write(fd, "x", 1) == 1;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
        }
        if (writable) {
            if (DownloadKESTAt(downloads))
                ShowDownWindow();
            else
                Failed(QStringLiteral("the download could not start"));
            return;
        }
    }
    // The download folder is missing or not writable, so the user picks a folder, starting at
    // home.
    auto* panel = new QFileDialog(iWindow);
    iPanel = panel;
    panel->setObjectName(QStringLiteral("UpgradeSavePanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, LoadLocalized(QStringLiteral("BtnDown")));
    panel->setWindowModality(Qt::WindowModal);
    panel->setDirectory(QDir::homePath());
    panel->selectFile(iFileName);
    // "fileNameEdit" exists only in Qt's own dialog, which is why the native one is turned off.
    // Each edit puts iFileName back, so only the folder can change.
    if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(field, &QLineEdit::textEdited, panel, [this, field](const QString& typed) {
            field->setText(PanelUserEnteredFilename(typed, false));
        });
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        // The chosen folder is used with iFileName, whatever name the field showed.
        if (DownloadKESTAt(panel->directory().absolutePath()))
            ShowDownWindow();
        else
            Failed(QStringLiteral("the download could not start"));
    });
    // The panel deletes itself when it closes, which sets iPanel to null.
    connect(panel, &QFileDialog::finished, panel, &QObject::deleteLater);
    panel->open();
}

QString NUpgradeDownloader::PanelUserEnteredFilename(const QString&, bool) const { return iFileName; }

void NUpgradeDownloader::Abort() {
    // With no transfer running, the button does nothing.
    if (!iConnection)
        return;
    DropConnection();
    // Ends the check directly, with no analysis and no alert.
    iError = true;
    Release();
}

// Runs after the error sheet is dismissed.
void NUpgradeDownloader::CloseWndAndRelease() {
    if (iDownWindow)
        iDownWindow->close();
    Release();
}
