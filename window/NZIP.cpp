// The archive object's life, its channel and port, and what it keeps of the archive it shows.

#include "window/NZIP.h"

#include "document/DocumentConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/threads/LocalMessagePort.h"
#include "platform/cf/CFString.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserDelegate.h"
#include "window/ZipListing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

CZipComm::CZipComm() : CPortComm(kSenderZipProcess) {}

NZIP::NZIP()
    : iBuffer(new char[kZipBufferSize]()), iComm(std::make_unique<CZipComm>()),
      iFC(std::make_unique<CFolderCounter>()), iServer(std::make_unique<CServerInfo>()),
      iListing(std::make_unique<CFileInfoList>()), iAlive(std::make_shared<bool>(true)) {}

NZIP::~NZIP() {
    Cancel();
    // A worker waiting for an answer the document will never give must not hold the join up.
    if (iComm)
        iComm->ClosePipe();
    {
        std::lock_guard<std::mutex> hold(iWorkerLock);
        if (iWorker.joinable())
            iWorker.join();
    }
    ClearPassword();
    InvalidateLocalMessagePort(&iMessagePort);
    if (!iRawListing.empty())
        ::unlink(iRawListing.c_str());
}

void NZIP::InitWithBrowser(NFileBrowser* browser) {
    iFolder = nullptr;
    iBrowser = browser;
    if (iRawListing.empty()) {
        const int fd = MakeTempFile("zip-listing.", &iRawListing);
        if (fd >= 0)
            ::close(fd);
    }
    if (iMessagePort != nullptr)
        return;
    iPortName = NAppHelp::CreateUniqueString(QString::fromLatin1(kPortPrefixArchive));
    CFStringRef name = CFStringCreateWithQString(iPortName);
    iMessagePort = CreateLocalMessagePort(this, name, &NZIP::PortCallout);
    ConnectChannel(name);
    CFRelease(name);
}

void NZIP::ConnectChannel(CFStringRef portName) {
    iComm->ConnectToPort(portName);
    iComm->CreatePipe();
}

CFDataRef NZIP::PortCallout(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info) {
    auto* zip = static_cast<NZIP*>(GetPortOwner(info));
    if (zip == nullptr || zip->iMessagePort == nullptr)
        return nullptr;
    // Without a delegate of its own the object reports to its pane's.
    NFileBrowserDelegate* delegate = zip->iDelegate != nullptr  ? zip->iDelegate
                                     : zip->iBrowser != nullptr ? zip->iBrowser->Delegate()
                                                                : nullptr;
    if (delegate != nullptr)
        delegate->MainThreadResponseHandler(msgid, data, zip->iBrowser);
    return nullptr;
}

void NZIP::SetFile(const QString& path, const FSSpec* spec) {
    if (!path.isEmpty()) {
        const QByteArray bytes = QFile::encodeName(path);
        const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
        // A path that does not fit is not cut short into another one.
        if (bytes.size() < kZipPathSize && folder.size() < kZipPathSize) {
            std::memcpy(iFilePath, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
            std::memcpy(iFileFolder, folder.constData(), static_cast<size_t>(folder.size()) + 1);
        } else {
            iFilePath[0] = 0;
            iFileFolder[0] = 0;
        }
        iFilePathC = path;
        iFolder = nullptr;
    }
    if (spec != nullptr)
        iSpec = *spec;
    iType = ZipType(path.isEmpty() ? QString::fromStdString(iSpec.name) : QFileInfo(path).fileName());
}

const CFileInfoList* NZIP::Listing() const {
    return iListing.get();
}

QString NZIP::Folder() const {
    return iFolder.IsNull() ? QString() : QString::fromUtf8(iFolder.Text());
}

void NZIP::SetServer(const CServerInfo* server, const char* uploadFolder) {
    if (server != nullptr)
        *iServer = *server;
    iUploadFolder = uploadFolder != nullptr ? std::make_unique<XString>(uploadFolder) : nullptr;
}

const char* NZIP::UploadFolder() const {
    return iUploadFolder ? iUploadFolder->Text() : nullptr;
}

void NZIP::SetUploadTarget(NFileBrowser* pane) {
    iUploadTarget = pane;
}

NFileBrowser* NZIP::UploadTarget() const {
    return iUploadTarget.data();
}

QString NZIP::ArchiveName() const {
    return QFileInfo(iFilePathC).fileName();
}

int NZIP::MakeTempFile(const char* prefix, std::string* path) {
    const std::string folder = UserTemporaryFolder();
    if (folder.empty() || path == nullptr)
        return -1;
    std::string name = folder + "/" + prefix + "XXXXXX";
    const int fd = ::mkstemp(name.data()); // mode 0600
    if (fd < 0)
        return -1;
    *path = name;
    return fd;
}

void NZIP::StartWorker(std::function<void()> body) {
    std::lock_guard<std::mutex> hold(iWorkerLock);
    // One job at a time: the one before has sent its message 4 and is ending.
    if (iWorker.joinable())
        iWorker.join();
    // A listing is a job too, also one that no start accepted (it ends an addition or follows the user).
    iBusy = true;
    iCancelled = false;
    iWorker = std::thread([body = std::move(body)] {
        // A tool that ends before it read all of its input must not take the program with it: the write
        // fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        body();
    });
}

void NZIP::PostToMainThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    std::weak_ptr<bool> alive = iAlive;
    QMetaObject::invokeMethod(
        app,
        [alive, fn = std::move(fn)] {
            if (alive.lock())
                fn();
        },
        Qt::QueuedConnection);
}

void NZIP::ResetStatistics(uint64_t total) {
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    iComm->doneBytes = 0;
    iComm->fileDoneBytes = 0;
    iComm->startTime = now;
    iComm->remainStartTime = now;
    iComm->lastProgressTime = now;
    iComm->lastSpeedTime = now;
    iComm->jobTotalBytes = static_cast<double>(total);
}

void NZIP::SendStatus(const QString& text) {
    CFStringRef cf = CFStringCreateWithQString(text);
    iComm->SendText(kMsgStatusText, cf);
    CFRelease(cf);
}

bool NZIP::AcceptJob() {
    bool idle = false;
    return iBusy.compare_exchange_strong(idle, true);
}

void NZIP::Finished() {
    // Free before the end is told: whoever hears it may start the next job at once.
    iBusy = false;
    iComm->SendFinished();
}
