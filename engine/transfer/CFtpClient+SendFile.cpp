// Sending one local file: the STOR exchange with its resume offset and text conversion (SendFile), and the
// bookkeeping around it (UploadFile): history, refusals, permissions and the resume store.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/ResumeStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"

#include <QDateTime>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The answer every question of a failed file gets when the user wants the whole command to end.
constexpr uint32_t kOptionsGoOnStopForAll = 7; // 1 | 2 | 4
constexpr int kAbortEndWaitSeconds = 10;       // the replies to ABOR after a stopped upload

// " Sent n B of m B." at the end of the reply text: what the question about a failed file shows.
void AppendSentLine(CReply* reply, UInt64 sent, UInt64 size) {
    char line[96];
    std::snprintf(line, sizeof line, " Sent %llu B of %llu B.", static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(size));
    reply->AddLine(line, false);
}

bool OpenForkOfSpec(const FSSpec* file, bool noFollow, FSIORefNum* fork, UInt64* size) {
    FSRef ref;
    if (file == nullptr || FSpMakeFSRef(file, &ref) != noErr)
        return false;
    if ((noFollow ? FSOpenDataForkNoFollow : FSOpenDataFork)(&ref, fsRdPerm, fork) != noErr)
        return false;
    if (FSGetForkSize(*fork, size) != noErr)
        *size = 0;
    return true;
}

} // namespace

void CFtpClient::SlashesToColons(char* text) {
    if (text == nullptr)
        return;
    for (char* p = text; *p != 0; ++p) {
        if (*p == '/')
            *p = ':';
    }
}

void CFtpClient::ConvertToCrLf(int* count) {
    if (count == nullptr)
        return;
    const int n = *count;
    if (n <= 0 || extraBuffer == nullptr) {
        *count = 0;
        return;
    }
    const char* in = transferBuffer;
    char* out = extraBuffer;
    int o = 0;
    int i = 0;
    // The CR that ended the previous block was sent with an LF already; this LF was its partner.
    if (crLfCarried && in[0] == '\n')
        i = 1;
    crLfCarried = false;
    for (; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            out[o++] = '\r';
            out[o++] = '\n';
            if (i + 1 < n && in[i + 1] == '\n')
                ++i;
            else if (i + 1 == n)
                crLfCarried = true;
        } else if (c == '\n') {
            out[o++] = '\r';
            out[o++] = '\n';
        } else {
            out[o++] = c;
        }
    }
    *count = o;
}

bool CFtpClient::SendUploadType(const char* letter) {
    for (int attempt = 0;; ++attempt) {
        // The reply may take long on a busy server.
        const int idle = replyIdleSeconds;
        replyIdleSeconds = kReplyIdleSeconds;
        const bool done = SendCommand("TYPE", letter) > 0 && CheckTransferReply();
        replyIdleSeconds = idle;
        if (done) {
            currentType = std::strcmp(letter, "A") == 0 ? 1 : 0;
            return true;
        }
        if (attempt > 0 || ShouldStop())
            return false;
        // Once more on a new connection: an idle server may have dropped the old one.
        CloseControlConnection();
        connected.Write(false);
        XString folder = currentDir;
        if (!ConnectAndChangeDir(folder.IsEmpty() ? nullptr : folder.Text()))
            return false;
    }
}

bool CFtpClient::SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                          UInt64 resumeOffset) {
    const bool ftp = GetProtocolKind() == kProtocolKindFtp;
    bool text = false;
    if (transferType == "X")
        text = UniNameMatchesPatterns(patternList, displayName);
    else
        text = transferType == "A";
    if (ftp && transferType == "X" && currentType != (text ? 1 : 0)) {
        if (!SendUploadType(text ? "A" : "I")) {
            CloseDataConnection();
            return false;
        }
    }
    textTransfer = text;
    if (text && extraBuffer == nullptr)
        extraBuffer = new char[kConversionBufferBytes];

    progressText = text ? gStatASCII : gStatBINAR;
    progressText += displayName;
    SendText(kMsgStatusText, progressText.Get());
    fileDoneBytes = 0;

    UInt64 size = 0;
    UInt64 sent = 0;
    FSIORefNum fork = -1;
    if (!OpenForkOfSpec(file, sendingAsItLies, &fork, &size)) {
        SleepInterruptible(kReopenWaitSeconds);
        if (!OpenForkOfSpec(file, sendingAsItLies, &fork, &size)) {
            questionButtons = kOptionsGoOnStopForAll;
            state = kFtpFileReadErr;
            AppendSentLine(&reply, sent, size);
            return false;
        }
    }
    const bool resume = !text && resumeOffset != 0 && resumeOffset < size;
    // The upload counted its whole job before the first file: the progress then carries the job's percent,
    // which is what a pane's bar and a queue row's bar show. Without a count only the file's is known.
    const bool jobProgress = jobTotalBytes > 0;

    SlashesToColons(remoteName);
    if (!OpenDataConnection("STOR", remoteName, pretState == 0, resume ? resumeOffset : 0)) {
        AccountTransferredBytes(size);
        FSCloseFork(fork);
        CloseDataConnection();
        return false;
    }
    if (resume && state != kFtpRESTNotSupp) {
        FSSetForkPosition(fork, resumeOffset);
        AccountTransferredBytes(resumeOffset);
        sent = resumeOffset;
        fileDoneBytes = static_cast<double>(resumeOffset);
    }

    state = kFtpNoErr;
    lastSendTime = 0;
    crLfCarried = false;
    bool readError = false;
    bool sendOk = true;
    bool atEnd = false;
    while (!atEnd && !ShouldStop() && sendOk && !readError) {
        UInt64 got = 0;
        const OSErr err = FSReadFork(fork, kTransferBlockBytes, transferBuffer, &got);
        if (err == eofErr) {
            atEnd = true;
            if (got == 0)
                break;
        } else if (err != noErr || got == 0) {
            readError = true;
            break;
        }
        int n = static_cast<int>(got);
        SendProgress(n, size, jobProgress);
        int result = 0;
        if (text) {
            ConvertToCrLf(&n);
            result = n > 0 ? SendExtraBuffer(n) : 1;
        } else {
            result = SendData(n);
        }
        sendOk = result > 0;
        if (!sendOk && state == kFtpSendErr)
            state = kFtpSendDataErr;
        if (sendOk) {
            sent += got;
            lastSendTime = Now();
        }
    }
    FSCloseFork(fork);

    char line[160];
    if (sent == size) {
        std::snprintf(line, sizeof line, "Socket closed. Sent %llu B\r",
                      static_cast<unsigned long long>(sent));
        Trace(line, kTraceStatus);
    } else {
        const long idle = lastSendTime > 0 ? static_cast<long>(Now() - lastSendTime) : 0;
        std::snprintf(line, sizeof line,
                      "Socket closed. Sent %llu B of %llu B. Last transfer %ld seconds ago.\r",
                      static_cast<unsigned long long>(sent), static_cast<unsigned long long>(size), idle);
        Trace(line, kTraceError);
    }

    const bool stopped = ShouldStop() || IsStopping();
    if (stopped || readError) {
        // The raised stop flag would cut the replies of these last exchanges short, and a send that saw the
        // stop left a state that would make the end of the transfer skip its ABOR.
        const bool flag = abortFlag.Read();
        abortFlag.Write(false);
        if (IsStopping())
            state = kFtpNoErr;
        // An upload stops by closing our side of the data connection: the server takes that as the end of
        // the file and answers on the control connection. An ABOR after that is not answered by every server
        // (pure-ftpd swallows it), and ABOR before it would race with the bytes still in flight.
        CloseDataConnection();
        const bool ended = EndTransfer(false, kAbortEndWaitSeconds, false);
        // A partial file that cannot be resumed is of no use on the server, whatever the end reply said. A
        // server never asked about REST is asked now, so not knowing does not leave the partial file behind.
        bool deleteOk = true;
        if (state != kFtpClosedErr && connected.Read()) {
            state = kFtpNoErr;
            if (restState == -1)
                ProbeRest();
            if (restState == 1)
                deleteOk = DeleteFile(remoteName);
        }
        abortFlag.Write(flag);
        if (stopped && !readError)
            state = IsStopRequested() ? kFtpUserErr : kFtpDiscErr;
        AppendSentLine(&reply, sent, size);
        if (readError) {
            questionButtons = kOptionsGoOnStopForAll;
            state = kFtpFileReadErr;
            return false;
        }
        return ended && deleteOk;
    }

    if (sent == size)
        SendProgress(-1, size, jobProgress);
    bool ok = false;
    if (state == kFtpSendDataErr || state == kFtpClosedErr) {
        CloseDataConnection();
    } else {
        const int idle = replyIdleSeconds;
        replyIdleSeconds = kReplyIdleSeconds;
        ok = EndTransfer(false, 0, false);
        replyIdleSeconds = idle;
    }
    if (sent == size && state != kFtpNoErr && ok)
        state = kFtpNoErr;
    // The final reply speaks for what the server received, and a data connection cut after the last write
    // can end in order: the server's own count says whether the file arrived.
    if (ok && ftp && !text && sent == size)
        ok = ServerHoldsSentFile(remoteName, size);
    AppendSentLine(&reply, sent, size);
    return ok;
}

bool CFtpClient::ServerHoldsSentFile(const char* remoteName, UInt64 size) {
    const CReply transferReply = reply; // what the history and a question show of the upload
    UInt64 held = 0;
    bool told = GetRemoteSize(remoteName, &held);
    // A server without SIZE may still list the file with its size.
    if (!told && state == kFtpReplyErr && connected.Read()) {
        state = kFtpNoErr;
        told = ListedFileSize(remoteName, &held);
    }
    reply = transferReply;
    if (!told) {
        Trace("The server cannot tell the file's size: the upload is taken as sent.\r", kTraceInfo);
        state = kFtpNoErr;
        return true;
    }
    if (held == size)
        return true;
    char line[160];
    std::snprintf(line, sizeof line, "The server holds %llu B of the %llu B sent.\r",
                  static_cast<unsigned long long>(held), static_cast<unsigned long long>(size));
    Trace(line, kTraceError);
    // Not done: the next run finds the shorter file and offers to resume it.
    questionButtons = kOptionsGoOnStopForAll;
    state = kFtpFileIncompl;
    return false;
}

namespace {
// The "size=" fact of an MLST reply ("type=file;size=20000; name").
bool MlstSize(const char* text, UInt64* size) {
    for (const char* p = text; *p != 0; ++p) {
        const bool factStart = p == text || p[-1] == ';' || p[-1] == ' ' || p[-1] == '\n';
        if (factStart && strncasecmp(p, "size=", 5) == 0 && p[5] >= '0' && p[5] <= '9') {
            *size = std::strtoull(p + 5, nullptr, 10);
            return true;
        }
    }
    return false;
}
} // namespace

bool CFtpClient::ListedFileSize(const char* remoteName, UInt64* size) {
    if (!ProbePret())
        return false;
    if (mlstAnnounced) {
        if (SendCommand("MLST", remoteName) <= 0 || GetReply(0) <= 0)
            return false;
        if (reply.replyClass == 2 && reply.GetText() != nullptr && MlstSize(reply.GetText(), size))
            return true;
    }
    // A listing of one file is no listing of a folder: it stays out of the offline cache, and a name with a
    // leading dot is listed too.
    CFileInfoList list;
    const bool cacheable = listingCacheable;
    const int format = listFormat;
    int options[3];
    std::memcpy(options, listOptions, sizeof options);
    listingCacheable = false;
    listFormat = kListFormatDetect;
    listOptions[0] = 1;
    listOptions[1] = 0;
    state = kFtpNoErr;
    bool ok = ListIntoFile(false, &list, nullptr, "LIST", remoteName);
    if (ok && dataSocket >= 0)
        ok = EndTransfer(false, 0, true);
    listingCacheable = cacheable;
    listFormat = format;
    std::memcpy(listOptions, options, sizeof options);
    if (!ok)
        return false;
    FileInfoClass* entry = list.FindByName(remoteName);
    if (entry == nullptr && list.GetCount() == 1) {
        int pos = 0;
        list.GetNext(&entry, &pos);
    }
    if (entry == nullptr || (entry->attrib & kAttribFolder) != 0)
        return false;
    *size = entry->size;
    return true;
}

bool CFtpClient::UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName,
                            bool moreFollow, UInt64 resumeOffset, bool noQuestion, const char* localPath) {
    const bool ftp = GetProtocolKind() == kProtocolKindFtp;
    lastFileArrived = false;
    if (localPath != nullptr) {
        XString path(localPath);
        AddResumeItem(&stores, &path, "", false);
    }
    char name[kServerNameBytes] = {};
    std::snprintf(name, sizeof name, "%s", remoteName != nullptr ? remoteName : "");

    const QDateTime started = QDateTime::currentDateTimeUtc();
    const bool sentOk = SendFile(file, displayName, name, resumeOffset);
    const QString historyFile = QString::fromUtf8(currentDir.Text() != nullptr ? currentDir.Text() : "") +
                                QLatin1Char('/') + CFStringGetQString(displayName);
    // A stopped upload ends "sent" with the server's answer for the partial file, which did not arrive.
    AddTransferHistoryEvent(historyFile, kHistoryUpload, sentOk && state == kFtpNoErr, started);

    if (!sentOk) {
        if (abortFlag.Read() || IsStopRequested())
            return false;
        if (state == kFtpReplyErr) {
            // Recorded whether or not a question follows, so a re-run does not offer the file again.
            if (ftp && reply.code == 553 && localPath != nullptr)
                UpdateLastResumeItem(&stores, kResumeRefused, 0);
            if (noQuestion)
                return false;
            int answer = kAnswerGoOn;
            if (!(ftp && IsSilencedReplyCode(reply.code))) {
                questionButtons = 7;
                CString text;
                MakeServerCString(&text, reply.GetText());
                const QByteArray said = CFStringGetQString(text.Get()).toUtf8();
                refusedItem = CString(displayName);
                answer = AskQuestion(reinterpret_cast<uintptr_t>(said.constData()));
                refusedItem = CString();
                rememberedAnswers[kFtpReplyErr] = answer;
                if (answer == kAnswerForAll)
                    SilenceReplyCode(reply.code);
            }
            if (answer == kAnswerStop)
                return false;
        } else {
            const int failed = state >= 0 && state < kRememberedAnswerSlots ? state : kFtpUnknownErr;
            if (!moreFollow)
                questionButtons = 1;
            if (rememberedAnswers[failed] != kAnswerForAll) {
                state = failed;
                rememberedAnswers[failed] = AskQuestion(reinterpret_cast<uintptr_t>(displayName));
            }
            if (rememberedAnswers[failed] == kAnswerStop)
                return false;
        }
        state = kFtpNoErr;
        return true;
    }

    if (setPermissionsAfterUpload && !ShouldStop()) {
        unsigned mode = 0;
        bool haveMode = false;
        if (umask != 0xFFFFFFFFu) {
            mode = ~umask & 0777u;
            haveMode = true;
        } else {
            FSRef ref;
            FSCatalogInfo info;
            if (FSpMakeFSRef(file, &ref) == noErr && FSGetCatalogInfo(&ref, &info) == noErr &&
                (info.mode & 0100) != 0) {
                mode = info.mode & 0777u;
                haveMode = true;
            }
        }
        if (haveMode) {
            char modeText[8];
            std::snprintf(modeText, sizeof modeText, "%03o", mode);
            SetPermissions(name, modeText);
            state = kFtpNoErr;
        }
    }
    if (localPath != nullptr) {
        if (ShouldStop()) {
            UpdateLastResumeItem(&stores, kResumeStopped, 0);
        } else {
            FSRef ref;
            FSCatalogInfo info;
            UInt64 size = 0;
            if (FSpMakeFSRef(file, &ref) == noErr && FSGetCatalogInfo(&ref, &info) == noErr)
                size = info.dataLogicalSize;
            UpdateLastResumeItem(&stores, kResumeDone, size);
        }
    }
    lastFileArrived = true;
    return true;
}
