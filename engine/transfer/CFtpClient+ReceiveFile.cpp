// Receiving one remote file into a local file: what happens to an existing local file, resuming after a
// 64-byte check, text line ends, local attributes and dates.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/ResumeStore.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/transfer/FTPSegments.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/threads/ThreadFunctions.h"
#include "foundation/util/TextFormats.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"
#include "platform/files/ListedEntries.h"

#include <QProcess>
#include <QString>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr UInt32 kResumeTailBytes = 64;
constexpr UInt64 kMacBinaryMinBytes = 129;
constexpr UInt64 kMacBinaryMaxBytes = 4000000000ULL;
constexpr UInt32 kLineEndCountBlock = 16384;
// Recorded when the restart check finds different bytes.
constexpr OSErr kResumeMismatch = -1402;
// How long the final reply may take after a data connection that ended short of the announced size. Some
// servers send none after a cut; the reply idle limit would hold the whole download up for a minute.
constexpr int kShortEndReplySeconds = 5;

std::string Utf8(CFStringRef text) {
    return text != nullptr ? CFStringGetQString(text).toUtf8().toStdString() : std::string();
}

CFStringRef MakeCFString(const std::string& text) {
    return CFStringCreateWithQString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool IsDiskFull(OSErr error) {
    return error == dskFulErr || error == dirFulErr;
}

bool EndsWithBin(const char* name) {
    size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".bin") == 0;
}

// The item's path inside the folder, or "" when the folder reference is unusable.
std::string ChildPath(const FSRef* folder, const std::string& name) {
    return folder != nullptr && !folder->path.empty() ? PathJoin(folder->path, name) : std::string();
}

void FillSpecAndRef(const std::string& path, FSSpec* spec, FSRef* ref) {
    if (spec != nullptr) {
        spec->vRefNum = kLocalVolumeRefNum;
        spec->parent = PathParent(path);
        spec->name = PathLastComponent(path);
    }
    if (ref != nullptr)
        FSPathMakeRef(path.c_str(), ref, nullptr);
}

void RemoveFile(const FSRef& ref) {
    if (!ref.path.empty())
        unlink(ref.path.c_str());
}

// A new empty file beside the user's file at `path`, with its mode, for the bytes that are to replace it;
// *replaced becomes the file a rename puts them in place of (a link's target: the link stays). False when
// no such file can be made.
bool MakeReplacementFile(const std::string& path, std::string* made, std::string* replaced) {
    char resolved[PATH_MAX];
    *replaced = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    std::string leaf = PathLastComponent(*replaced);
    constexpr size_t kLeafBytes = 200; // room for the rest of the name within a file name's limit
    if (leaf.size() > kLeafBytes)
        leaf.resize(kLeafBytes);
    std::string name = PathJoin(PathParent(*replaced), "." + leaf + ".kestrow-XXXXXX");
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (stat(replaced->c_str(), &info) == 0)
        fchmod(fd, info.st_mode & 07777);
    close(fd);
    *made = name;
    return true;
}

} // namespace

// ---- Small helpers ----

UInt16 CFtpClient::PermissionTextToMode(const char* permText) {
    constexpr UInt16 kDefaultMode = 0644;
    if (PrefsDefPerm() || permText == nullptr || std::strlen(permText) < 10)
        return kDefaultMode;
    static const char kLetters[9] = {'r', 'w', 'x', 'r', 'w', 'x', 'r', 'w', 'x'};
    UInt16 mode = 0;
    for (int i = 0; i < 9; ++i) {
        char c = permText[i + 1];
        bool set = std::tolower(static_cast<unsigned char>(c)) == kLetters[i];
        // s and t stand on the execute places: lower case means executable as well, upper case not. The
        // special bits themselves are never taken over locally.
        if (kLetters[i] == 'x' && (c == 's' || c == 't'))
            set = true;
        if (set)
            mode |= static_cast<UInt16>(1u << (8 - i));
    }
    return mode;
}

UInt16 CFtpClient::LocalModeOf(const char* permText) {
    // The server's bits are what its owner allowed there; here the user's own mask decides as for any file
    // the user makes, or a "-rw-rw-rw-" listing would leave the download writable by every local user.
    return PermissionTextToMode(permText) & 0777 & static_cast<UInt16>(~FSCurrentUmask());
}

void CFtpClient::SetLocalFileAttributes(const FSRef* file, FSIORefNum fork, const char* permText,
                                        bool textTypeCreator) {
    if (file == nullptr)
        return;
    // Whoever may rename entries in the download's folders can put a link on the file's way by now: the
    // mode goes to the file the bytes were written into, through its open descriptor. A user's file that is
    // a link keeps its target's mode, as a link's own mode cannot be set.
    struct stat named {};
    const bool throughLink = lstat(file->path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if (permText != nullptr && fork >= 0 && !throughLink)
        FSSetForkPermissionMode(fork, LocalModeOf(permText));
    if (textTypeCreator)
        FSRefSetTypeCreator(file, PrefsTxtCre(), PrefsTxtTyp());
}

void CFtpClient::SetLocalSpecAttributes(const FSSpec* file, const char* permText) {
    FSRef ref;
    if (file != nullptr && permText != nullptr && FSpMakeFSRef(file, &ref) == noErr)
        FSRefSetPermissionMode(&ref, LocalModeOf(permText));
}

void CFtpClient::PreserveLocalFileDate(const FSSpec* file, const UTCDateTime* time) {
    FSRef ref;
    if (file != nullptr && FSpMakeFSRef(file, &ref) == noErr)
        SetLocalItemDates(&ref, time);
}

void CFtpClient::SetLocalItemDates(const FSRef* item, const UTCDateTime* time) {
    if (item == nullptr || time == nullptr || !UTCDateTimeIsSet(*time))
        return;
    if (PrefsPresDate() || syncTransfer)
        FSRefSetDates(item, *time);
}

UInt32 CFtpClient::CountLineEndBytes(SInt16 fork, UInt64 limit) {
    UInt32 found = 0;
    UInt64 seen = 0;
    FSSetForkPosition(fork, 0);
    while (seen < limit) {
        UInt64 want = std::min<UInt64>(kLineEndCountBlock, limit - seen);
        UInt64 got = 0;
        OSErr error = FSReadFork(fork, want, transferBuffer, &got);
        for (UInt64 i = 0; i < got; ++i) {
            if (transferBuffer[i] == '\r' || transferBuffer[i] == '\n')
                ++found;
        }
        seen += got;
        if (got == 0 || (error != noErr && error != eofErr) || error == eofErr)
            break;
    }
    FSSetForkPosition(fork, 0);
    return found;
}

void CFtpClient::ConvertLineEndsInBuffer(int* count) {
    pendingCR = false;
    if (count == nullptr)
        return;
    if (*count <= 0) {
        if (count != nullptr)
            *count = 0;
        return;
    }
    const bool unixEnds = PrefsUnixLineEnds();
    const char lineEnd = unixEnds ? '\n' : '\r';
    int out = 0;
    const int length = *count;
    for (int i = 0; i < length; ++i) {
        char c = transferBuffer[i];
        if (c == '\r') {
            if (i == length - 1)
                pendingCR = true;
            else if (transferBuffer[i + 1] != '\n')
                transferBuffer[out++] = lineEnd;
            continue;
        }
        transferBuffer[out++] = (c == '\n' && !unixEnds) ? '\r' : c;
    }
    *count = out;
}

UInt32 CFtpClient::CompareResumeTail(SInt16 fork, UInt32 count, void* scratch, bool* comparing) {
    UInt64 got = 0;
    OSErr error = FSReadFork(fork, std::min<UInt32>(count, kResumeTailBytes), scratch, &got);
    if (comparing != nullptr)
        *comparing = false;
    if (error != noErr && error != eofErr)
        return 0;
    if (got == 0 || std::memcmp(scratch, transferBuffer, got) != 0)
        return 0;
    return static_cast<UInt32>(got);
}

void CFtpClient::RecordPartForResume(const FSSpec& spec, const FSRef& ref, const char* remoteName,
                                     const char* remoteFolder, UInt64 size, const XString* sessionAccount) {
    FSSetTypeCreator(&ref, OSTypeFromText("kest"), OSTypeFromText("Kstr"));
    sqlite3* segmentsDb = serverInfo ? GetSegmentsDB(&stores, true) : nullptr;
    if (segmentsDb == nullptr)
        return;
    CServerInfo row(*serverInfo);
    row.addr = host;
    row.user = user;
    row.pass = password;
    if (sessionAccount != nullptr)
        row.acc = *sessionAccount;
    row.local = spec;
    CFStringRef remoteText = MakeCFString(remoteName);
    row.name = remoteText;
    CFRelease(remoteText);
    CFStringRef folderText = MakeCFString(remoteFolder != nullptr ? remoteFolder : "");
    row.remote = folderText;
    CFRelease(folderText);
    DeleteSegmentsEntryForFile(segmentsDb, &ref);
    InsertSegmentsEntry(segmentsDb, row, size);
}

// ---- Local folders and targets ----

int CFtpClient::CreateLocalFolder(const FSRef* parent, FSRef* outRef, CFStringRef name, bool moreFollow) {
    const std::string local = Utf8(name);
    const std::string path = IsSafeLocalName(local) ? ChildPath(parent, local) : std::string();
    struct stat info;
    bool failed = path.empty();
    if (!failed) {
        if (lstat(path.c_str(), &info) != 0) {
            failed = errno != ENOENT || mkdir(path.c_str(), 0777) != 0;
            if (!failed) {
                FSPathMakeRef(path.c_str(), outRef, nullptr);
                return 1;
            }
        } else if (S_ISDIR(info.st_mode)) {
            FSPathMakeRef(path.c_str(), outRef, nullptr);
            return 1;
        } else {
            state = kMsgDirOverFile;
            questionButtons = moreFollow ? 3 : 1;
        }
    }
    if (failed) {
        state = kFtpDirCreateErr;
        questionButtons = moreFollow ? 7 : 1;
        if (rememberedAnswers[state] == kAnswerForAll) {
            state = kFtpNoErr;
            return 2;
        }
    }
    const int asked = state;
    int answer = AskQuestion(reinterpret_cast<uintptr_t>(name));
    rememberedAnswers[asked] = static_cast<uint32_t>(answer);
    if (answer == kAnswerStop)
        return 0;
    state = kFtpNoErr;
    return 2;
}

CString CFtpClient::TargetDisplayName(CFStringRef localName, const FSSpec& spec) const {
    if (!questionName.IsEmpty())
        return questionName;
    if (localName != nullptr)
        return CString(localName);
    return CString(spec.name.c_str());
}

int CFtpClient::OpenLocalTarget(CFStringRef localName, const FSRef* localFolder, FSSpec* outSpec,
                                FSRef* outRef, bool moreFollow, UInt64 remoteSize,
                                const UTCDateTime* remoteTime, bool* resume, bool* existed,
                                bool segmentedCheck) {
    questionName = CString();
    if (resume != nullptr)
        *resume = false;
    if (existed != nullptr)
        *existed = false;

    if (localName == nullptr) {
        struct stat info;
        if (localFolder == nullptr || localFolder->path.empty() ||
            lstat(localFolder->path.c_str(), &info) != 0) {
            questionButtons = 7;
            state = kFtpFileCreateErr;
            return -1;
        }
        FillSpecAndRef(localFolder->path, outSpec, nullptr);
        if (outRef != nullptr)
            *outRef = *localFolder;
        // The user's own file (an outside editor's): whatever fails, it is never deleted.
        if (existed != nullptr)
            *existed = true;
        return 1;
    }

    std::string name = Utf8(localName);
    for (;;) {
        if (!IsSafeLocalName(name) || localFolder == nullptr || localFolder->path.empty()) {
            questionButtons = 7;
            state = kFtpFileCreateErr;
            return -1;
        }
        const std::string path = PathJoin(localFolder->path, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                questionButtons = 7;
                state = kFtpFileCreateErr;
                return -1;
            }
            int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) {
                OSErr error = OSErrFromErrno(errno);
                questionButtons = IsDiskFull(error) ? 1 : 7;
                state = IsDiskFull(error) ? kFtpDiskFullErr : kFtpFileCreateErr;
                return -1;
            }
            close(fd);
            FillSpecAndRef(path, outSpec, outRef);
            return 1;
        }

        CFStringRef shown = MakeCFString(name);
        if (S_ISDIR(info.st_mode)) {
            questionButtons = moreFollow ? 3 : 1;
            state = kMsgFileOverDir;
            int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown));
            CFRelease(shown);
            rememberedAnswers[kMsgFileOverDir] = static_cast<uint32_t>(answer);
            if (answer == kAnswerStop) {
                receiveAsked = kMsgFileOverDir;
                return -1;
            }
            state = kFtpNoErr;
            AccountTransferredBytes(remoteSize);
            return 0;
        }

        // A file this command wrote for another remote item is never overwritten or resumed unasked: only
        // the user can say which of the two is to stay.
        const bool written = askAboutWrittenFile;
        bool accept = !written && (rememberedAnswers[kFtpFileExistErr] == kAnswerForAll || syncTransfer);
        if (!accept) {
            state = kFtpFileExistErr;
            if (rememberedAnswers[kFtpFileExistErr] == kAnswerSkipAll) {
                CFRelease(shown);
                AccountTransferredBytes(remoteSize);
                state = kFtpNoErr;
                return 0;
            }
            const UInt64 localSize = static_cast<UInt64>(info.st_size);
            questionButtons = kQuestionButtonsOneItem;
            bool resumable = false;
            const bool textByName = transferType == "X" && NameMatchesPatterns(patternList, name.c_str());
            if (transferType == "X" || transferType == "I") {
                sqlite3* segmentsDb =
                    segmentedCheck && segments != nullptr ? GetSegmentsDB(&stores, true) : nullptr;
                if (segmentsDb != nullptr) {
                    resumable = SegmentsEntryExists(segmentsDb, path.c_str());
                } else if (localSize < remoteSize && !written) {
                    if (restState == -1 && !ProbeRest()) {
                        CFRelease(shown);
                        return -1;
                    }
                    if (restState == 0)
                        resumable = true;
                    else
                        questionButtons |= kAnswerResumeAll;
                }
            }
            if (resumable && !textByName && !written)
                questionButtons |= kAnswerResume;
            if (moreFollow)
                questionButtons += kQuestionButtonsMoreItems;

            UTCDateTime localDate{};
            FSRef existing;
            FillSpecAndRef(path, nullptr, &existing);
            FSRefGetContentModDate(&existing, &localDate);
            // The server's file comes first: the question labels the first side by the direction letter.
            QVariantList infoArray =
                MakeOverwriteInfoArray(shown, remoteSize, localSize, remoteTime, &localDate, 1);
            uint32_t answer = kAnswerGoOn;
            bool answered = infoArray.isEmpty();
            int ok = 0;
            if (!answered && !keepResumeState && !written &&
                QueryResumeOkForFolderItem(&stores, localFolder, shown, &ok)) {
                answer = (questionButtons & kAnswerResume) && ok != 3 ? kAnswerResume : kAnswerGoOn;
                answered = true;
            }
            if (!answered) {
                XString token(kUserAnswerToken);
                if (QueryResumeOk(&stores, &token, kUserAnswerToken, &ok)) {
                    if (ok == kStoredAnswerResumeAll && !written)
                        answer = kAnswerResumeAll, answered = true;
                    else if (ok == kStoredAnswerSkipAll)
                        answer = kAnswerSkipAll, answered = true;
                    else if (ok == kStoredAnswerOverwriteAll && !written)
                        answer = kAnswerForAll, answered = true;
                }
            }
            if (!answered && !written && rememberedAnswers[kFtpFileExistErr] == kAnswerResumeAll) {
                answer = kAnswerResumeAll;
                answered = true;
            }
            // "Resume all" given for other files says nothing about a local file that is already as long
            // as the remote one or longer: resuming it would cut it or ask for bytes past the remote end.
            // That file gets its own question.
            const bool resumeAllDoesNotFit =
                answered && answer == kAnswerResumeAll && localSize >= remoteSize;
            if (resumeAllDoesNotFit)
                answered = false;
            if (!answered) {
                uint32_t payloadLength = 0;
                char* payload = nullptr;
                answer = static_cast<uint32_t>(
                    AskQuestion(reinterpret_cast<uintptr_t>(&infoArray), &payloadLength, &payload));
                if (answer == kAnswerRename && payload != nullptr) {
                    name.assign(payload, payloadLength);
                    delete[] payload;
                    CFRelease(shown);
                    CFStringRef renamed = MakeCFString(name);
                    questionName = renamed; // the holder keeps its own copy
                    CFRelease(renamed);
                    continue;
                }
                delete[] payload;
                if (answer == kAnswerForAll || answer == kAnswerSkipAll || answer == kAnswerResumeAll) {
                    XString token(kUserAnswerToken);
                    AddResumeItem(&stores, &token, kUserAnswerToken, false);
                    UpdateLastResumeItem(&stores,
                                         answer == kAnswerForAll    ? kStoredAnswerOverwriteAll
                                         : answer == kAnswerSkipAll ? kStoredAnswerSkipAll
                                                                    : kStoredAnswerResumeAll,
                                         0);
                }
            }
            // An answer for this file alone leaves "resume all" in force for the files after it.
            rememberedAnswers[kFtpFileExistErr] =
                resumeAllDoesNotFit && (answer == kAnswerGoOn || answer == kAnswerSkip) ? kAnswerResumeAll
                                                                                        : answer;
            CFRelease(shown);
            shown = nullptr;
            if (answer == kAnswerStop)
                return -1;
            if (answer == kAnswerSkip || answer == kAnswerSkipAll) {
                AccountTransferredBytes(remoteSize);
                state = kFtpNoErr;
                return 0;
            }
            if (resume != nullptr)
                *resume = answer == kAnswerResume || answer == kAnswerResumeAll;
            state = kFtpNoErr;
        }
        if (shown != nullptr)
            CFRelease(shown);
        if (existed != nullptr)
            *existed = true;
        FillSpecAndRef(path, outSpec, outRef);
        return 1;
    }
}

// ---- One file ----

bool CFtpClient::AnnounceFileSize(UInt64 size) {
    if (folderCount != 0)
        return true;
    jobTotalBytes = static_cast<double>(size);
    CFileInfoList confirm;
    confirm.Add(new FileInfoClass());
    confirm.Add(
        new FileInfoClass("", size, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    state = kFtpSetSize;
    if (AskQuestion(reinterpret_cast<uintptr_t>(&confirm)) == kAnswerStop)
        return false;
    state = kFtpNoErr;
    return true;
}

bool CFtpClient::ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                             const char* permText, UInt64 size, bool moreFollow,
                             const UTCDateTime* remoteTime, const char* remoteFolder) {
    if (remoteName == nullptr)
        remoteName = "";
    receivedLocalPath.clear();
    const bool isFtp = GetProtocolKind() == kProtocolKindFtp;

    // Files that were once decoded specially are plain binary downloads here.
    const bool automatic = transferType == "X";
    const bool binaryByName = automatic && std::strlen(remoteName) >= 6 && EndsWithBin(remoteName) &&
                              size >= kMacBinaryMinBytes && size <= kMacBinaryMaxBytes;

    UInt64 serverSize = 0;
    const int stateBefore = state;
    // A VMS listing gives sizes in whole 512-byte blocks: without the server's own count, a file up to one
    // block shorter than listed has arrived whole.
    bool sizeInBlocks = pathStyle == kPathStyleVms;
    bool sizeFromServer = false;
    if (GetRemoteSize(remoteName, &serverSize)) {
        size = serverSize;
        sizeInBlocks = false;
        sizeFromServer = true;
    } else if (state != kFtpClosedErr && state != kFtpDiscErr && state != kFtpUserErr)
        state = stateBefore;

    if (!AnnounceFileSize(size))
        return false;

    FSSpec spec;
    FSRef ref;
    bool resume = false;
    bool existed = false;
    int opened = OpenLocalTarget(localName, localFolder, &spec, &ref, moreFollow, size, remoteTime, &resume,
                                 &existed, false);
    if (opened < 0)
        return false;
    if (opened == 0)
        return true;

    const CString displayName = TargetDisplayName(localName, spec);
    CFStringRef shown = displayName.Get();

    AddResumeItemForLocalFile(&stores, &ref, false);

    // Where an earlier run stopped: its segmented row, or, when the server restarts transfers, the local
    // size itself. Both are checked against the server's bytes before anything is written.
    UInt64 restartBase = 0;
    bool comparing = false;
    bool deleteSegmentRow = false;
    if (resume) {
        sqlite3* segmentsDb = GetSegmentsDB(&stores, true);
        const bool hasRow = segmentsDb != nullptr && SegmentsEntryExists(segmentsDb, ref.path.c_str());
        // A row may describe ranges with holes between them: the file is first cut back to the end of what
        // arrived without a gap. A row that does not fit the file or the server's size means no resume.
        const bool resumable =
            hasRow ? QuerySegmentsInfo(segmentsDb, ref.path.c_str(), size > 0 ? &size : nullptr)
                   : restState == 0;
        if (resumable) {
            FSRefGetSizeByMode(&ref, 1, &restartBase);
            comparing = restartBase > 0;
        }
        deleteSegmentRow = hasRow;
    }

    // The user's own file is replaced only by a whole download: until then the bytes go to a new file beside
    // it, and whatever ends the download early leaves the user's bytes as they were. Only a plain file is
    // replaced; anything else (a named pipe) is refused when it is opened, as before.
    std::string replaced; // the file a whole download takes the place of; "" when written in place
    FSRef written = ref;
    struct stat existing;
    if (existed && restartBase == 0 && stat(ref.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        std::string made;
        if (!MakeReplacementFile(ref.path, &made, &replaced) ||
            FSPathMakeRef(made.c_str(), &written, nullptr) != noErr) {
            if (!made.empty())
                unlink(made.c_str());
            questionButtons = 7;
            state = kFtpFileWriteErr;
            return false;
        }
    }
    // What a download that ends before its first byte leaves: no file it made, and the user's as it was.
    auto dropWritten = [&] {
        if (!replaced.empty())
            RemoveFile(written);
        else if (!existed)
            RemoveFile(ref);
    };

    FSIORefNum fork = -1;
    OSErr openError = OpenDataFork(&written, fsRdWrPerm, &fork);
    if (openError != noErr) {
        dropWritten();
        questionButtons = 7;
        state = kFtpFileWriteErr;
        return false;
    }
    {
        UInt64 hadSize = 0;
        FSGetForkSize(fork, &hadSize);
        OSErr reserve = FSReserveForkSpace(fork, size);
        if (IsDiskFull(reserve)) {
            questionButtons = kQuestionButtonsOneItem;
            state = kFtpDiskFullErr;
            int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown));
            rememberedAnswers[kFtpDiskFullErr] = static_cast<uint32_t>(answer);
            if (answer == kAnswerStop || answer == kAnswerSkip) {
                receiveAsked = kFtpDiskFullErr;
                FSSetForkSize(fork, hadSize);
                FSCloseFork(fork);
                dropWritten();
                if (answer == kAnswerSkip)
                    AccountTransferredBytes(size);
                return answer == kAnswerSkip;
            }
            state = kFtpNoErr;
        }
        FSSetForkSize(fork, hadSize);
    }

    bool text = false;
    bool nameMatched = false;
    if (automatic) {
        text = NameMatchesPatterns(patternList, remoteName) && !binaryByName;
        const bool inForce = (currentType == 0 && !text) || (currentType == 1 && text);
        if (isFtp && !inForce) {
            bool sent = false;
            // A new login starts in the login folder: the file is fetched by its name in its own folder.
            const XString fileFolder = remoteFolder != nullptr && *remoteFolder != '\0'
                                           ? XString(remoteFolder)
                                           : XString(currentDir);
            for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
                if (attempt == 1 && !ReconnectAndEnter(fileFolder.Text()))
                    break;
                if (SendCommand("TYPE", text ? "A" : "I") <= 0)
                    continue;
                readingReply = true;
                sent = CheckTransferReply();
                readingReply = false;
            }
            if (!sent) {
                CloseDataConnection();
                FSCloseFork(fork);
                dropWritten();
                return false;
            }
            currentType = text ? 1 : 0;
        }
    } else {
        text = transferType == "A";
        nameMatched = typePerFile && NameMatchesPatterns(patternList, remoteName);
    }

    {
        std::string progressName = remoteName;
        if (syncTransfer) {
            size_t slash = progressName.find_last_of(pathStyle == 2 ? '\\' : '/');
            if (slash != std::string::npos)
                progressName = progressName.substr(slash + 1);
        }
        MakeServerCString(&progressText, progressName.c_str());
        SendText(kMsgStatusText, progressText.Get());
    }

    UInt64 localPosition = comparing && restartBase > kResumeTailBytes ? restartBase - kResumeTailBytes : 0;
    UInt64 offset = localPosition;
    if (text && offset > 0)
        offset += CountLineEndBytes(static_cast<SInt16>(fork), localPosition);

    if (!OpenDataConnection("RETR", remoteName, pretState == 0, offset)) {
        CloseDataConnection();
        FSCloseFork(fork);
        dropWritten();
        return false;
    }

    fileDoneBytes = 0;
    UInt64 received = 0;         // bytes of the file in place, whatever the progress path counted
    UInt64 serverBytes = offset; // bytes of the file as the server counts them, line ends unconverted
    if (state == kFtpRESTNotSupp) {
        // The whole file comes again: nothing local can be compared or kept.
        comparing = false;
        serverBytes = 0;
        FSSetForkPosition(fork, 0);
    } else {
        FSSetForkPosition(fork, localPosition);
        AccountTransferredBytes(localPosition);
        fileDoneBytes = static_cast<double>(localPosition);
        received = localPosition;
    }
    state = kFtpNoErr;
    lastProgressTime = 0;
    const bool perFileProgress = (preCalculated || keepResumeState) ? true : syncTransfer;
    pendingCR = false;
    double lastDataTime = 0;
    char scratch[kResumeTailBytes];
    OSErr recordedError = noErr;
    bool stopFlag = false;
    const char lineEnd = PrefsUnixLineEnds() ? '\n' : '\r';

    int lastRead = 0; // 0: the server closed the data connection in order
    for (;;) {
        int count = ReadData(kTransferBlockBytes);
        lastRead = count;
        if (count <= 0)
            break;
        serverBytes += static_cast<UInt64>(count);
        lastDataTime = Now();
        char* block = transferBuffer;
        if (text) {
            if (pendingCR && transferBuffer[0] != '\n') {
                OSErr error = noErr;
                if (!WriteForkWithErr(fork, 1, &lineEnd, &error)) {
                    recordedError = error;
                    stopFlag = true;
                    break;
                }
            }
            ConvertLineEndsInBuffer(&count);
        }
        if (comparing) {
            UInt32 matched =
                CompareResumeTail(static_cast<SInt16>(fork), static_cast<UInt32>(count), scratch, &comparing);
            if (matched == 0) {
                recordedError = kResumeMismatch;
                stopFlag = true;
                break;
            }
            block += matched;
            count -= static_cast<int>(matched);
            received += matched;
            AccountTransferredBytes(matched);
            fileDoneBytes += matched;
        }
        if (count > 0) {
            OSErr error = noErr;
            if (!WriteForkWithErr(fork, static_cast<UInt32>(count), block, &error)) {
                recordedError = error;
                stopFlag = true;
                break;
            }
            received += static_cast<UInt64>(count);
            SendProgress(count, size, perFileProgress);
        }
        if (ShouldStop() || IsStopping())
            break;
    }
    const bool stopping = ShouldStop() || IsStopping();

    if (text && pendingCR && !stopFlag && !stopping) {
        OSErr error = noErr;
        WriteForkWithErr(fork, 1, &lineEnd, &error);
    }
    {
        off_t position = lseek(fork, 0, SEEK_CUR);
        if (position >= 0)
            FSSetForkSize(fork, static_cast<UInt64>(position));
    }
    // Open until the received file's attributes are set through it.
    const ScopedFd closeFork(fork);

    // Only a binary count against the server's own SIZE answer says by itself whether everything came. A text
    // file changes length on the way, and a listed size can be smaller than the file (a link's own size, a
    // file that grew since it was listed): those are whole only when the data connection ended in order and
    // the server's final reply confirms it.
    const bool orderlyEnd = lastRead == 0 && !stopFlag && !stopping;
    const bool countTells = !text && sizeFromServer;
    const bool bytesWhole = received >= size || (sizeInBlocks && orderlyEnd &&
                                                 received + static_cast<UInt64>(kVmsBlockBytes) > size);
    bool complete = countTells ? bytesWhole : orderlyEnd && (text || bytesWhole);
    const bool endedShort = orderlyEnd && serverBytes < size;

    int classified = kFtpNoErr;
    if (stopFlag && recordedError != noErr) {
        if (recordedError == kResumeMismatch) {
            questionButtons = kQuestionButtonsOneItem;
            classified = kFtpResumeDiffErr;
            doneBytes -= fileDoneBytes;
        } else if (IsDiskFull(recordedError)) {
            questionButtons = 1;
            classified = kFtpDiskFullErr;
        } else {
            questionButtons = 7;
            classified = kFtpFileWriteErr;
        }
    }

    bool result = false;
    bool noFinalReply = false;
    if (stopFlag)
        CThread::RequestStop();
    if (state != kFtpRecvErr && state != kFtpClosedErr) {
        const bool abortIt = stopping || stopFlag;
        const int idle = replyIdleSeconds;
        if (endedShort)
            replyIdleSeconds = std::min(idle, kShortEndReplySeconds);
        readingReply = true;
        result = EndTransfer(abortIt, abortIt ? 10 : 0, true) && state == kFtpNoErr;
        readingReply = false;
        replyIdleSeconds = idle;
        // A late final reply would be taken as the answer to the next command: this connection is done, and
        // the next item connects again.
        noFinalReply = endedShort && state == kFtpClosedErr;
        if (noFinalReply) {
            connected.Write(false);
            CloseControlConnection();
        }
    }
    if (stopFlag)
        CThread::ClearStop();
    if (classified != kFtpNoErr)
        result = false;
    if (!countTells && !(result && (reply.code == 226 || reply.code == 250)))
        complete = false;
    if (!replaced.empty()) {
        if (complete && rename(written.path.c_str(), replaced.c_str()) != 0) {
            complete = false;
            result = false;
            questionButtons = 7;
            classified = kFtpFileWriteErr;
        }
        if (!complete)
            RemoveFile(written);
    }
    if (!stopFlag && !stopping && complete)
        SendProgress(-1, size, perFileProgress);

    // A part of the download stays for a resume; the user's own file, left as it was, is no part.
    if (!complete && replaced.empty()) {
        RecordPartForResume(spec, ref, remoteName, remoteFolder, size, &account);
    }

    if (state != kFtpNoErr && complete) {
        UpdateLastResumeItem(&stores, 1, 0);
        state = kFtpNoErr;
    }
    bool attributesDone = false;
    if ((state == kFtpNoErr || complete) && !stopping && !stopFlag) {
        if (deleteSegmentRow || complete) {
            sqlite3* segmentsDb = GetSegmentsDB(&stores, true);
            if (segmentsDb != nullptr && complete)
                DeleteSegmentsEntryForFile(segmentsDb, &ref);
        }
        if (complete) {
            SetLocalFileAttributes(&ref, fork, permText, text || nameMatched);
            attributesDone = true;
        }
    }
    if (!complete && classified == kFtpNoErr) {
        // Bytes are missing, or nothing says they are not: the item failed, keeps its row and its marks, and
        // a later run fetches it again. A server that said the transfer ended well (a cut data connection can
        // end with 226), or said nothing at all, leaves the short-file state.
        result = false;
        if ((state == kFtpNoErr || noFinalReply) && !stopping && !stopFlag)
            state = kFtpFileIncompl;
    }
    if (result && attributesDone) {
        PreserveLocalFileDate(&spec, remoteTime);
        if (!stopFlag && patternList2 != nullptr && NameMatchesPatterns(patternList2, remoteName))
            QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(ref.path)});
    }

    state53Seen = false;
    if (classified != kFtpNoErr) {
        state53Seen = state == kFtpAbortErr;
        state = classified;
    }

    char line[256];
    const unsigned long long total = static_cast<unsigned long long>(size);
    if (complete) {
        std::snprintf(line, sizeof line, "Received %llu B\r", static_cast<unsigned long long>(received));
        Trace(line, kTraceStatus);
    } else {
        const long since = lastDataTime > 0 ? static_cast<long>(Now() - lastDataTime) : 0;
        std::snprintf(line, sizeof line, "Received %llu B of %llu B. Last transfer %ld seconds ago.\r",
                      static_cast<unsigned long long>(received), total, since);
        Trace(line, kTraceError);
    }
    std::snprintf(line, sizeof line, " Sent %llu B of %llu B.", static_cast<unsigned long long>(received),
                  total);
    reply.AddLine(line, false);
    if (result)
        receivedLocalPath = ref.path;
    return result;
}
