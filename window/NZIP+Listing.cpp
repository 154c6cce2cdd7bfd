// The archive object's listings: one folder of the archive at a time, read from zipinfo or tar on the
// object's worker thread and parsed into the pane's file list.

#include "window/NZIP.h"

#include "foundation/files/CFileInfoList.h"
#include "platform/cf/CFString.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/ZipListing.h"

#include <QLabel>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// The listing tools write each column with a write call of its own, to a pipe unbuffered. A reader woken
// for every one of them costs more than the tool itself: the pipe is made large, and after a small piece the
// reader lets output gather for a moment, so that it takes the output in large pieces.
constexpr int kListingPipeBytes = 1 << 20;
constexpr int kListingBufferBytes = 64 * 1024;
constexpr int kListingSmallRead = 16 * 1024;
constexpr useconds_t kListingGatherMicroseconds = 1000;

constexpr const char* kListingStatusKey = "ListArch";
constexpr const char* kListingImage = "Zlist";

void CloseIfOpen(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

// Keeps the last kToolTextBytes of what a tool wrote: its complaint comes at the end.
constexpr size_t kToolTextBytes = 4096;

void KeepTail(const char* data, size_t length, std::string* kept) {
    kept->append(data, length);
    if (kept->size() > 2 * kToolTextBytes)
        kept->erase(0, kept->size() - kToolTextBytes);
}

// Reads what is there into *kept; false at the end of the output or on an error.
bool KeepTail(int fd, std::string* kept) {
    char piece[kToolTextBytes];
    ssize_t n;
    do
        n = ::read(fd, piece, sizeof piece);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return true;
    if (n <= 0)
        return false;
    KeepTail(piece, static_cast<size_t>(n), kept);
    return true;
}

} // namespace

int NZIP::ZipType(const QString& name) {
    return ::ZipType(name);
}

QStringList NZIP::ZipExtensionsArray() {
    return ::ZipExtensionsArray();
}

QString NZIP::ConvertName(const char* bytes) {
    return ::ConvertName(bytes);
}

int NZIP::MonthStringToNumber(const char* text) {
    return ::MonthStringToNumber(text);
}

bool NZIP::OnlyDigits(const char* text) {
    return ::OnlyDigits(text);
}

void* NZIP::GetListingForFolder(const char* folder, const QString& select) {
    const bool marked = select == QLatin1String(kZipLocationMarker);
    if (iLastAction.load() != kZipActionRelist)
        iLastAction = marked ? kZipActionListSelected : kZipActionList;
    iSelect = marked ? QString() : select;

    QByteArray inner = folder != nullptr ? QByteArray(folder) : QByteArray();
    const QStringList args = ZipListingCommand(iType, iFilePathC, inner);
    if (inner.isEmpty()) {
        iCFolder = ArchiveName();
        iFolder = nullptr;
    } else {
        while (inner.endsWith('/'))
            inner.chop(1);
        iCFolder = ListedMember(inner.mid(inner.lastIndexOf('/') + 1).constData());
        iFolder = (inner + '/').constData();
    }

    ShowJobInPane(kListingImage);
    if (iBrowser != nullptr && iBrowser->iStatus != nullptr)
        iBrowser->iStatus->setText(LoadLocalized(QString::fromLatin1(kListingStatusKey)));

    // The worker takes its own copies: the next listing may change the fields while this one ends.
    std::string shown = iFolder.IsNull() ? std::string() : std::string(iFolder.Text());
    StartWorker([this, args, shown = std::move(shown), kind = iType, spec = iSpec] {
        ListFolder(args, shown, kind, spec);
    });
    return nullptr;
}

void NZIP::GetListing() {
    iLastAction = kZipActionRelist;
    QString select;
    if (iBrowser != nullptr) {
        if (const FileInfoClass* entry = iBrowser->GetFileSelAfterRemoving())
            select = CFStringGetQString(entry->cname.Get());
        iBrowser->ClearTimeStrings();
    }
    const XString folder = iFolder;
    GetListingForFolder(folder.Text(), select);
}

void NZIP::GetListing(const QStringList& args) {
    ListFolder(args, iFolder.IsNull() ? std::string() : std::string(iFolder.Text()), iType, iSpec);
}

void NZIP::ListFolder(const QStringList& args, const std::string& folder, int kind, const FSSpec& spec) {
    iListing->DeleteAll();
    iFC->Clear();
    iListFailed = true;
    iListError.clear();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
            CloseIfOpen(fd);
        Finished();
        return;
    }
    // Best effort: a smaller pipe only means more wake-ups.
    (void)::fcntl(out[1], F_SETPIPE_SZ, kListingPipeBytes);
    if (!StartZipProcess(args, out, nullptr, err)) {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
            CloseIfOpen(fd);
        Finished();
        return;
    }
    CloseIfOpen(&out[1]);
    CloseIfOpen(&err[1]);

    iParser =
        std::make_unique<CZipListingParser>(kind, folder.empty() ? nullptr : folder.c_str(), iListing.get(),
                                            iFC.get(), static_cast<int64_t>(time(nullptr)));
    // Without a file spec of the archive the top level's ".." names no folder to go up to.
    iParser->AddParentEntry(spec.name.empty() ? nullptr : &spec);
    // The raw output is kept for the user to read; the file was made the program's own (mode 0600) with the
    // object, and a listing without it goes on all the same.
    FILE* raw = nullptr;
    if (!iRawListing.empty()) {
        const int fd =
            ::open(iRawListing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        raw = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (raw == nullptr && fd >= 0)
            ::close(fd);
    }

    // What the tool says of an archive it cannot read: tar on its error output, zipinfo among its listing.
    std::string said, outputTail;
    std::vector<char> buffer(kListingBufferBytes);
    int carried = 0;
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd ready[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (err[0] >= 0 && ready[1].revents != 0 && !KeepTail(err[0], &said))
            CloseIfOpen(&err[0]);
        if (out[0] < 0 || ready[0].revents == 0)
            continue;
        const ssize_t n =
            ::read(out[0], buffer.data() + carried, static_cast<size_t>(kListingBufferBytes - 1 - carried));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            CloseIfOpen(&out[0]);
            continue;
        }
        if (raw != nullptr)
            std::fwrite(buffer.data() + carried, 1, static_cast<size_t>(n), raw);
        KeepTail(buffer.data() + carried, static_cast<size_t>(n), &outputTail);
        carried =
            iParser->ParseListingFrom(buffer.data(), carried + static_cast<int>(n), kListingBufferBytes);
        if (n < kListingSmallRead)
            ::usleep(kListingGatherMicroseconds);
    }
    CloseIfOpen(&out[0]);
    CloseIfOpen(&err[0]);
    iParser->Finish(buffer.data(), carried);
    iLastListError = iParser->LastError();
    iParser.reset();
    if (raw != nullptr)
        std::fclose(raw);
    const int status = ReapChild();
    // zipinfo's 1 is a warning (an archive without members gives it); a stopped tool (no exit status) says
    // nothing to show.
    iListFailed = status < 0 || status > (kind == kZipZip ? 1 : 0);
    if (iListFailed) {
        iListing->DeleteAll();
        iFC->Clear();
        if (status >= 0)
            iListError = ToolMessage(QByteArray::fromStdString(said.empty() ? outputTail : said));
    }
    Finished();
}

CZipListingParser* NZIP::Parser() {
    if (!iParser)
        iParser = std::make_unique<CZipListingParser>(iType, iFolder.Text(), iListing.get(), iFC.get(),
                                                      static_cast<int64_t>(time(nullptr)));
    return iParser.get();
}

int NZIP::ParseListingFrom(char* text) {
    const int length = static_cast<int>(std::strlen(text));
    return Parser()->ParseListingFrom(text, length, std::max(length + 1, kZipBufferSize));
}

int NZIP::DecodeLine(const char* line) {
    std::string copy = line != nullptr ? line : "";
    CZipListingParser* parser = Parser();
    parser->DecodeLine(copy.data());
    iLastListError = parser->LastError();
    return iLastListError;
}

bool NZIP::ReadDate(const char** cursor, int date[6]) {
    if (cursor == nullptr || *cursor == nullptr)
        return false;
    std::string copy = *cursor;
    char* at = copy.data();
    if (!::ReadDate(iType, &at, static_cast<int64_t>(time(nullptr)), date))
        return false;
    *cursor += at != nullptr ? at - copy.data() : static_cast<std::ptrdiff_t>(copy.size());
    return true;
}
