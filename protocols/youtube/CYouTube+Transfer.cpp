// Downloads of videos into a local folder and uploads of local videos with the details the user gives them.
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/files/FileRefs.h"
#include "protocols/youtube/CYouTube.h"
#include "protocols/youtube/NGetVideoYT.h"
#include "protocols/youtube/YTBridge.h"
#include "protocols/youtube/YouTubeConstants.h"

#include <QFileInfo>
#include <QVariantList>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Period of the `done` polls for downloads and uploads, in milliseconds. A finished transfer is
// noticed at most about this late.
constexpr int kTransferPollMs = 100;

// This is the deleter of the downloader's unique_ptr. Every return from DownloadVideo hands the
// downloader to YTDownloaderRelease instead of deleting it.
struct DownloaderRelease {
    void operator()(NGetVideoYT* d) const { YTDownloaderRelease(d); }
};

} // namespace

// ---- Downloads ----

bool CYouTube::DownloadItems(bool) {
    // The list's first entry is the destination folder. `position` carries on from it, so the loop
    // below reads only the videos after it.
    FileInfoClass* folderEntry = nullptr;
    int position = 0;
    if (!items || !items->GetNext(&folderEntry, &position) || folderEntry == nullptr ||
        folderEntry->spec == nullptr)
        return false;
    FSRef folderRef;
    // The folder's spec becomes a path. If the conversion fails or the path is not a directory,
    // the call answers false before any counter changes.
    if (FSpMakeFSRef(folderEntry->spec, &folderRef) != noErr)
        return false;
    const QString folder = QString::fromStdString(folderRef.path);
    if (QFileInfo(folder).isDir() == false)
        return false;
    if (state == 3 || state == 4 || state == 14)
        return false;
    // A stop pending before the first video still runs ChangeDir, unless the state is already
    // kFtpAbortErr.
    if (ShouldStop()) {
        if (state != kFtpAbortErr)
            ChangeDir();
        return false;
    }
    // The byte counters and both clocks restart once per batch, so rates cover the whole
    // selection. DownloadVideo resets only the per-file count.
    doneBytes = 0;
    fileDoneBytes = 0;
    startTime = Now();
    remainStartTime = Now();
    const std::string line = "Starting download to \"" + folderRef.path + "\"\r";
    Trace(line.c_str(), kTraceStatus);
    bool result = false;
    FileInfoClass* entry = nullptr;
    while (items->GetNext(&entry, &position)) {
        if (entry == nullptr)
            continue;
        // With the preference on, ".DS_Store" entries are passed over with no question and no
        // history record.
        if (PrefsDSStore() && entry->name == ".DS_Store")
            continue;
        // Each video starts from a clear state, so an earlier item's error never reaches
        // FinishItem. kFtpUserErr after the download ends the batch at once, without FinishItem or
        // ChangeDir.
        state = kFtpNoErr;
        const bool got = DownloadVideo(entry, folder);
        if (state == kFtpUserErr)
            return false;
        // The loop goes on whatever FinishItem answers, so `result` holds only the last item's
        // outcome.
        result = FinishItem(got);
    }
    if (state != kFtpAbortErr)
        ChangeDir();
    // Command parameters are cleared only when that last outcome is true.
    if (result)
        ClearCommandParams();
    return result;
}

bool CYouTube::DownloadVideo(FileInfoClass* entry, const QString& folder) {
    // Clearing `done` before the start makes PollDone wait for this download's MarkDone.
    done = false;
    fileDoneBytes = 0;
    expectedTotal = 0;
    // This object becomes the downloader's delegate, so MarkDone, ReportProgress and
    // SetCurrentItemSize reach the fields reset just above.
    std::unique_ptr<NGetVideoYT, DownloaderRelease> downloader(YTDownloaderCreate(service->Endpoints()));
    YTDownloaderSetDelegate(downloader.get(), this);
    const QString name = QString::fromUtf8(entry->name.Text() != nullptr ? entry->name.Text() : "");
    const QString videoId = Utf8(entry->group);
    const QDateTime started = QDateTime::currentDateTime();

    // An existing file asks once, unless "for all" or "skip all" is remembered under
    // kFtpFileExistErr. The answer is stored so later conflicts can reuse it.
    if (YTDownloaderFileExists(downloader.get(), folder, name)) {
        state = kFtpFileExistErr;
        int answer = static_cast<int>(rememberedAnswers[kFtpFileExistErr]);
        if (answer != kAnswerForAll && answer != kAnswerSkipAll) {
            questionButtons = kQuestionButtonsDefault;
            // The question receives the address of a QVariantList holding the name plus the video
            // extension. The local lives until AskQuestion returns.
            const QVariantList conflict{name + youtube::kVideoFileExtension};
            answer = AskQuestion(reinterpret_cast<uintptr_t>(&conflict));
            rememberedAnswers[kFtpFileExistErr] = static_cast<uint32_t>(answer);
        }
        state = kFtpNoErr;
        // Only "replace" starts a download; any other answer leaves the file and the video alone, so that
        // no wait begins for a download that never started.
        if (answer != kAnswerGoOn && answer != kAnswerForAll)
            return false;
    }
    // kFtpSetSize asks with the whole item list. A stop answer ends this video with the state
    // cleared.
    state = kFtpSetSize;
    if (AskQuestion(reinterpret_cast<uintptr_t>(items.get())) == kAnswerStop && state != kFtpAbortErr) {
        state = kFtpNoErr;
        return false;
    }
    // `currentItem` points at this entry only while its download runs, and every later return
    // clears it.
    currentItem = entry;
    state = kFtpNoErr;
    ShowItemName(name);

    YTDownloaderStart(downloader.get(), videoId, folder, name);
    // The lambda captures the raw pointer. It runs inside PollDone while `downloader` still owns
    // the object, so cancel and file removal happen before the release.
    NGetVideoYT* running = downloader.get();
    if (!PollDone(kTransferPollMs, kFtpUserErr, [running] {
            YTDownloaderCancel(running);
            YTDownloaderRemoveFile(running);
        })) {
        currentItem = nullptr;
        return false;
    }
    // Anything but kDownloadFinished counts as a failure, and the error code chooses the question
    // and the state.
    bool ok = YTDownloaderStatus(running) == youtube::kDownloadFinished;
    if (!ok) {
        const int code = YTDownloaderErrorCode(running);
        CFStringRef shown = CFStringCreateWithQString(name);
        // `ask` sets the state to the question, asks with the CFString name, and stores the answer
        // under that question for FinishItem.
        const auto ask = [&](int question) {
            state = question;
            questionButtons = kQuestionButtonsDefault;
            const int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown));
            rememberedAnswers[question] = static_cast<uint32_t>(answer);
            return answer;
        };
        if (code == youtube::kErrCannotWriteFile) {
            const int answer = ask(kFtpDiskFullErr);
            if (answer == kAnswerStop || answer == kAnswerSkip) {
                YTDownloaderRemoveFile(running);
                // Stop becomes kFtpUserErr, which makes DownloadItems end the batch. Skip leaves
                // kFtpNoErr, so the next video follows.
                state = answer == kAnswerStop ? kFtpUserErr : kFtpNoErr;
                CFRelease(shown);
                currentItem = nullptr;
                return false;
            }
            // Any other answer to the disk-full question clears the state, and the partial file is
            // removed below.
            state = kFtpNoErr;
        } else if (code == youtube::kErrNotConnected) {
            state = kFtpConnErr;
        } else if (code == youtube::kErrCannotOpenFile) {
            // A file that could not be opened asks once and then always ends the batch with
            // kFtpUserErr.
            ask(kFtpFileWriteErr);
            state = kFtpUserErr;
        } else {
            // For other codes, the downloader's text becomes the reply, which FinishItem and the
            // history record show.
            state = kFtpReplyErr;
            SetReplyText(YTDownloaderErrorText(running));
        }
        CFRelease(shown);
        // What arrived before the failure would pass for the video under its name.
        YTDownloaderRemoveFile(running);
    }
    // The closing progress message (-1) goes only when the counted bytes equal the announced
    // total. For example, 5000000 against 5000000 sends it; 4999000 does not.
    const double counted = fileDoneBytes;
    if (ok && static_cast<uint64_t>(counted) == expectedTotal.load())
        SendProgress(-1, 0, queueMode);
    // Every video that reaches this point leaves one history record. A failure records its state
    // and reply text.
    AddHistoryEvent(XString(HistoryHost()), user, name + youtube::kVideoFileExtension, kHistoryDownload,
                    ok ? 0 : state, ok ? "" : (reply.GetText() != nullptr ? reply.GetText() : ""), started,
                    QDateTime::currentDateTime());
    // The trace shows the downloader's current size on success and 0 on failure.
    const std::string received =
        "Received " + std::to_string(static_cast<long long>(ok ? running->GetCurrentSize() : 0)) + " B\r";
    Trace(received.c_str(), kTraceStatus);
    currentItem = nullptr;
    return ok;
}

// A success goes on unless a stop is pending. A set abort flag is consumed here, so it ends only
// this item's run.
bool CYouTube::FinishItem(bool result) {
    if (result)
        return !ShouldStop();
    if (abortFlag.Read()) {
        abortFlag.Write(false);
        return false;
    }
    // These states end the item without any question.
    if (state == kFtpFileExistErr || state == kFtpFileIncompl || state == kFtpAbortErr)
        return false;
    if (state == kFtpReplyErr) {
        // A reply code silenced earlier counts as "go on". Otherwise the reply text is asked, and
        // "for all" silences the code for later items.
        if (IsSilencedReplyCode(kFtpReplyErr)) {
            rememberedAnswers[kFtpReplyErr] = kAnswerGoOn;
        } else {
            questionButtons = kQuestionButtonsDefault;
            const int answer = AskQuestion(reinterpret_cast<uintptr_t>(reply.GetText()));
            rememberedAnswers[kFtpReplyErr] = static_cast<uint32_t>(answer);
            if (answer == kAnswerForAll)
                SilenceReplyCode(kFtpReplyErr);
        }
    } else if (state >= 0 && state < kRememberedAnswerSlots && rememberedAnswers[state] == kAnswerForAll) {
        state = kFtpNoErr;
    }
    // A state outside 0..kRememberedAnswerSlots-1 reads as answer 0, which keeps the index inside
    // the array.
    const uint32_t answer = state >= 0 && state < kRememberedAnswerSlots ? rememberedAnswers[state] : 0;
    if (answer == kAnswerGoOn) {
        state = kFtpNoErr;
        return false;
    }
    // Other answers go on unless the state is disk-full. The rest end as kFtpAbortErr when a stop
    // is pending, otherwise as kFtpAbortErr54.
    if (answer != kAnswerStop && state != kFtpDiskFullErr) {
        state = kFtpNoErr;
        return !ShouldStop();
    }
    state = ShouldStop() ? kFtpAbortErr : kFtpAbortErr54;
    return false;
}

// ---- Uploads ----

bool CYouTube::UploadItems(bool) {
    // Paths left from an earlier run are dropped first, so the details sheet lists only this
    // selection.
    ClearPendingUploads();
    FileInfoClass* header = nullptr;
    int position = 0;
    // The first entry is a header and is skipped. A missing list or header ends with kFtpInitErr.
    if (!items || !items->GetNext(&header, &position) || header == nullptr) {
        state = kFtpInitErr;
        return false;
    }
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    while (items->GetNext(&entry, &position))
        if (entry != nullptr && entry->spec != nullptr && entry->name != "..")
            entries.push_back(entry);
    // Files are only collected, those of folders through the engine's walk: their details are asked once,
    // for all of them, when the selection has been walked.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (ShouldStop()) {
            ClearPendingUploads();
            return false;
        }
        FileInfoClass* item = entries[i];
        const bool more = i + 1 < entries.size();
        const std::string localPath = FSSpecPath(*item->spec);
        // Folders go through UploadFolderContents and files through UploadFile, which only
        // collects the path. Any failure drops everything collected.
        const bool ok = (item->attrib & kAttribFolder) != 0
                            ? UploadFolderContents(item->spec, item->name, more, true, nullptr)
                            : UploadFile(item->spec, item->cname.Get(), item->name.Text(), more, 0, false,
                                         localPath.c_str());
        if (!ok) {
            ClearPendingUploads();
            return false;
        }
    }
    // Nothing is sent until UploadPending has asked for the details of all collected paths.
    return UploadPending(nullptr);
}

bool CYouTube::SendFile(const FSSpec* file, CFStringRef, char*, UInt64) {
    // SendFile moves no bytes: it appends the path and always answers true.
    if (file != nullptr)
        pendingUploads.append(QString::fromStdString(FSSpecPath(*file)));
    return true;
}

bool CYouTube::UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool,
                          UInt64 resumeOffset, bool, const char* localPath) {
    // An explicit local path wins over the spec's path. With neither, the path stays empty and the
    // read-error question follows.
    const std::string path = localPath != nullptr && *localPath != '\0'
                                 ? std::string(localPath)
                                 : (file ? FSSpecPath(*file) : std::string());
    // Only a regular file is a video: opening a pipe would wait for a writer that may never come.
    struct stat info {};
    const bool regular = !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    // The open only tests readability and is closed at once. O_NONBLOCK keeps it from blocking.
    const int fd = regular ? open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd >= 0) {
        close(fd);
        SendFile(file, displayName, const_cast<char*>(remoteName), resumeOffset);
        lastFileArrived = false;
        // False only when the state already holds kFtpUserErr.
        return state != kFtpUserErr;
    }
    // An unreadable file asks kFtpFileReadErr with its remote name. "Go on" skips just this file;
    // any other answer drops every collected path and ends the upload.
    state = kFtpFileReadErr;
    questionButtons = kQuestionButtonsDefault;
    CFStringRef shown = CFStringCreateWithQString(QString::fromUtf8(remoteName != nullptr ? remoteName : ""));
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown));
    CFRelease(shown);
    state = kFtpNoErr;
    if (answer != kAnswerGoOn) {
        ClearPendingUploads();
        return false;
    }
    return true;
}

bool CYouTube::UploadPending(const char* remoteName) {
    if (pendingUploads.isEmpty())
        return true;
    // Under kFtpAborArr, with go-on-or-stop buttons, the question shows a copy of the paths. It
    // returns a payload that TakeUploadAnswer parses and this side frees with delete[].
    state = kFtpAborArr;
    questionButtons = kQuestionButtonsGoOnOrStop;
    const QStringList paths = pendingUploads;
    uint32_t length = 0;
    char* payload = nullptr;
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(&paths), &length, &payload);
    std::unique_ptr<QList<YouTubeUploadRecord>> records(youtube::TakeUploadAnswer(payload, length));
    delete[] payload;
    bool result = true;
    // Outside queue mode, a cancel or an answer without records skips the upload block and the
    // call still answers true.
    if ((answer != kAnswerGoOn || !records) && queueMode) {
        // A transfer-list row whose sheet was cancelled, or answered without the details, sent nothing: it
        // ends as the user's stop, not as done.
        ClearPendingUploads();
        state = kFtpUserErr;
        return false;
    }
    if (answer == kAnswerGoOn && records) {
        const QDateTime started = QDateTime::currentDateTime();
        state = kFtpNoErr;
        // All records share one start time and one result, so each record's history entry shows
        // the whole batch's outcome.
        result = UploadVideos(*records);
        for (const YouTubeUploadRecord& r : *records)
            AddHistoryEvent(XString(HistoryHost()), user,
                            remoteName != nullptr ? QString::fromUtf8(remoteName)
                                                  : QFileInfo(r.path).fileName(),
                            kHistoryUpload, result ? 0 : state,
                            result ? "" : (reply.GetText() != nullptr ? reply.GetText() : ""), started,
                            QDateTime::currentDateTime());
    }
    // The question's state is cleared only if the upload left it unchanged.
    if (state == kFtpAborArr)
        state = kFtpNoErr;
    ClearPendingUploads();
    return result && state != kFtpUserErr;
}

bool CYouTube::UploadVideos(const QList<YouTubeUploadRecord>& records) {
    for (const YouTubeUploadRecord& record : records) {
        // The counters reset per record, so the trace shows this video's bytes and PollDone waits
        // for this upload's MarkDone.
        fileDoneBytes = 0;
        done = false;
        // The start runs with GiveUp as its test. A refused start is a read error when the wrapper
        // reports one, otherwise the user's stop.
        if (!YTServiceUpload(service, record, [this] { return GiveUp(); })) {
            if (YTServiceHasError(service)) {
                state = kFtpFileReadErr;
                SetReplyText(YTServiceErrorText(service));
            } else {
                state = kFtpUserErr;
                AppendAbortText();
            }
            return false;
        }
        // During the wait, an abort leaves kFtpReplyErr and a stop request leaves kFtpUserErr;
        // both cancel the upload.
        if (!PollDone(kTransferPollMs, kFtpReplyErr, [this] { YTServiceCancelUpload(service); }))
            return false;
        // Reaching `done` is not success: an error seen afterwards becomes a reply error with the
        // wrapper's text.
        if (YTServiceHasError(service)) {
            state = kFtpReplyErr;
            SetReplyText(YTServiceErrorText(service));
            return false;
        }
        const std::string line =
            "Socket closed. Sent " + std::to_string(static_cast<long long>(fileDoneBytes.load())) + " B\r";
        Trace(line.c_str(), kTraceStatus);
    }
    return true;
}
