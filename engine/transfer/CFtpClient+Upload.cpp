// The upload command: local files and folders into the current remote folder, recursively, with conflict
// questions, resume, text or binary transfer and the resume store that lets a re-run skip what is done.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/stores/ResumeStore.h"
#include "foundation/files/FileManager.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/util/TextFormats.h"
#include "platform/cf/CFString.h"
#include "platform/files/FSIterator.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Attribute bit marking a folder; it is tested both on local entries and on entries of the
// server's listing.
constexpr UInt32 kAttribFolder = 0x004;
constexpr UInt32 kAttribAlias = 0x020;
// The kHeader bits are read only from the first entry of the item list (the header), never from
// the items themselves.
constexpr UInt32 kHeaderAskAfter = 0x002;
// Besides skipping the conflict listing and questions, this bit makes selected links be sent as
// they lie and makes the current folder be re-read after the upload.
constexpr UInt32 kHeaderNoChecks = 0x020;
constexpr UInt32 kHeaderStay = 0x040;
// With this bit the header's whole name is a folder to enter; without it the name is split into a
// folder part and a new name at its first slash.
constexpr UInt32 kHeaderWholeFolder = 0x100;
// Button sets for questionButtons: the MoreItems/ErrorMore sets are used while further items
// follow, the Last sets for the final item; ResolveUploadConflict may add a resume answer to the
// set.
constexpr uint32_t kOptionsMoreItems = 31; // 1 | 2 | 4 | 8 | 16
constexpr uint32_t kOptionsLastItem = 11;  // 1 | 2 | 8
constexpr uint32_t kOptionsErrorMore = 7;  // 1 | 2 | 4
constexpr uint32_t kOptionsErrorLast = 1;
// Set in state just before AskQuestion so the question knows which dialog it is; state goes back
// to kFtpNoErr after the answer.
constexpr int kQuestionConfirmUpload = 42;
constexpr int kQuestionAfterUpload = 58;

// A stored resume status counts as finished when the item was either sent completely or refused;
// both make a re-run skip it.
bool IsDone(int ok) {
    return ok == kResumeDone || ok == kResumeRefused;
}

// The quoted path of a 257 reply ("" doubled inside it); empty when there is none.
std::string QuotedPath(const char* text) {
    std::string out;
    const char* p = text != nullptr ? std::strchr(text, '"') : nullptr;
    if (p == nullptr)
        return out;
    // A quote followed by a second quote is one literal quote; a lone quote ends the path, e.g.
    // 257 "/a""b" created gives /a"b.
    for (++p; *p != 0; ++p) {
        if (*p == '"') {
            if (p[1] != '"')
                return out;
            ++p;
        }
        out += *p;
    }
    // No closing quote: empty, so the caller falls back to the plain folder name.
    return {};
}

// Local names are UTF-8 bytes; the server gets them in its own encoding (at most 768 bytes).
bool ToServerName(CFStringRef name, CFStringEncoding encoding, char* out) {
    // Cleared first so that a failed conversion never leaves a partial name behind; callers then
    // send the local bytes instead.
    out[0] = 0;
    return name != nullptr && CFStringGetCString(name, out, kServerNameBytes, encoding);
}

// A local name that is no UTF-8 has no text to convert: the server gets its bytes as they are, the only
// spelling that names the file.
bool LocalNameIsText(const char* name) {
    // Invalid UTF-8 decodes to replacement characters and so does not re-encode to the same bytes;
    // a null name is treated as empty and so counts as text.
    const QByteArray bytes(name != nullptr ? name : "");
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Whether the command's header asks, once everything is sent, which sources may go (a move).
bool MoveAsksAfter(CFileInfoList* items) {
    // Uses its own iteration position, so reading the header here does not disturb any iteration
    // of the list in progress.
    FileInfoClass* header = nullptr;
    int at = 0;
    return items != nullptr && items->GetNext(&header, &at) && header != nullptr &&
           (header->attrib & kHeaderAskAfter) != 0;
}

// The item at the end of a link chain, else the item itself.
bool ResolvedRef(const FSRef& ref, FSRef* target, bool* wasLink) {
    // The folder flag from the resolver is not needed; false is returned when resolving fails, as
    // for a dangling link.
    bool isFolder = false;
    *wasLink = false;
    return FSResolveAliasFile(&ref, target, &isFolder, wasLink) == noErr;
}

// A local file an earlier run of this upload sent whole (the resume store says so) counts as arrived only
// while the server's listing still holds it at the size sent; *size and *date get the file as it was read
// then, so that a move leaves it alone when it has changed since.
bool ArrivedInEarlierRun(ClientStores* stores, const std::string& localPath, CFileInfoList* listing,
                         const char* remoteName, UInt64* size, UTCDateTime* date) {
    if (localPath.empty() || listing == nullptr || !GetResumeSentState(stores, localPath, size, date))
        return false;
    const FileInfoClass* remote = listing->FindByName(remoteName);
    // A folder of that name, or a file of another size, means the earlier send no longer stands.
    return remote != nullptr && !(remote->attrib & kAttribFolder) && remote->size == *size;
}

// A file an earlier run sent whole that the server no longer holds at the size sent (removed or replaced
// there since): skipping it would end the row done without it, so it is sent again. False while the server's
// listing is not known, or the store has no sent state for it.
bool LostSinceEarlierRun(ClientStores* stores, const std::string& localPath, CFileInfoList* listing,
                         const char* remoteName) {
    UInt64 size = 0;
    UTCDateTime date{};
    if (localPath.empty() || listing == nullptr || !GetResumeSentState(stores, localPath, &size, &date))
        return false;
    const FileInfoClass* remote = listing->FindByName(remoteName);
    // Missing, a folder, or a different size: the earlier send is lost and the file must be sent
    // again.
    return remote == nullptr || (remote->attrib & kAttribFolder) || remote->size != size;
}

} // namespace

// Stop check handed to the folder counter in UploadTotalSize so a stop request cuts a long count
// short; client is the CFtpClient passed as context.
bool ClientStopCallback(void* client, const FSSpec*) {
    return client != nullptr && static_cast<CFtpClient*>(client)->ShouldStop();
}

// Runs one upload command: resets per-command state, splits the header's target, picks the
// transfer type, enters the target folder, lists it for conflicts, counts the total and asks for
// confirmation, then hands the items to UploadItem, cleans up, returns to the starting folder and,
// for a move, offers what arrived for removal.
bool CFtpClient::UploadItems(bool synchronisation) {
    // Remembered so the client can go back here afterwards unless the header has kHeaderStay.
    const XString returnFolder = currentDir;
    // Only the re-run of a stored command keeps what the interrupted run recorded; the flag is for this
    // one command.
    if (!uploadRestart)
        ClearResumeInfo(&stores);
    uploadRestart = false;
    // The visited-folder set and arrival records are per command; stale entries would skip folders
    // or offer files from an earlier command.
    uploadedFolders.clear();
    arrivedEntries.clear();
    arrivedInside.clear();

    FileInfoClass* header = nullptr;
    int position = 0;
    if (!items || !items->GetNext(&header, &position) || header == nullptr) {
        state = kFtpInitErr;
        return false;
    }
    const UInt32 bits = header->attrib;
    // Parsing examples: "docs/new.txt" gives folder "docs" and new name "new.txt"; "/new.txt"
    // gives no folder part (slash at 0) and new name "new.txt"; "plain" gives only a new name.
    const std::string target = header->name.Text() != nullptr ? header->name.Text() : "";
    std::string folderPart, newNameText;
    if (bits & kHeaderWholeFolder) {
        folderPart = target;
    } else {
        const auto slash = target.find('/');
        if (slash == std::string::npos) {
            newNameText = target;
        } else {
            if (slash > 0)
                folderPart = target.substr(0, slash);
            newNameText = target.substr(slash + 1);
        }
    }
    const XString newName(newNameText.c_str());

    // Trace level 1 is silenced during preparation (type, listing, counting, confirmation) and
    // restored before the transfer itself; fail also restores it.
    const int savedTrace = traceLevel;
    if (traceLevel == 1)
        traceLevel = kTraceLevelOff;
    // Every early exit goes through this so the trace level is restored and the conversion buffer
    // freed.
    auto fail = [&] {
        traceLevel = savedTrace;
        delete[] extraBuffer;
        extraBuffer = nullptr;
        return false;
    };

    const bool isFtp = GetProtocolKind() == kProtocolKindFtp;
    // SFTP has no TYPE command, but its text transfers convert line ends on our side: the same letters.
    if (isFtp || GetProtocolKind() == kProtocolKindSftp) {
        // Here the header's size field carries the transfer type code, not a byte count;
        // TransferLetterFor maps it to a letter.
        const char* letter = TransferLetterFor(header->size, isUnixServer);
        if (letter == nullptr) {
            state = kFtpInitErr;
            return fail();
        }
        transferType = letter;
        // "X" picks the type per file; the transfer starts in binary and a text file switches to "A".
        if (isFtp && !SendUploadType(std::strcmp(letter, "A") == 0 ? "A" : "I"))
            return fail();
        if (transferType == "X") {
            XString patterns("");
            PrefsAsText(&patterns);
            // Name patterns that pick text transfer per file under "X"; ResolveUploadConflict also
            // checks them before offering resume.
            ParsePatternList(&patternList, patterns.Text());
        }
        // Line-end conversion needs this buffer; it is allocated once and freed by fail and after
        // the upload.
        if ((transferType == "X" || transferType == "A") && extraBuffer == nullptr)
            extraBuffer = new char[kConversionBufferBytes];
    } else {
        // Other protocols always transfer binary.
        transferType = "I";
    }

    if (!folderPart.empty()) {
        if (!ChangeDir(folderPart.c_str()))
            return fail();
        if (bits & kHeaderWholeFolder)
            DropOfflineListing(currentDir);
        if (folderPart == "..") {
            // After "..", the current folder is read back from the server so that the listing
            // dropped is the parent's actual path.
            GetCurrentDir();
            DropOfflineListing(currentDir);
        }
    }
    CFileInfoList conflicts;
    if (!(bits & kHeaderNoChecks) && !synchronisation) {
        // The target folder's listing is the conflict list for the top-level items; with checks
        // off or during synchronisation it stays empty and no conflict is resolved.
        if (!ListFolderWithOptions(&conflicts, -1, -1, -1, "", 0))
            return fail();
    } else if (folderPart.empty() && !target.empty()) {
        if (!ChangeDir(target.c_str()))
            return fail();
    }

    if (!synchronisation) {
        const UInt64 total = UploadTotalSize(items.get());
        // A count cut short by a stop request becomes a user error before anything is sent.
        if (total == CMacFSFinder::kCountStopped) {
            state = kFtpUserErr;
            return fail();
        }
        jobTotalBytes = static_cast<double>(total);
    }
    if (ShouldStop())
        return fail();

    synchronisingUpload = synchronisation;
    if (!synchronisation) {
        state = kQuestionConfirmUpload;
        // The item list itself is the question's payload.
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(items.get()));
        state = kFtpNoErr;
        if (answer == kAnswerStop) {
            synchronisingUpload = false;
            return fail();
        }
    }
    traceLevel = savedTrace;
    if (!synchronisation) {
        // Progress counters and clocks restart only for a plain upload; a synchronisation keeps
        // its caller's totals.
        doneBytes = 0;
        startTime = remainStartTime = lastOverallTime = Now();
    }

    // A new name is passed only when the header carried one.
    bool ok = UploadItem(items.get(), &conflicts, newName.IsEmpty() ? nullptr : &newName);

    // Cleanup below (ChangeDir, GetCurrentDir) sets state again; the upload's own state is put
    // back on failure so the caller sees why it failed.
    const int leftState = state;
    currentType = -1;
    synchronisingUpload = false;
    sendingAsItLies = false;
    delete[] extraBuffer;
    extraBuffer = nullptr;
    // What the folder held has changed: its offline listing is out of date.
    DropOfflineListing(currentDir);
    // Returns to the starting folder only when it differs; a null current folder compares as
    // empty.
    if (!(bits & kHeaderStay) && !returnFolder.IsEmpty() &&
        std::strcmp(returnFolder.Text(), currentDir.Text() != nullptr ? currentDir.Text() : "") != 0)
        ChangeDir(returnFolder.Text());
    if (bits & kHeaderNoChecks)
        GetCurrentDir();
    if (!ok)
        state = leftState;

    // Removal is offered only after a fully successful upload with the ask-after bit, and when no
    // stop answer was given.
    if (ok && state == kFtpNoErr && (bits & kHeaderAskAfter) && FindStopAnswer() == 0) {
        // The header is removed so the walk below sees only the selected items.
        items->RemoveHead();
        // Only what the server took whole is offered for removal: the window must never remove the only copy.
        CFileInfoList offered;
        FileInfoClass* entry = nullptr;
        int at = 0;
        while (items->GetNext(&entry, &at)) {
            // Matched by pointer identity with the entries UploadItem recorded as arrived.
            if (std::find(arrivedEntries.begin(), arrivedEntries.end(), entry) == arrivedEntries.end())
                continue;
            offered.Add(new FileInfoClass(*entry));
            // A folder is offered with what was sent out of it; the folder itself goes only once it is empty.
            if ((entry->attrib & kAttribFolder) && entry->spec != nullptr) {
                // The trailing slash keeps "/a/bc/x" from counting as inside "/a/b".
                const std::string under = FSSpecPath(*entry->spec) + "/";
                for (const FileInfoClass& inside : arrivedInside)
                    if (inside.spec != nullptr && FSSpecPath(*inside.spec).rfind(under, 0) == 0)
                        offered.Add(new FileInfoClass(inside));
            }
        }
        if (!offered.IsEmpty()) {
            state = kQuestionAfterUpload;
            AskQuestion(reinterpret_cast<uintptr_t>(&offered));
            state = kFtpNoErr;
        }
    }
    // Arrival records are cleared so they cannot carry into the next command.
    arrivedEntries.clear();
    arrivedInside.clear();
    // The command's parameters are kept when it failed.
    if (ok)
        ClearCommandParams();
    return ok;
}

// Maps the header's type code: 1 and 5 give "I" on a Unix server when the text-files preference is
// set, else "X" (per file); 2 binary; 3 text; any other code gives null, which UploadItems turns
// into an init error.
const char* CFtpClient::TransferLetterFor(UInt64 type, bool unixServer) {
    switch (type) {
    case 1:
    case 5:
        return unixServer && PrefsOptTextFiles() ? "I" : "X";
    case 2:
        return "I";
    case 3:
        return "A";
    default:
        return nullptr;
    }
}

// Sends the selected top-level items: each is resolved if it is a link, named for the server,
// checked for a conflict and the resume store, then sent as a file or via UploadSubfolder;
// arrivals are recorded for a later move.
bool CFtpClient::UploadItem(CFileInfoList* list, CFileInfoList* conflictListing, const XString* newName) {
    if (list == nullptr)
        return false;
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    int position = 0;
    UInt32 bits = 0;
    // The first entry is the header; only its bits are used here.
    if (list->GetNext(&entry, &position) && entry != nullptr)
        bits = entry->attrib;
    // The remaining entries are collected first so each item knows whether more follow, which
    // picks the question's buttons.
    while (list->GetNext(&entry, &position)) {
        if (entry != nullptr)
            entries.push_back(entry);
    }
    const CFStringEncoding encoding = ServerTextEncoding();
    for (size_t i = 0; i < entries.size() && !ShouldStop(); ++i) {
        FileInfoClass* item = entries[i];
        if (item->name == ".." || item->spec == nullptr)
            continue;
        const bool moreFollow = i + 1 < entries.size();
        const bool isFolder = (item->attrib & kAttribFolder) != 0;
        // A copy, so resolving a link never changes the item's own spec.
        FSSpec spec = *item->spec;
        FSRef ref;
        UInt64 size = item->size;
        UTCDateTime date = item->time;
        bool haveRef = FSpMakeFSRef(&spec, &ref) == noErr;
        // A save sent back as it is (an edited copy's) sends the copy itself: whatever put a link in its
        // place chose what it leads to, not the user.
        sendingAsItLies = (bits & kHeaderNoChecks) != 0;
        if (haveRef) {
            // A selected link stands for what it points to, as the total size counted it.
            FSRef resolved;
            bool wasLink = false;
            if (!sendingAsItLies && ResolvedRef(ref, &resolved, &wasLink) && wasLink) {
                ref = resolved;
                FSRefMakeFSSpec(&ref, &spec);
            }
            FSCatalogInfo info;
            // Date and size are taken from disk now, so conflict questions and the resume state
            // describe what is actually sent; a folder keeps the byte count UploadTotalSize stored
            // in its size.
            if (FSGetCatalogInfo(&ref, &info) == noErr) {
                date = info.contentModDate;
                if (!isFolder)
                    size = info.dataLogicalSize;
            }
        }
        CString display = item->cname;
        // Without a display name one is built from the UTF-8 local name.
        const bool named = display.Get() != nullptr && CFStringGetLength(display.Get()) != 0;
        if (!named) {
            CFStringRef made = CFStringCreateWithQString(QString::fromUtf8(item->name.Text()));
            display = made;
            CFRelease(made);
        }
        char remote[kServerNameBytes] = {};
        // Name choice: the header's new name when checks are on; the raw local bytes when there is
        // no display name and the name is no UTF-8, or when conversion to the server's encoding
        // fails; else the converted name.
        if (newName != nullptr && !(bits & kHeaderNoChecks))
            std::snprintf(remote, sizeof remote, "%s", newName->Text());
        else if ((!named && !LocalNameIsText(item->name.Text())) ||
                 !ToServerName(display.Get(), encoding, remote))
            std::snprintf(remote, sizeof remote, "%s", item->name.Text());
        const std::string localPath = haveRef ? ref.path : FSSpecPath(spec);

        bool folderIsNew = true;
        UInt64 resumeOffset = 0;
        if (!(bits & kHeaderNoChecks) && !synchronisingUpload) {
            const int outcome =
                ResolveUploadConflict(conflictListing, remote, isFolder, &folderIsNew, size, date,
                                      &resumeOffset, moreFollow, false, localPath.c_str());
            if (outcome == -1)
                return false;
            if (outcome == 0)
                continue;
        }
        int ok = 0;
        if (isFolder) {
            if (item->name == ".")
                continue;
            // A move walks a folder done before all the same: what it holds is counted as arrived file by
            // file, and the folder goes only if all of it did.
            if (haveRef && QueryResumeOkForLocalFile(&stores, &ref, &ok) && IsDone(ok) &&
                !(bits & kHeaderAskAfter))
                continue;
            UInt64 bytes = 0;
            if (!UploadSubfolder(&spec, XString(remote), moreFollow, folderIsNew, false, &bytes))
                return false;
            if (haveRef) {
                // The folder is recorded as done, with its byte count, so a re-run can skip it.
                AddResumeItemForLocalFile(&stores, &ref, true);
                UpdateLastResumeItem(&stores, kResumeDone, bytes);
            }
            // levelArrivedWhole was just set by this folder's contents walk.
            if (levelArrivedWhole)
                arrivedEntries.push_back(item);
            continue;
        }
        // The listing is passed only when one was made; with null, LostSinceEarlierRun says false
        // and the stored state alone decides.
        const bool listed = !(bits & kHeaderNoChecks) && !synchronisingUpload;
        if (haveRef && QueryResumeOkForLocalFile(&stores, &ref, &ok) && IsDone(ok) &&
            !LostSinceEarlierRun(&stores, localPath, listed ? conflictListing : nullptr, remote)) {
            // Skipped bytes still count so progress reaches the total.
            AccountTransferredBytes(size);
            UInt64 sentSize = 0;
            UTCDateTime sentTime{};
            if (ArrivedInEarlierRun(&stores, localPath, conflictListing, remote, &sentSize, &sentTime)) {
                // The entry takes the size and date stored when it was sent, so a move judges the
                // file as it was read then.
                item->size = sentSize;
                item->time = sentTime;
                arrivedEntries.push_back(item);
            }
            continue;
        }
        // A .DS_Store is left out when the preference says so, without counting its bytes.
        if (PrefsDSStore() && item->name == ".DS_Store")
            continue;
        if (!UploadFile(&spec, display.Get(), remote, moreFollow, resumeOffset, false, localPath.c_str()))
            return false;
        // lastFileArrived is set by UploadFile for the file just sent.
        if (lastFileArrived) {
            SetResumeSentState(&stores, localPath, size, date);
            // The file as it was read: one changed after the upload must not be removed as if it arrived.
            item->size = size;
            item->time = date;
            arrivedEntries.push_back(item);
        }
    }
    // A stop request during the last item still reports failure.
    return !ShouldStop();
}

// Sends the contents of a local folder into the server folder UploadSubfolder has already entered,
// recursing through UploadSubfolder for subfolders; it reports the bytes handled and sets
// levelArrivedWhole for the caller.
bool CFtpClient::UploadFolderContents(const FSSpec* folder, const XString& name, bool moreFollow,
                                      bool folderIsNew, UInt64* bytesSent) {
    UInt64 sentHere = 0;
    if (bytesSent != nullptr)
        *bytesSent = 0;
    // Whether the server took every item of the folder whole; anything left out keeps the folder offered.
    levelArrivedWhole = false;
    CFileInfoList conflicts;
    // A folder just created cannot hold clashes, so only an existing one is listed.
    if (!folderIsNew && !synchronisingUpload) {
        if (!ListFolderWithOptions(&conflicts, -1, -1, -1, "", 0))
            return false;
    }

    FSRef folderRef;
    FSIterator iterator;
    if (folder == nullptr || FSpMakeFSRef(folder, &folderRef) != noErr ||
        iterator.Open(&folderRef) != noErr) {
        state = kFtpDirOpenErr;
        // The answer is remembered per error slot; a for-all answer suppresses further questions
        // for unreadable folders.
        if (rememberedAnswers[kFtpDirOpenErr] != kAnswerForAll) {
            questionButtons = kOptionsErrorMore;
            CString text(folder != nullptr ? FSSpecPath(*folder).c_str() : "");
            const QString path =
                QString::fromStdString(folder != nullptr ? FSSpecPath(*folder) : std::string());
            CFStringRef made = CFStringCreateWithQString(path);
            text = made;
            CFRelease(made);
            const int answer = AskQuestion(reinterpret_cast<uintptr_t>(text.Get()));
            rememberedAnswers[kFtpDirOpenErr] = answer;
            if (answer == kAnswerStop)
                return false;
        }
        state = kFtpNoErr;
        // Going on past an unreadable folder counts as success, but the folder is not marked as
        // arrived.
        return true;
    }
    // A folder reached a second time through a link is not walked again: links can make circles.
    FSRef realFolder;
    bool wasLink = false;
    FSCatalogInfo folderInfo;
    // Keyed by device and inode of the resolved folder; a second visit returns true without
    // walking and leaves levelArrivedWhole false.
    if (ResolvedRef(folderRef, &realFolder, &wasLink) &&
        FSGetCatalogInfo(&realFolder, &folderInfo) == noErr &&
        !uploadedFolders.insert({folderInfo.device, folderInfo.inode}).second)
        return true;

    struct Item {
        FSRef ref;
        std::string name;
        FSCatalogInfo info;
    };
    std::vector<Item> found;
    // All entries are read before any is sent, and the iterator is closed before the nested
    // uploads start.
    for (;;) {
        Item item;
        const OSErr err = iterator.Next(&item.ref, &item.name, &item.info);
        if (err != noErr)
            break;
        found.push_back(std::move(item));
    }
    iterator.Close();

    const bool followLinks = PrefsLocalLinks();
    const bool showDot = PrefsShowPer();
    const CFStringEncoding encoding = ServerTextEncoding();
    size_t arrived = 0;
    // Local names that are not text can read the same once made text: the second would replace the first on
    // the server, and a move would then remove both local files.
    std::set<std::string> sentNames;
    for (size_t i = 0; i < found.size() && !ShouldStop(); ++i) {
        Item& item = found[i];
        // More follows if a later entry here or an item after this folder at an outer level
        // remains.
        const bool more = i + 1 < found.size() || moreFollow;
        // Hidden names are skipped unless the preference shows them; any skip keeps the count of
        // arrived items below the number found.
        if (!showDot && !item.name.empty() && item.name[0] == '.')
            continue;
        if (item.info.isSymbolicLink) {
            FSRef targetRef;
            bool isLink = false;
            // Skipped when the target cannot be resolved or read.
            if (!ResolvedRef(item.ref, &targetRef, &isLink))
                continue; // dangling, or a circle of links
            FSCatalogInfo targetInfo;
            if (FSGetCatalogInfo(&targetRef, &targetInfo) != noErr)
                continue;
            // A link to a folder is followed only when the user asked for links to be followed.
            if ((targetInfo.nodeFlags & kFSNodeIsDirectoryMask) && !followLinks)
                continue;
            // Without following, a file link keeps the link's own ref while its info (size, kind)
            // is the target's.
            if (followLinks)
                item.ref = targetRef;
            item.info = targetInfo;
        }
        const bool isFolder = (item.info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        CString display;
        {
            CFStringRef made = CFStringCreateWithQString(QString::fromUtf8(item.name.c_str()));
            display = made;
            CFRelease(made);
        }
        char remote[kServerNameBytes] = {};
        if (!LocalNameIsText(item.name.c_str()) || !ToServerName(display.Get(), encoding, remote))
            std::snprintf(remote, sizeof remote, "%s", item.name.c_str());
        // A second item that maps to the same server name is not sent; a trace line says why.
        if (!sentNames.insert(remote).second) {
            const std::string line =
                "Not sent: another item is already called \"" + std::string(remote) + "\"\r";
            Trace(line.c_str(), kTraceError);
            continue;
        }
        const UInt64 size = item.info.dataLogicalSize;
        // A path at or beyond kUploadPathBytes gets no local path, and null is passed on for it.
        const std::string localPath = item.ref.path.size() < kUploadPathBytes ? item.ref.path : std::string();
        FSSpec spec;
        FSRefMakeFSSpec(&item.ref, &spec);
        // A link keeps its own name on the server.
        spec.name = item.info.isSymbolicLink && !followLinks ? item.name : spec.name;

        bool childIsNew = true;
        UInt64 resumeOffset = 0;
        if (!folderIsNew && !synchronisingUpload) {
            const int outcome = ResolveUploadConflict(&conflicts, remote, isFolder, &childIsNew, size,
                                                      item.info.contentModDate, &resumeOffset, true, false,
                                                      localPath.empty() ? nullptr : localPath.c_str());
            // Outcomes as in UploadItem: 0 skip, -1 stop.
            if (outcome == 0)
                continue;
            if (outcome == -1)
                return false;
        }
        int ok = 0;
        if (!isFolder) {
            if (QueryResumeOkForLocalFile(&stores, &item.ref, &ok) && IsDone(ok) &&
                !LostSinceEarlierRun(&stores, item.ref.path, synchronisingUpload ? nullptr : &conflicts,
                                     remote)) {
                AccountTransferredBytes(size);
                // Bytes of an item already done count toward this folder's total as well.
                sentHere += size;
                UInt64 sentSize = 0;
                UTCDateTime sentTime{};
                // The listing is used only when the folder existed, since a new folder's list is
                // empty.
                if (ArrivedInEarlierRun(&stores, item.ref.path, folderIsNew ? nullptr : &conflicts, remote,
                                        &sentSize, &sentTime)) {
                    ++arrived;
                    if (!item.info.isSymbolicLink && MoveAsksAfter(items.get()))
                        arrivedInside.emplace_back(&spec, item.name.c_str(), sentSize, 0u, &sentTime, "", 0);
                }
                continue;
            }
            if (PrefsDSStore() && item.name == ".DS_Store")
                continue;
            if (!UploadFile(&spec, display.Get(), remote, more, resumeOffset, false,
                            localPath.empty() ? nullptr : localPath.c_str()))
                return false;
            if (lastFileArrived) {
                SetResumeSentState(&stores, item.ref.path, size, item.info.contentModDate);
                ++arrived;
                // A link stays, and so does what it points to: only a plain file sent is the move's own.
                if (!item.info.isSymbolicLink && MoveAsksAfter(items.get()))
                    arrivedInside.emplace_back(&spec, item.name.c_str(), size, 0u, &item.info.contentModDate,
                                               "", 0);
            }
            // Counted even when the file did not arrive whole, as bytes handled.
            sentHere += size;
        } else {
            if (QueryResumeOkForLocalFile(&stores, &item.ref, &ok) && IsDone(ok) &&
                !MoveAsksAfter(items.get())) {
                // A finished subfolder is skipped with the byte count from the resume store; only
                // a move walks it again.
                AccountTransferredBytes(GetResumeSize(&stores, display, &folderRef));
                continue;
            }
            UInt64 childBytes = 0;
            if (!UploadSubfolder(&spec, XString(remote), more, childIsNew, false, &childBytes))
                return false;
            if (levelArrivedWhole) {
                ++arrived;
                if (!item.info.isSymbolicLink && MoveAsksAfter(items.get()))
                    arrivedInside.emplace_back(&spec, item.name.c_str(), 0, kAttribFolder,
                                               &item.info.contentModDate, "", 0);
            }
            AddResumeItemForLocalFile(&stores, &item.ref, true);
            UpdateLastResumeItem(&stores, kResumeDone, childBytes);
            sentHere += childBytes;
        }
        // Updated after each item so an early return still reports the bytes handled so far.
        if (bytesSent != nullptr)
            *bytesSent = sentHere;
    }
    if (bytesSent != nullptr)
        *bytesSent = sentHere;
    // Example: 5 entries found, one hidden and skipped, 4 arrived gives false.
    levelArrivedWhole = arrived == found.size();
    return !ShouldStop();
}

// Creates or enters the server folder, sends the local folder's contents into it, logs a history
// event and goes back up; a folder that cannot be made or entered goes to the user via
// AskFolderError.
bool CFtpClient::UploadSubfolder(const FSSpec* folder, const XString& remoteName, bool moreFollow,
                                 bool folderIsNew, bool noQuestion, UInt64* bytesSent) {
    XString replyText("");
    bool isNew = folderIsNew;
    if (!MakeAndEnterFolder(&isNew, remoteName, &replyText)) {
        // A folder that could not be made is not offered for removal.
        levelArrivedWhole = false;
        if (!noQuestion)
            return AskFolderError(moreFollow, remoteName, replyText);
        return false;
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const bool contents = UploadFolderContents(folder, remoteName, moreFollow, isNew, bytesSent);
    // The event is logged with the subfolder's path, while still inside it, and with whether its
    // contents succeeded.
    AddTransferHistoryEvent(QString::fromUtf8(currentDir.Text() != nullptr ? currentDir.Text() : ""),
                            kHistoryUpload, contents, started);
    // ChangeDirUp sets state again; the contents' error is put back on failure.
    const int contentsState = state;
    // Goes up even after a failure so the outer level keeps working in its own folder.
    const bool up = ChangeDirUp();
    if (!contents) {
        state = contentsState;
        return false;
    }
    return up;
}

// Enters a server folder, creating it when needed; *folderIsNew starts as a hint and ends saying
// whether the folder was created, which decides whether its contents are checked for conflicts.
bool CFtpClient::MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) {
    // Saves the reply of the failed step before the next command replaces it, for the error
    // message.
    auto keepReply = [&] {
        if (replyText != nullptr)
            *replyText = reply.GetText() != nullptr ? reply.GetText() : "";
    };
    auto madePath = [&]() -> XString {
        // An FTP 257 reply may quote the path actually made; else the given name is used.
        if (GetProtocolKind() == kProtocolKindFtp && reply.code == 257) {
            const std::string path = QuotedPath(reply.GetText());
            if (!path.empty())
                return XString(path.c_str());
        }
        return name;
    };
    // Expected to exist: enter it, else make it and enter the path made.
    if (!*folderIsNew) {
        if (ChangeDir(name.Text()))
            return true;
        keepReply();
        if (!MakeDir(name.Text()))
            return false;
        const XString path = madePath();
        if (!ChangeDir(path.Text()))
            return false;
        *folderIsNew = true;
        state = kFtpNoErr;
        return true;
    }
    // Expected new: make it and enter; if entering the made path fails, the plain name is tried.
    if (MakeDir(name.Text())) {
        const XString path = madePath();
        if (ChangeDir(path.Text()))
            return true;
        keepReply();
        if (ChangeDir(name.Text())) {
            state = kFtpNoErr;
            return true;
        }
        return false;
    }
    keepReply();
    // Making failed but entering works: it already existed, so its contents get checked for
    // conflicts.
    if (ChangeDir(name.Text())) {
        *folderIsNew = false;
        state = kFtpNoErr;
        return true;
    }
    return false;
}

// Asks the user about a folder that could not be made or entered; true means go on, false means
// stop.
bool CFtpClient::AskFolderError(bool moreFollow, const XString& folderName, const XString& replyText) {
    if (state == kFtpReplyErr)
        state = kFtpCdMakeErr;
    // A state outside the remembered-answer slots falls back to the make/enter error slot.
    const int type = state >= 0 && state < kRememberedAnswerSlots ? state : kFtpCdMakeErr;
    if (rememberedAnswers[type] != kAnswerForAll) {
        questionButtons = moreFollow ? kOptionsErrorMore : kOptionsErrorLast;
        CString nameText, replyPart;
        MakeServerCString(&nameText, folderName.Text());
        MakeServerCString(&replyPart, replyText.Text());
        // One pass over the format: a "%@" in the folder's name or in the reply is text, not a place.
        const QString message = strings::FillFormat(
            LoadLocalized(QStringLiteral("MsgDCrErr")),
            {strings::ShownName(CFStringGetQString(nameText.Get())), CFStringGetQString(replyPart.Get())});
        CFStringRef made = CFStringCreateWithQString(message);
        CString text(made);
        CFRelease(made);
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(text.Get()));
        // Remembered so a for-all answer stops further questions of this kind.
        rememberedAnswers[type] = answer;
        if (answer == kAnswerStop)
            return false;
    }
    state = kFtpNoErr;
    return true;
}

// Decides what happens to an item whose name is already on the server: returns -1 stop, 0 skip, 1
// no clash or merge, 2 overwrite or resume, with *resumeOffset set for resume; after a rename it
// loops with the new name.
int CFtpClient::ResolveUploadConflict(CFileInfoList* conflictListing, char* remoteName, bool isFolder,
                                      bool* folderIsNew, UInt64 localSize, UTCDateTime localDate,
                                      UInt64* resumeOffset, bool moreFollow, bool alternative,
                                      const char* localPath) {
    if (resumeOffset != nullptr)
        *resumeOffset = 0;
    FileInfoClass* remote = conflictListing != nullptr ? conflictListing->FindByName(remoteName) : nullptr;
    // No entry of that name in the listing: no clash.
    if (remote == nullptr)
        return 1;
    uint32_t options = moreFollow ? kOptionsMoreItems : kOptionsLastItem;
    const CFStringEncoding encoding = ServerTextEncoding();
    for (;;) {
        if (synchronisingUpload)
            return 1;
        if (isFolder) {
            if (folderIsNew != nullptr)
                *folderIsNew = false;
            // Folders merge: the existing folder is entered and its contents checked one by one.
            return 1;
        }
        // The question differs for a file over a folder versus a file over a file.
        const int type = (remote->attrib & kAttribFolder) ? kMsgFileOverDir : kFtpFileExistErr;
        state = type;
        if (rememberedAnswers[type] == kAnswerForAll) {
            state = kFtpNoErr;
            return 2;
        }
        if (rememberedAnswers[type] == kAnswerSkipAll) {
            AccountTransferredBytes(localSize);
            state = kFtpNoErr;
            return 0;
        }
        // Resume is offered only for binary or per-file transfers when the server copy is smaller,
        // e.g. local 1000, remote 400 resumes at 400.
        if ((transferType == "X" || transferType == "I") && remote->size < localSize) {
            if (restState == -1) {
                // The server's REST support is probed once while unknown; a failed probe stops the
                // upload.
                if (!ProbeRest() || restState == -1)
                    return -1;
            }
            state = type;
            if (rememberedAnswers[type] == kAnswerResumeAll) {
                if (resumeOffset != nullptr)
                    *resumeOffset = remote->size;
                state = kFtpNoErr;
                return 2;
            }
            // Under "X" a name matching the text patterns gets no resume button; restState 1 adds
            // the resume-all answer, else single resume.
            if (!(transferType == "X" && NameMatchesPatterns(patternList, remoteName)))
                options |= restState == 1 ? kAnswerResumeAll : kAnswerResume;
        }
        CString nameText;
        MakeServerCString(&nameText, remoteName);
        QVariantList info = MakeOverwriteInfoArray(nameText.Get(), localSize, remote->size, &localDate,
                                                   &remote->time, alternative ? 4 : 2);
        int answer = 0;
        int ok = 0;
        XString token(kUserAnswerToken);
        // No overwrite info: go on without asking.
        if (info.isEmpty()) {
            answer = kAnswerGoOn;
        } else if (localPath != nullptr) {
            XString path(localPath);
            // A local path the resume store already holds goes on without asking.
            if (QueryResumeOk(&stores, &path, "", &ok))
                answer = kAnswerGoOn;
        }
        // A for-all answer stored by an earlier run of this command is reused without asking.
        if (answer == 0 && QueryResumeOk(&stores, &token, kUserAnswerToken, &ok) &&
            (ok == kStoredAnswerSkipAll || ok == kStoredAnswerOverwriteAll)) {
            rememberedAnswers[type] = ok == kStoredAnswerSkipAll ? kAnswerSkipAll : kAnswerForAll;
            answer = static_cast<int>(rememberedAnswers[type]);
        }
        if (answer == 0) {
            questionButtons = options;
            state = type;
            uint32_t length = 0;
            char* payload = nullptr;
            if (type == kMsgFileOverDir)
                answer = AskQuestion(reinterpret_cast<uintptr_t>(nameText.Get()));
            else
                answer = AskQuestion(reinterpret_cast<uintptr_t>(&info), &length, &payload);
            // The typed name arrives as UTF-8 bytes and is converted to the server's encoding,
            // then copied over the caller's name buffer.
            if (answer == kAnswerRename && payload != nullptr) {
                CFStringRef typed = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(payload),
                                                            length, kCFStringEncodingUTF8, false);
                delete[] payload;
                char renamed[kServerNameBytes] = {};
                const bool converted = ToServerName(typed, encoding, renamed);
                if (typed != nullptr)
                    CFRelease(typed);
                if (converted && renamed[0] != 0) {
                    std::memcpy(remoteName, renamed, kServerNameBytes);
                    remote = conflictListing->FindByName(remoteName);
                    // The new name is free: proceed with it as if there were no clash.
                    if (remote == nullptr) {
                        state = kFtpNoErr;
                        return 1;
                    }
                }
                // Still clashing, empty or not convertible: ask again.
                continue;
            }
            delete[] payload;
            rememberedAnswers[type] = answer;
            if (answer == kAnswerForAll || answer == kAnswerSkipAll) {
                // For-all answers are stored so a re-run of this command repeats them.
                AddResumeItem(&stores, &token, kUserAnswerToken, false);
                UpdateLastResumeItem(
                    &stores, answer == kAnswerForAll ? kStoredAnswerOverwriteAll : kStoredAnswerSkipAll, 0);
            }
        }
        state = kFtpNoErr;
        switch (answer) {
        case kAnswerStop:
            return -1;
        case kAnswerSkip:
        case kAnswerSkipAll:
            AccountTransferredBytes(localSize);
            return 0;
        case kAnswerResume:
        case kAnswerResumeAll:
            if (resumeOffset != nullptr)
                *resumeOffset = remote->size;
            return 2;
        // Any other answer, such as going on or overwrite for all, overwrites.
        default:
            return 2;
        }
    }
}

// Sums the bytes of the selected items for progress: folders are counted recursively and their
// count stored in the entry's size; selected links are measured at their target unless the header
// sends items as they lie.
UInt64 CFtpClient::UploadTotalSize(CFileInfoList* list) {
    if (list == nullptr)
        return 0;
    UInt64 total = 0;
    FileInfoClass* entry = nullptr;
    int position = 0;
    // The header is skipped; only its kHeaderNoChecks bit is used.
    list->GetNext(&entry, &position); // the header
    const bool asItLies = entry != nullptr && (entry->attrib & kHeaderNoChecks) != 0;
    while (list->GetNext(&entry, &position)) {
        if (entry == nullptr || entry->spec == nullptr || entry->name == "..")
            continue;
        FSSpec spec = *entry->spec;
        FSRef ref;
        bool resolved = false;
        if (!asItLies && FSpMakeFSRef(&spec, &ref) == noErr) {
            // A selected link stands for its target, here and when it is sent.
            FSRef target;
            bool wasLink = false;
            if (ResolvedRef(ref, &target, &wasLink) && wasLink) {
                ref = target;
                FSRefMakeFSSpec(&ref, &spec);
                resolved = true;
            }
        }
        if (entry->attrib & kAttribFolder) {
            finder.Setup(ClientStopCallback, this, true, nullptr);
            const UInt64 count = finder.CountSpec(&spec);
            // A stop during counting is passed up as the stopped marker, not a size.
            if (count == CMacFSFinder::kCountStopped)
                return CMacFSFinder::kCountStopped;
            entry->size = count;
            total += count;
            continue;
        }
        if (resolved) {
            FSCatalogInfo info;
            // A target that cannot be read adds nothing.
            if (FSGetCatalogInfo(&ref, &info) != noErr)
                continue;
            // Alias entries take their target's size, as UploadItem sends the target.
            if (entry->attrib & kAttribAlias)
                entry->size = info.dataLogicalSize;
            total += info.dataLogicalSize;
        } else {
            total += entry->size;
        }
    }
    return total;
}

// Estimates the size of a file after text conversion: its size plus one byte per CR or LF, e.g. 10
// bytes holding two "\n" gives 12; a CR LF pair counts as two.
UInt64 CFtpClient::AsciiTransferSize(const FSRef* file) {
    FSCatalogInfo info;
    if (file == nullptr || FSGetCatalogInfo(file, &info) != noErr)
        return 0;
    const UInt64 size = info.dataLogicalSize;
    FSIORefNum fork = -1;
    if (FSOpenDataFork(file, fsRdPerm, &fork) != noErr)
        return size;
    UInt64 lineEnds = 0;
    // Reading is capped at one byte past the size and ends on an error or a read of nothing.
    UInt64 left = size + 1;
    char block[kTransferBlockBytes];
    while (left > 0) {
        UInt64 got = 0;
        const OSErr err = FSReadFork(fork, left < sizeof block ? left : sizeof block, block, &got);
        for (UInt64 i = 0; i < got; ++i) {
            if (block[i] == '\r' || block[i] == '\n')
                ++lineEnds;
        }
        left -= got;
        if (err != noErr || got == 0)
            break;
    }
    FSCloseFork(fork);
    return size + lineEnds;
}
