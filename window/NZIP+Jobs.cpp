// The archive jobs that take members out of an archive and add files to it: each starts on the main thread
// and runs the tools on the object's worker thread, which ends with one message 4 (or with the listing it
// starts, which sends it).

#include "window/NZIP.h"

#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NFileBrowser.h"
#include "window/ZipListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A new folder of a unique name: prefix, then six characters of mkdtemp's. Empty when none can be made.
QString MakeWorkFolder(const QString& prefix) {
    QByteArray name = QFile::encodeName(prefix) + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        return {};
    return QFile::decodeName(name);
}

QString LastOf(QString path) {
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void CloseBoth(int* fds) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
            ::close(fds[i]);
            fds[i] = -1;
        }
}

constexpr const char* kPackImage = "Zpack";
constexpr const char* kUnpackImage = "Zunpack";

} // namespace

QByteArray NZIP::ZipMemberPattern(const QByteArray& line) {
    QByteArray out;
    // unzip reads an argument that starts with "-" as an option wherever it stands ("-d" a folder, "-x" the
    // members to leave out), and takes no "--": a pattern of the one character keeps it a member.
    if (line.startsWith('-'))
        out += "[-]";
    for (const char c : line.mid(out.isEmpty() ? 0 : 1)) {
        if (c == '*' || c == '?' || c == '[')
            out += QByteArray("[") + c + ']';
        else if (c == '\\')
            out += "\\\\"; // the tools read a backslash as an escape of their own
        else
            out += c;
    }
    if (line.endsWith('/'))
        out += '*';
    return out;
}

bool NZIP::UnpackFile(const QString& listFile, const QString& destination, int type) {
    if (iFilePath[0] == 0 || !AcceptJob())
        return false;
    // Refused after all: the next job may start.
    struct Release {
        std::atomic<bool>* busy;
        ~Release() {
            if (busy != nullptr)
                *busy = false;
        }
    } release{&iBusy};
    QString dest = destination;
    if (dest.isEmpty()) {
        const std::string temporary = UserTemporaryFolder();
        if (temporary.empty())
            return false;
        dest = MakeWorkFolder(QString::fromStdString(temporary) + QStringLiteral("/unpack."));
        if (dest.isEmpty())
            return false;
    }
    CreateDir(dest);
    // The work folder lies in the destination, so that members are moved into place, never copied. Members
    // taken out one by one pass through a hidden one: the panes of the destination show only what arrives.
    const bool whole = listFile.isEmpty();
    const QString work = MakeWorkFolder(dest + QLatin1Char('/') +
                                        (whole ? ArchiveName() + QLatin1Char('_') : QStringLiteral(".tar.")));
    if (work.isEmpty())
        return false;
    if (whole) {
        // The extracted archive is the user's folder now, not a private one.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(QFile::encodeName(work).constData(), 0777 & ~mask);
    }
    iDestFolder = dest;
    iTmpDest = work;
    iLastAction = type;
    ClearFailures();
    ShowJobInPane(kUnpackImage);
    QStringList args;
    const QString archive = iFilePathC;
    switch (iType) {
    case kZipZip:
        args = whole ? QStringList{QStringLiteral("unzip"), QStringLiteral("-o"), archive,
                                   QStringLiteral("-d"), work}
                     : QStringList{QStringLiteral("unzip"),
                                   QStringLiteral("-o"),
                                   archive,
                                   listFile,
                                   QStringLiteral("-d"),
                                   work};
        break;
    case kZipTarGz:
    case kZipTarGzNew:
        args = {QStringLiteral("tar"), QStringLiteral("-xzvC"), work};
        break;
    case kZipTarBz:
        args = {QStringLiteral("tar"), QStringLiteral("--bzip2"), QStringLiteral("-xvC"), work};
        break;
    case kZipTar:
        args = {QStringLiteral("tar"), QStringLiteral("-xvC"), work};
        break;
    default:
        QDir(work).removeRecursively();
        return false;
    }
    // The names go to tar as the list has them; the run reads them verbatim (see Unpack).
    if (iType != kZipZip && !whole)
        args << QStringLiteral("-T") << listFile;
    if (iType == kZipZip)
        StartWorker([this, args, whole] { whole ? Unpack3(args) : Unpack2(args); });
    else
        StartWorker([this, args] { Unpack(args); });
    release.busy = nullptr;
    return true;
}

std::string NZIP::VerbatimNameList(const QString& listFile) {
    std::string path;
    const int fd = MakeTempFile("zip-names.", &path);
    if (fd < 0)
        return {};
    FILE* target = ::fdopen(fd, "w");
    FILE* source = std::fopen(QFile::encodeName(listFile).constData(), "r");
    bool ok = target != nullptr && source != nullptr;
    std::vector<char> line(kZipBufferSize);
    while (ok && std::fgets(line.data(), kZipBufferSize, source) != nullptr) {
        line[std::strcspn(line.data(), "\n")] = 0;
        if (line[0] == 0)
            continue;
        const QByteArray name = DecodeZipName(line.data());
        ok = std::fwrite(name.constData(), 1, static_cast<size_t>(name.size()), target) ==
                 static_cast<size_t>(name.size()) &&
             std::fputc('\n', target) != EOF;
    }
    if (source != nullptr)
        std::fclose(source);
    if (target != nullptr)
        ok = std::fclose(target) == 0 && ok;
    else
        ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

void NZIP::Unpack(QStringList args) {
    const bool withList = args.size() >= 5;
    if (withList && !CheckFiles(&args, static_cast<int>(args.size()) - 1)) {
        QDir(iTmpDest).removeRecursively();
        Finished();
        return;
    }
    // tar reads a line of its name list that starts with "-" as an option: it gets the members' own bytes,
    // one a line, read verbatim.
    QStringList run = args;
    std::string names;
    if (withList) {
        names = VerbatimNameList(args.last());
        run.insert(run.size() - 2, QStringLiteral("--verbatim-files-from"));
        run.last() = QString::fromStdString(names);
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    CToolSaid said;
    iFailedMembers.clear();
    iAllFailed = true; // until the tool ended well
    ResetStatistics(0);
    CreateDir(iTmpDest);
    if ((!withList || !names.empty()) && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
        StartZipProcess(run, out, in, said.Ends())) {
        PumpArchive(in[1], out[0], nullptr);
        in[1] = -1; // the pump closed it
        const int status = ReapChild();
        iAllFailed = status != 0;
        if (iAllFailed)
            AddFailure(ArchiveName(), ToolMessage(said.Text()), status);
    }
    CloseBoth(in);
    CloseBoth(out);
    if (!names.empty())
        ::unlink(names.c_str());
    if (withList)
        MoveUnpackedFiles(args.last());
    Finished();
    if (withList && iLastAction.load() == kZipActionUnpack)
        QFile::remove(args.last());
}

void NZIP::Unpack2(QStringList args) {
    constexpr int kMember = 3;
    if (!CheckFiles(&args, kMember)) {
        QDir(iTmpDest).removeRecursively();
        Finished();
        return;
    }
    const QString listPath = args[kMember];
    CreateDir(iTmpDest);
    iFailedMembers.clear();
    iAllFailed = false;
    const bool listed = EachListedLine(listPath, [&](const char* line) {
        const QString member = QString::fromUtf8(line);
        uint64_t size = 0;
        if (const FileInfoClass* entry = iListing->LookupName(LastOf(member).toUtf8().constData()))
            size = entry->size;
        QStringList run = args;
        run[kMember] = QString::fromUtf8(ZipMemberPattern(line));
        RunUnzip(run, size, LastOf(member), run[kMember]);
        // unzip's 1 is a warning only; above it (or killed) the member may have arrived in part.
        if (iChildStatus != 0 && iChildStatus != 1) {
            QString failed = ListedMember(line);
            while (failed.endsWith(QLatin1Char('/')))
                failed.chop(1);
            iFailedMembers << failed;
            AddFailure(failed, ToolMessage(QByteArray(iBuffer.get())), iChildStatus);
        }
    });
    if (!listed) {
        QDir(iTmpDest).removeRecursively();
        Finished();
        return;
    }
    MoveUnpackedFiles(listPath);
    Finished();
}

void NZIP::Unpack3(QStringList args) {
    CreateDir(iTmpDest);
    uint64_t size = 0;
    {
        int out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) == 0 &&
            StartZipProcess({QStringLiteral("zipinfo"), QStringLiteral("-h"), iFilePathC}, out, nullptr,
                            nullptr)) {
            SendStatus(NAppHelp::LocalizedText("ExtractArch"));
            CollectErrors(out[0], true);
            ReapChild();
            size = GetArchiveSize(iFilePathC);
        }
        CloseBoth(out);
    }
    if (!iCancelled) {
        RunUnzip(args, size, NAppHelp::LocalizedText("ExtractArch"), QString());
        // unzip's 1 is a warning only.
        if (iChildStatus != 0 && iChildStatus != 1)
            AddFailure(ArchiveName(), ToolMessage(QByteArray(iBuffer.get())), iChildStatus);
    }
    Finished();
}

void NZIP::RunUnzip(QStringList args, uint64_t size, const QString& status, const QString& measured) {
    bool withPassword = false;
    for (int tries = 0;;) {
        int err[2] = {-1, -1};
        ResetStatistics(size);
        if (::pipe2(err, O_CLOEXEC) != 0 || !StartZipProcess(args, nullptr, nullptr, err)) {
            CloseBoth(err);
            // A tool that will not start is not tried without end: once without a password, a few times
            // with one.
            if (!withPassword || ++tries >= kZipPasswordStartTries)
                break;
            continue;
        }
        SendStatus(status);
        uint64_t reported = 0;
        CollectErrors(err[0], true, [&](int) {
            if (size == 0)
                return;
            const uint64_t now = GetCurrentSizeFor(measured, iTmpDest);
            if (now > reported) {
                iComm->SendProgress(static_cast<int>(now - reported), size, false);
                reported = now;
            }
        });
        CloseBoth(err);
        QStringList again;
        if (!NeedPassword(&again, args))
            break;
        withPassword = true;
        tries = 0;
        args = again;
    }
    // The password was for this run (or this member) only.
    ClearPassword();
}

bool NZIP::AppendFile(const QString& listFile, const QString& folder) {
    if (listFile.isEmpty() || iFilePath[0] == 0 || iType == kZipOther || !AcceptJob())
        return false;
    iLastAction = kZipActionList;
    ClearFailures();
    ShowJobInPane(kPackImage);
    const QString archive = iFilePathC;
    if (iType == kZipZip) {
        // Each name of the list takes listFile's place, after "--": a name that starts like an option is a
        // name.
        // Links as links ("-y"), as in a new archive.
        const QStringList args{QStringLiteral("zip"),
                               QStringLiteral("-qr"),
                               QStringLiteral("-y"),
                               archive,
                               QStringLiteral("--"),
                               listFile,
                               folder};
        StartWorker([this, args] { Append2(args); });
        return true;
    }
    const bool gz = iType == kZipTarGz || iType == kZipTarGzNew;
    const QStringList args{QStringLiteral("tar"), folder, QStringLiteral("--append"),
                           // tar would read a line that starts with "-" as an option.
                           QStringLiteral("--verbatim-files-from"), QStringLiteral("-T"), listFile,
                           gz ? QStringLiteral("-zvf") : QStringLiteral("-vf"), archive};
    StartWorker([this, args] { Append(args); });
    return true;
}

void NZIP::Append(QStringList args) {
    // The tool runs in the working folder; the program's own stays where it is for the other threads.
    const QString folder = args.takeAt(1);
    int out[2] = {-1, -1};
    // tar names each file on its output, which is read meanwhile: its errors go to a file.
    CToolSaid said;
    bool made = false;
    ResetStatistics(0);
    if (::pipe2(out, O_CLOEXEC) == 0 && StartZipProcess(args, out, nullptr, said.Ends(), folder)) {
        SendStatus(NAppHelp::LocalizedText("AddArch"));
        ReportNames(out[0]);
        const int status = ReapChild();
        // 1: a file changed while it was read; what was read is in the archive.
        made = status == 0 || status == 1;
        if (!made)
            AddFailure(QFileInfo(JobArchive()).fileName(), ToolMessage(said.Text()), status);
    } else {
        AddFailure(QFileInfo(JobArchive()).fileName(), QString(), -1);
    }
    CloseBoth(out);
    EndAppend(folder, made);
}

void NZIP::Append2(QStringList args) {
    const QString folder = args.takeLast();
    const QString listPath = args.last();
    // Each name goes to zip as the list's bytes: read as text, a name that is no UTF-8 would name another
    // file.
    QByteArrayList run = ToolArguments(args);
    bool made = false;
    bool failed = false;
    EachListedLine(listPath, [&](const char* line) {
        run.last() = line;
        const QString name = QFile::decodeName(line);
        // zip says why it failed on its standard output; its prompts come on the other stream.
        CToolSaid said;
        int err[2] = {-1, -1};
        if (::pipe2(err, O_CLOEXEC) == 0 && StartZipProcess(run, said.Ends(), nullptr, err, folder)) {
            SendStatus(LastOf(name));
            CollectErrors(err[0], true);
            const int status = ReapChild();
            if (status == 0)
                made = true;
            else
                AddFailure(name, ToolMessage(said.Text() + QByteArray(iBuffer.get())), status);
            failed = failed || status != 0;
        } else {
            AddFailure(name, QString(), -1);
            failed = true;
        }
        CloseBoth(err);
    });
    // The password was for this job only.
    ClearPassword();
    // An archive being added to keeps what did go in; a new one takes the place of one of its name only
    // whole, as a tar does.
    EndAppend(folder, iLastAction.load() == kZipActionCreate ? made && !failed : made);
}

bool NZIP::EachListedLine(const QString& listFile, const std::function<void(const char*)>& take) {
    FILE* list = std::fopen(QFile::encodeName(listFile).constData(), "r");
    if (list == nullptr)
        return false;
    // Each line whole, however long: a name read in pieces would name other members.
    char* line = nullptr;
    size_t capacity = 0;
    // A cancelled job starts no further tool.
    while (!iCancelled && ::getline(&line, &capacity, list) >= 0) {
        line[std::strcspn(line, "\n")] = 0;
        if (line[0] != 0)
            take(line);
    }
    std::free(line);
    std::fclose(list);
    return true;
}

QString NZIP::JobArchive() const {
    return iLastAction.load() == kZipActionCreate ? iNewArchive : iFilePathC;
}

void NZIP::EndAppend(const QString& folder, bool made) {
    if (iLastAction.load() == kZipActionCreate) {
        // The new archive replaces one of its name only now that it was made; a failed or stopped one goes.
        const QByteArray built = QFile::encodeName(iBuilt);
        bool placed = false;
        if (made && !iCancelled) {
            placed = ::rename(built.constData(), QFile::encodeName(iNewArchive).constData()) == 0;
            if (!placed)
                AddFailure(QFileInfo(iNewArchive).fileName(), QString::fromLocal8Bit(std::strerror(errno)),
                           -1);
        }
        if (!placed && !built.isEmpty())
            ::unlink(built.constData());
        iBuilt.clear();
        Finished();
        return;
    }
    if (!folder.isEmpty())
        DeleteCPathRecursive(QFile::encodeName(folder).constData());
    // The changed archive is listed again; that listing's end is the job's message 4.
    PostToMainThread([this] { GetListing(); });
}
