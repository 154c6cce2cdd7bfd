// The archive jobs that make a new archive and delete members from one, and the failures every job collects
// on its way for the one report at its end.

#include "window/NZIP.h"

#include "document/NDocument.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/files/FileOps.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserDelegate.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kDeleteStatusKey = "DelArch";
constexpr const char* kToolStatusKey = "MsgArchToolStatus";
constexpr const char* kToolNotRunKey = "MsgArchToolNotRun";
constexpr const char* kPackImage = "Zpack";
// The compression levels zip takes.
constexpr int kMaxZipLevel = 9;

void CloseBoth(int* fds) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
            ::close(fds[i]);
            fds[i] = -1;
        }
}

} // namespace

// ---- Failures ----

void NZIP::ClearFailures() {
    std::lock_guard<std::mutex> hold(iFailureLock);
    iFailures.clear();
}

void NZIP::AddFailure(const QString& name, const QString& said, int status) {
    if (iCancelled)
        return;
    QString message = said;
    if (message.isEmpty() && status < 0)
        message = NAppHelp::LocalizedText(kToolNotRunKey);
    else if (message.isEmpty())
        message =
            NAppHelp::LocalizedText(kToolStatusKey).replace(QStringLiteral("%@"), QString::number(status));
    std::lock_guard<std::mutex> hold(iFailureLock);
    iFailures.append({name, message});
}

QList<NZIP::Failure> NZIP::TakeFailures() {
    std::lock_guard<std::mutex> hold(iFailureLock);
    return std::exchange(iFailures, {});
}

void NZIP::ShowJobInPane(const char* image) {
    NFileBrowserDelegate* delegate = iDelegate != nullptr  ? iDelegate
                                     : iBrowser != nullptr ? iBrowser->Delegate()
                                                           : nullptr;
    if (auto* document = dynamic_cast<NDocument*>(delegate))
        document->SetProgressForCopy(false, iBrowser);
    if (iBrowser != nullptr && image != nullptr)
        iBrowser->SetTransferIcon(QString::fromLatin1(image));
}

// ---- Creating ----

bool NZIP::Create(const QString& listFile, const QString& folder, int type, const QString& name,
                  const QStringList& params) {
    if (listFile.isEmpty() || name.isEmpty())
        return false;
    if (type != kZipTar && type != kZipTarGz && type != kZipTarGzNew && type != kZipZip && type != kZipTarBz)
        return false;
    if (!AcceptJob())
        return false;
    // The archive is made in a file of a unique name beside its place: an archive of that name stays whole
    // until the new one is done, and the rename stays on one file system. A file, not a folder: saved inside
    // a folder it packs, it is the one thing both tools know as their own archive and leave out.
    const QFileInfo target(name);
    QByteArray build = QFile::encodeName(target.absolutePath()) + "/.pack." +
                       QFile::encodeName(target.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(build.data());
    bool ready = fd >= 0 && ::fchmod(fd, 0666 & ~FSCurrentUmask()) == 0;
    // zip adds to the archive it is given, which must be one: an empty one.
    static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
    if (ready && type == kZipZip)
        ready = ::write(fd, kEmptyZip, sizeof kEmptyZip) == ssize_t(sizeof kEmptyZip);
    const int made = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ready) {
        if (fd >= 0)
            ::unlink(build.constData());
        // Nothing starts, so nothing else says why: the failure is the job's one report.
        const QString why = QString::fromLocal8Bit(std::strerror(made));
        {
            std::lock_guard<std::mutex> hold(iFailureLock);
            iFailures = {{target.fileName(), why}};
        }
        iBusy = false;
        return false;
    }
    // The new archive is not the object's.
    iFilePath[0] = 0;
    iFileFolder[0] = 0;
    iFilePathC.clear();
    iFolder = nullptr;
    iNewArchive = target.absoluteFilePath();
    iBuilt = QFile::decodeName(build);
    iLastAction = kZipActionCreate;
    ClearFailures();
    ShowJobInPane(kPackImage);

    if (type == kZipZip) {
        // The level is one argument with "-qr"; anything but a level zip knows would be read as options.
        QString options = QStringLiteral("-qr");
        const QString level = params.value(0);
        bool isNumber = false;
        const int value = level.toInt(&isNumber);
        if (isNumber && level.size() == 1 && value >= 0 && value <= kMaxZipLevel)
            options += level;
        QStringList args{QStringLiteral("zip"), options};
        const QString password = params.value(1);
        if (!password.isEmpty()) {
            // Typed at zip's own prompts; never an argument, which every local user can read.
            args << QStringLiteral("-e");
            iPassword = password.toStdString();
        }
        // "-y": a link is packed as the link, as tar packs it; followed, a link to the folder above would
        // never end and one to a folder outside would pack that folder. "--": a listed name that starts like
        // an option is a name.
        args << QStringLiteral("-y") << iBuilt << QStringLiteral("--") << listFile << folder;
        StartWorker([this, args] { Append2(args); });
        return true;
    }
    QStringList args{QStringLiteral("tar"), folder};
    // "-j" is "--bzip2" in one argument, which leaves room for the exclusion.
    if (type == kZipTarBz)
        args << QStringLiteral("-jcvf");
    else if (type == kZipTar)
        args << QStringLiteral("-cvf");
    else
        args << QStringLiteral("-zcvf");
    // tar knows its archive as its own only when it writes it itself, not through a compressor: the build
    // file is left out by its name, unique as mkstemp made it, read literally. Each line of the list is a
    // name, also one that starts with "-".
    args << iBuilt << QStringLiteral("--no-wildcards")
         << QStringLiteral("--exclude=") + QFileInfo(iBuilt).fileName()
         << QStringLiteral("--verbatim-files-from") << QStringLiteral("-T") << listFile;
    StartWorker([this, args] { Append(args); });
    return true;
}

// ---- Deleting ----

bool NZIP::DeleteFile(const QString& listFile) {
    if (listFile.isEmpty() || iFilePath[0] == 0 || iType == kZipOther || !AcceptJob())
        return false;
    ClearFailures();
    ShowJobInPane(nullptr);
    if (iType == kZipZip) {
        const QStringList args{QStringLiteral("zip"), QStringLiteral("-d"), iFilePathC, listFile};
        StartWorker([this, args] { Delete2(args); });
        return true;
    }
    QStringList args{QStringLiteral("tar"), QStringLiteral("--delete")};
    // tar refuses to change a compressed archive; asked all the same, it says so, which the job reports.
    if (iType == kZipTarGz || iType == kZipTarGzNew)
        args << QStringLiteral("-z");
    else if (iType == kZipTarBz)
        args << QStringLiteral("--bzip2");
    args << QStringLiteral("--verbatim-files-from") << QStringLiteral("-T") << listFile;
    StartWorker([this, args] { Delete(args); });
    return true;
}

void NZIP::Delete2(QStringList args) {
    constexpr int kMember = 3;
    const QString listPath = args[kMember];
    // "--": a member that starts like an option is a member.
    args.insert(kMember, QStringLiteral("--"));
    // Each member goes to zip as the list's bytes.
    QByteArrayList run = ToolArguments(args);
    ResetStatistics(0);
    EachListedLine(listPath, [&](const char* line) {
        // zip -d reads its member as a pattern: the name's own wildcards are taken literally, and a folder
        // goes with what lies in it.
        run[kMember + 1] = ZipMemberPattern(line);
        SendStatus(NAppHelp::LocalizedText(kDeleteStatusKey));
        ExecuteTask(run);
        if (iChildStatus != 0)
            AddFailure(QString::fromUtf8(line), ToolMessage(QByteArray(iBuffer.get())), iChildStatus);
    });
    PostToMainThread([this] { GetListing(); });
}

void NZIP::Delete(QStringList args) {
    const QString listPath = args.last();
    // The members as the archive holds them (the listing's escapes read), one a line, read verbatim.
    const std::string names = VerbatimNameList(listPath);
    args.last() = QString::fromStdString(names);
    const std::string archive = iFilePath;
    const std::string folder = iFileFolder;
    std::string fresh = folder + "/tar.XXXXXX";
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    const int freshFd = names.empty() ? -1 : ::mkstemp(fresh.data()); // mode 0600
    FILE* target = freshFd >= 0 ? ::fdopen(freshFd, "w") : nullptr;
    CToolSaid said;
    struct stat before {};
    bool replaced = false;
    ResetStatistics(0);
    if (target != nullptr && said.Ends() != nullptr && ::stat(archive.c_str(), &before) == 0 &&
        ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
        StartZipProcess(args, out, in, said.Ends())) {
        ResetStatistics(static_cast<uint64_t>(before.st_size));
        SendStatus(NAppHelp::LocalizedText(kDeleteStatusKey));
        const bool pumped = PumpArchive(in[1], out[0], target);
        in[1] = -1; // the pump closed it
        const int status = ReapChild();
        // The new archive takes the old one's place only whole: the tool ended well and every byte of it
        // is on the disk.
        const bool written = std::fflush(target) == 0 && ::fsync(freshFd) == 0;
        if (status == 0 && pumped && written && !iCancelled) {
            ::fchmod(freshFd, before.st_mode & 07777);
            replaced = ::rename(fresh.c_str(), archive.c_str()) == 0;
            if (replaced)
                QFile::remove(listPath);
        }
        if (!replaced) {
            QString message = ToolMessage(said.Text());
            if (message.isEmpty() && (!pumped || !written))
                message = QString::fromLocal8Bit(std::strerror(errno));
            AddFailure(ArchiveName(), message, status);
        }
    } else if (!iCancelled) {
        AddFailure(ArchiveName(), QString::fromLocal8Bit(std::strerror(errno)), -1);
    }
    if (target != nullptr)
        std::fclose(target);
    else if (freshFd >= 0)
        ::close(freshFd);
    if (!replaced && freshFd >= 0)
        ::unlink(fresh.c_str());
    CloseBoth(in);
    CloseBoth(out);
    if (!names.empty())
        ::unlink(names.c_str());
    PostToMainThread([this] { GetListing(); });
}
