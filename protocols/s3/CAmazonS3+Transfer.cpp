// Uploads (one PUT per file, streamed from the file) and downloads (one GET from the resume offset to the
// end). The bytes travel through the two data callbacks, which the request layer calls inside RunRequests;
// the local file is read and written with pread and pwrite on one descriptor.
#include "engine/stores/ResumeStore.h"
#include "engine/stores/SegmentsStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"
#include "protocols/s3/CAmazonS3.h"

#include <QDateTime>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The last bytes of a partial file are fetched again on a resume.
constexpr UInt64 kResumeOverlap = 64;
// The entity tag of the object a part holds the beginning of, kept on the part for its resume.
constexpr const char* kPartTagAttribute = "user.kestrow.s3etag";
constexpr unsigned kOpenRetryMicroseconds = 1000000;
constexpr uint32_t kButtonsMoreItems = 7;

int S3ClientPutDataCallback(int bufferSize, char* buffer, void* callbackData) {
    return static_cast<CAmazonS3*>(callbackData)->ReadUploadChunk(bufferSize, buffer);
}

S3Status S3ClientGetDataCallback(int bufferSize, const char* buffer, void* callbackData) {
    return static_cast<CAmazonS3*>(callbackData)->WriteDownloadChunk(bufferSize, buffer);
}

S3Status S3ClientGetPropertiesCallback(const S3ResponseProperties* properties, void* callbackData) {
    const S3Status status = S3ClientPropertiesCallback(properties, callbackData);
    if (status != S3StatusOK || properties == nullptr ||
        (properties->requestId != nullptr && std::strcmp(properties->requestId, S3_TRACE_MARKER) == 0))
        return status;
    return static_cast<CAmazonS3*>(callbackData)->CheckResumedObject(*properties);
}

const S3PutObjectHandler kPutHandler = {{&S3ClientPropertiesCallback, &S3ClientCompleteCallback},
                                        &S3ClientPutDataCallback};
const S3GetObjectHandler kGetHandler = {{&S3ClientGetPropertiesCallback, &S3ClientCompleteCallback},
                                        &S3ClientGetDataCallback};

bool IsDiskFull(OSErr error) {
    return error == dskFulErr || error == dirFulErr;
}

} // namespace

// ---- Uploads ----

bool CAmazonS3::UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool, UInt64,
                           bool, const char* localPath) {
    lastFileArrived = false;
    if (localPath != nullptr) {
        XString path(localPath);
        AddResumeItem(&stores, &path, "", false);
    }
    char name[kServerNameBytes] = {};
    std::snprintf(name, sizeof name, "%s", remoteName != nullptr ? remoteName : "");
    return SendFile(file, displayName, name, 0);
}

bool CAmazonS3::SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName, UInt64) {
    if (displayName != nullptr)
        progressText = CString(displayName);
    SendText(kMsgStatusText, progressText.Get());
    fileBytesDone = 0;
    const std::string localPath = PathJoin(file->parent, file->name);
    struct stat st {};
    forkRef = -1;
    for (int attempt = 0; attempt < 2 && forkRef < 0; ++attempt) {
        if (attempt > 0)
            usleep(kOpenRetryMicroseconds);
        const int fd = open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            forkRef = fd;
        else if (fd >= 0)
            close(fd);
    }
    if (forkRef < 0) {
        questionButtons = kButtonsMoreItems;
        state = kFtpFileReadErr;
        return false;
    }
    fcntl(forkRef, F_SETFL, fcntl(forkRef, F_GETFL) & ~O_NONBLOCK);
    transferSize = static_cast<uint64_t>(st.st_size);
    forkMark = 0;

    std::string fileName = remoteName != nullptr ? remoteName : "";
    NameToKey(&fileName);
    std::string key = CurrentKeyPrefix() + fileName;
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    const std::string bucketName = TextOf(bucket);
    const S3BucketContext context = BucketContext(bucketName);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    lastStatus = S3StatusInternalError;
    S3_put_object(&context, key.c_str(), transferSize, nullptr, requestContext, &kPutHandler, this);
    const bool ok = RunRequests();
    AddRequestHistory(HistoryPath(fileName), kHistoryUpload, started);
    close(forkRef);
    forkRef = -1;
    char line[96];
    std::snprintf(line, sizeof line, "Socket closed. Sent %llu B\r",
                  static_cast<unsigned long long>(fileBytesDone));
    Trace(line, kTraceStatus);
    if (IsStopping())
        return false;
    const bool allSent = fileBytesDone == transferSize;
    if (allSent)
        SendProgress(-1, transferSize, true);
    // Only an object the server stored counts as arrived: a resumed run would skip it otherwise.
    if (!ok)
        return false;
    UpdateLastResumeItem(&stores, 1, transferSize);
    lastFileArrived = true;
    return true;
}

int CAmazonS3::ReadUploadChunk(int wanted, char* buffer) {
    if (IsStopping())
        return -1;
    // A file that grew since its size was announced gives no more than that size: the bytes past it would
    // go out after the request's body, as garbage on the connection.
    const uint64_t left = transferSize > forkMark ? transferSize - forkMark : 0;
    if (left == 0)
        return 0;
    const size_t asked = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), left));
    ssize_t got;
    do {
        got = pread(forkRef, buffer, asked, static_cast<off_t>(forkMark));
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return -1;
    forkMark += static_cast<uint64_t>(got);
    fileBytesDone += static_cast<uint64_t>(got);
    SendProgress(static_cast<int>(got), transferSize, true);
    return static_cast<int>(got);
}

// ---- Downloads ----

bool CAmazonS3::ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                            const char* permText, UInt64 size, bool moreFollow, const UTCDateTime* remoteTime,
                            const char* remoteFolder) {
    receivedLocalPath.clear();
    FSSpec spec;
    FSRef ref;
    bool resume = false;
    bool existed = false;
    const int opened = OpenLocalTarget(localName, localFolder, &spec, &ref, moreFollow, size, remoteTime,
                                       &resume, &existed, false);
    if (opened == 0)
        return true;
    if (opened < 0) {
        questionButtons = kButtonsMoreItems;
        if (state == kFtpNoErr)
            state = kFtpFileWriteErr;
        return false;
    }
    auto removeNewFile = [&] {
        if (!existed && !ref.path.empty())
            unlink(ref.path.c_str());
    };
    UInt64 hadSize = 0;
    struct stat before {};
    if (resume && stat(ref.path.c_str(), &before) == 0)
        hadSize = static_cast<UInt64>(before.st_size);
    // A part longer than the object cannot be a beginning of it: the object is fetched whole.
    UInt64 offset = resume && hadSize > kResumeOverlap && hadSize <= size ? hadSize - kResumeOverlap : 0;
    resumeWrittenAt = static_cast<int64_t>(before.st_mtim.tv_sec);
    partTag.clear();
    answerTag.clear();
    if (offset > 0) {
        char tag[256];
        const ssize_t length = getxattr(ref.path.c_str(), kPartTagAttribute, tag, sizeof tag);
        if (length > 0)
            partTag.assign(tag, static_cast<size_t>(length));
    }
    AddResumeItemForLocalFile(&stores, &ref, false);

    FSIORefNum fork = -1;
    if (FSOpenDataFork(&ref, fsRdWrPerm, &fork) != noErr) {
        questionButtons = kButtonsMoreItems;
        state = kFtpFileWriteErr;
        return false;
    }
    forkRef = fork;
    UInt64 keptSize = 0;
    FSGetForkSize(fork, &keptSize);
    // The whole object's room is asked for before anything is written, so a full disk shows at once; the
    // file keeps its size, for a file at the remote size would read as complete after a crash.
    if (IsDiskFull(FSReserveForkSpace(fork, size))) {
        const CString shown = TargetDisplayName(localName, spec);
        questionButtons = kQuestionButtonsOneItem;
        state = kFtpDiskFullErr;
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown.Get()));
        rememberedAnswers[kFtpDiskFullErr] = static_cast<uint32_t>(answer);
        if (answer == kAnswerStop || answer == kAnswerSkip) {
            FSCloseFork(fork);
            forkRef = -1;
            removeNewFile();
            if (answer == kAnswerSkip) {
                AccountTransferredBytes(size);
                state = kFtpNoErr;
            }
            return answer == kAnswerSkip;
        }
        state = kFtpNoErr;
    }
    UInt64 grown = keptSize;
    FSGetForkSize(fork, &grown);
    if (grown != keptSize)
        FSSetForkSize(fork, keptSize);

    CFStringRef remoteText = CFStringCreateWithCString(nullptr, remoteName, ServerTextEncoding());
    progressText = remoteText != nullptr ? CString(remoteText) : CString(remoteName);
    if (remoteText != nullptr)
        CFRelease(remoteText);
    SendText(kMsgStatusText, progressText.Get());

    std::string bucketName, key;
    SplitPath(remoteName, &bucketName, &key);
    if (!key.empty())
        key.pop_back();
    transferSize = size;
    forkMark = offset;
    fileBytesDone = offset;
    AccountTransferredBytes(offset);

    const S3BucketContext context = BucketContext(bucketName);
    lastStatus = S3StatusInternalError;
    resumeFrom = offset;
    resumeRefused = false;
    S3_get_object(&context, key.c_str(), nullptr, offset, 0, requestContext, &kGetHandler, this);
    bool ok = RunRequests();
    const bool pastTheEnd = !ok && offset > 0 && lastStatus == S3StatusErrorInvalidRange;
    if ((resumeRefused || pastTheEnd) && !IsStopping()) {
        // The object is no longer the one the part began: it is fetched again from its first byte.
        Trace("The object changed since the part was written: fetched from the start\r", kTraceStatus);
        doneBytes -= static_cast<double>(offset);
        offset = 0;
        resumeFrom = 0;
        resumeRefused = false;
        forkMark = 0;
        fileBytesDone = 0;
        state = kFtpNoErr;
        reply.Clear();
        lastStatus = S3StatusInternalError;
        S3_get_object(&context, key.c_str(), nullptr, 0, 0, requestContext, &kGetHandler, this);
        ok = RunRequests();
    }
    // A request that failed before its first byte leaves a file that was there as it was: cutting it would
    // lose the user's bytes for nothing that replaced them.
    const bool untouched = !ok && existed && forkMark == offset;
    // A shorter object or a cut transfer leaves no stale bytes behind what arrived.
    if (!untouched)
        FSSetForkSize(fork, forkMark);

    const bool complete = fileBytesDone == size;
    const bool stopping = IsStopping();
    if (!complete && !untouched) {
        // What arrived stays for a resume, marked and recorded; S3 has no account, the record's own is kept.
        RecordPartForResume(spec, ref, remoteName, remoteFolder, size, nullptr);
        if (!answerTag.empty())
            setxattr(ref.path.c_str(), kPartTagAttribute, answerTag.data(), answerTag.size(), 0);
    }
    const bool notify = preCalculated || keepResumeState || syncTransfer;
    if (ok && !stopping && complete)
        SendProgress(-1, size, notify);
    if (state != kFtpNoErr) {
        if (complete)
            UpdateLastResumeItem(&stores, 1, 0);
    } else if (!stopping && ok) {
        if (resume) {
            sqlite3* segmentsDb = GetSegmentsDB(&stores, true);
            if (segmentsDb != nullptr)
                DeleteSegmentsEntryForFile(segmentsDb, &ref);
        }
        SetLocalFileAttributes(&ref, fork, permText, false);
        const OSType blank = OSTypeFromText("    ");
        FSSetTypeCreator(&ref, blank, blank);
        removexattr(ref.path.c_str(), kPartTagAttribute);
    }
    FSCloseFork(fork);
    forkRef = -1;
    if (ok) {
        PreserveLocalFileDate(&spec, remoteTime);
        if (complete && patternList2 != nullptr && NameMatchesPatterns(patternList2, remoteName))
            QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(ref.path)});
        if (complete)
            receivedLocalPath = ref.path;
    }
    char line[96];
    std::snprintf(line, sizeof line, "Received %llu B\r", static_cast<unsigned long long>(fileBytesDone));
    Trace(line, kTraceStatus);
    return ok;
}

S3Status CAmazonS3::CheckResumedObject(const S3ResponseProperties& properties) {
    answerTag = properties.eTag != nullptr ? properties.eTag : "";
    if (resumeFrom == 0)
        return S3StatusOK;
    // A part whose object's tag is known must come from an object of that tag. Else the part on disk was
    // written after the version it holds was stored: a later version, or one of another length, is a
    // different object. Either way the bytes of another object must not follow the part's.
    const bool otherTag = !partTag.empty() && !answerTag.empty() && partTag != answerTag;
    const bool later =
        partTag.empty() && properties.lastModified >= 0 && properties.lastModified > resumeWrittenAt;
    const bool otherLength = resumeFrom + properties.contentLength != transferSize;
    if (!otherTag && !later && !otherLength)
        return S3StatusOK;
    resumeRefused = true;
    return S3StatusAbortedByCallback;
}

S3Status CAmazonS3::WriteDownloadChunk(int count, const char* buffer) {
    if (IsStopping())
        return S3StatusAbortedByCallback;
    size_t written = 0;
    int error = 0;
    while (written < static_cast<size_t>(count)) {
        const ssize_t n = pwrite(forkRef, buffer + written, static_cast<size_t>(count) - written,
                                 static_cast<off_t>(forkMark + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    forkMark += written;
    fileBytesDone += written;
    if (error == 0) {
        SendProgress(count, transferSize, true);
        return S3StatusOK;
    }
    questionButtons = 1;
    if (error == ENOSPC || error == EDQUOT) {
        state = kFtpDiskFullErr;
    } else {
        questionButtons = kButtonsMoreItems;
        state = kFtpFileWriteErr;
    }
    return S3StatusAbortedByCallback;
}
