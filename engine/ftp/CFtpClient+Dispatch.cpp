// The command kinds that are short procedures of the client rather than one operation: the size of a folder
// or file (16) and of several items (40), a recursive find (17), a raw command line (29, 30), SITE UMASK (20,
// 21), default permissions for a list (41), a sub-folder listing for the outline view (5) and the download
// totals of a synchronisation (34).

#include "engine/ftp/CFtpClient.h"

#include "engine/stores/SyncStore.h"
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSizeTrace = "Calculating folder size...";
constexpr const char* kFindTrace = "Finding files... ";
constexpr const char* kCompletedTrace = "completed\r";
constexpr const char* kFailedTrace = "failed\r";
constexpr const char* kAbortedTrace = "aborted\r";
constexpr char kSizeFile = 'F';
constexpr char kSizeFolderComplete = 'D';
constexpr char kSizeFolderIncomplete = 'd';
constexpr char kSizeNotFound = 'f';
constexpr const char* kSubfolderMarkers[] = {"*#sta1#poz#*", "*#sta2#poz#*"};
constexpr int kSubfolderMarkerLength = 12;
constexpr uint32_t kUmaskExecuteBits = 0111;
constexpr uint32_t kUmaskUnusable = 0xFFFFFFFFu;
constexpr uint32_t kDefaultPermsRecursiveBit = 16;
constexpr const char* kSyncTotalSizeKey = "TotalDownSize";
constexpr const char* kSyncTotalFilesKey = "TotalDownFiles";

XString SizeText(bool failed, UInt64 bytes, uint32_t files, uint32_t folders, char letter) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%" PRIu64 " %u %u %c", failed ? "!" : "",
                  static_cast<uint64_t>(bytes), files, folders, letter);
    return XString(text);
}

bool StartsWithNoCase(const XString& text, const char* head) {
    const char* t = text.Text() != nullptr ? text.Text() : "";
    for (; *head != 0; ++head, ++t) {
        if (*t == 0 || std::toupper(static_cast<unsigned char>(*t)) != *head)
            return false;
    }
    return true;
}

// A walk that ended because the connection broke (or the walk itself is not there) counts nothing.
bool ConnectionLost(int state) {
    return state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr;
}

bool WalkBroke(int state) {
    return ConnectionLost(state) || state == kStateNotImplemented;
}

} // namespace

// ---- Folder size (16) and sizes of items (40) ----

bool CFtpClient::CalculateFolderSize(const char* path, UInt64* size, bool* isFolder, const FSRef* localFolder,
                                     UInt64* localTotal) {
    const int savedTrace = traceLevel;
    if (savedTrace != kTraceLevelAll)
        Trace(kSizeTrace, kTraceStatus);
    const XString target = path != nullptr ? XString(path) : param1;
    XString remembered = currentDir;
    if (remembered.IsEmpty())
        GetCurrentDir(&remembered);
    currentDirValid = false;
    auto returnBack = [&] {
        const int kept = state;
        if (remembered.IsEmpty() || !ChangeDir(remembered.Text()))
            ChangeDirUp();
        state = kept;
    };
    auto finish = [&](bool ok, const char* word) {
        traceLevel = savedTrace;
        if (ok || savedTrace != kTraceLevelAll)
            Trace(word, kTraceStatus);
        return ok;
    };

    if (!ChangeDir(target.Text())) {
        if (isFolder != nullptr)
            *isFolder = false;
        if (state == kFtpClosedErr || state == kFtpDiscErr || state == kFtpUserErr)
            return finish(false, ShouldStop() ? kAbortedTrace : kFailedTrace);
        state = kFtpNoErr;
        UInt64 fileSize = 0;
        if (!GetRemoteSize(target.Text(), &fileSize)) {
            if (size == nullptr)
                resultText = SizeText(true, 0, 0, 0, kSizeNotFound);
            return finish(false, kFailedTrace);
        }
        if (size == nullptr)
            resultText = SizeText(false, fileSize, 1, 0, kSizeFile);
        else
            *size = fileSize;
        return finish(true, kCompletedTrace);
    }

    // A folder: totalled whether the caller wants the text or the number.
    if (isFolder != nullptr)
        *isFolder = true;
    bool complete = true;
    CFileInfoList contents;
    auto failedListing = [&] {
        returnBack();
        if (size == nullptr)
            resultText = SizeText(true, 0, 0, 0, kSizeFolderIncomplete);
        return finish(false, ShouldStop() ? kAbortedTrace : kFailedTrace);
    };
    if (!ListFolderWithOptions(&contents, 1, 0, -1, nullptr, 1))
        return failedListing();
    const uint32_t filesBefore = fileCount;
    const uint32_t foldersBefore = folderCount;
    state = kFtpNoErr;
    const UInt64 total =
        GetTotalFilesSize(&contents, 1, &complete, localFolder, nullptr, nullptr, localTotal);
    const int walkState = state;
    returnBack();
    // A walk the connection cut short totalled only part of the tree, whatever it had counted by then.
    if (ConnectionLost(walkState) || (total == 0 && (ShouldStop() || WalkBroke(walkState)))) {
        state = walkState;
        return failedListing();
    }
    if (size != nullptr)
        *size = total;
    else
        resultText = SizeText(false, total, fileCount - filesBefore, folderCount - foldersBefore,
                              complete ? kSizeFolderComplete : kSizeFolderIncomplete);
    state = kFtpNoErr;
    return finish(true, kCompletedTrace);
}

bool CFtpClient::SizesOfItems() {
    totalsOnly = false;
    if (!items) {
        state = kFtpInitErr;
        return false;
    }
    UInt64 sum = 0;
    uint32_t files = 0, folders = 0;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (items->GetNext(&entry, &pos)) {
        const bool stop = stopOnStateOnly ? IsStopping() : ShouldStop();
        if (stop || ShouldStop()) {
            resultText = SizeText(true, sum, files, folders, kSizeFolderIncomplete);
            return false;
        }
        UInt64 size = 0;
        bool folder = false;
        const uint32_t filesBefore = fileCount;
        const uint32_t foldersBefore = folderCount;
        if (!CalculateFolderSize(entry->name.Text(), &size, &folder, nullptr, nullptr)) {
            resultText = SizeText(true, sum, files, folders, kSizeFolderIncomplete);
            return false;
        }
        sum += size;
        if (folder) {
            files += fileCount - filesBefore;
            folders += folderCount - foldersBefore + 1;
        } else {
            ++files;
        }
    }
    resultText = SizeText(false, sum, files, folders, kSizeFolderComplete);
    return true;
}

// ---- Find (17) ----

bool CFtpClient::FindFiles() {
    const int savedTrace = traceLevel;
    Trace(kFindTrace, kTraceStatus);
    if (savedTrace == kTraceLevelAll)
        Trace("\r", kTraceStatus);
    else
        traceLevel = kTraceLevelOff; // the closing word completes the line
    // The session goes back to the pane's folder, not to the folder the find started in.
    XString paneFolder = currentDir;
    if (!currentDirValid && !GetCurrentDir(&paneFolder))
        paneFolder = ""; // a folder the session only guessed at is no way back
    const bool leaves = !param1.IsEmpty() && param1 != currentDir.Text();
    if (leaves && paneFolder.IsEmpty()) {
        // Nothing would lead the session back to the pane's folder afterwards.
        if (state == kFtpNoErr)
            state = kFtpReplyErr;
        traceLevel = savedTrace;
        return false;
    }
    if (leaves && !ChangeDir(param1.Text())) {
        traceLevel = savedTrace;
        return false;
    }

    findMask = std::make_unique<CDir>();
    findMask->SetMask(param2.Text() != nullptr ? param2.Text() : "", false);
    foundItems.DeleteAll();
    fileCount = 0;
    folderCount = 0;
    listOptions[0] = 1;
    listOptions[1] = 1;
    listOptions[2] = 0;

    const bool found = FindInFolder();

    listOptions[0] = listOptions[1] = listOptions[2] = -1;
    traceLevel = savedTrace;
    Trace(found ? kCompletedTrace : (ShouldStop() ? kAbortedTrace : kFailedTrace), kTraceStatus);
    const int kept = state;
    // Unnamed, the pane's folder is the one the find started in, where the walk has come back to.
    if (!paneFolder.IsEmpty() && !ChangeDir(paneFolder.Text()))
        ChangeDirUp();
    state = kept;
    findMask.reset();
    // Folders passed over inside the walk are no failure; a walk that ended early, other than by the user's
    // stop, did not search what it reports as searched.
    const bool broken = state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr;
    if (!broken && (found || ShouldStop()))
        state = kFtpNoErr;
    else if (!found && state == kFtpNoErr)
        state = kFtpReplyErr;
    char text[48];
    std::snprintf(text, sizeof text, "%u %u", fileCount, folderCount);
    resultText = text;
    return found;
}

bool CFtpClient::FindInFolder() {
    XString path;
    if (!GetCurrentDir(&path))
        path = "";
    path.RemoveTrailingSlash(pathStyle);
    CFileInfoList contents;
    if (!ListFolder(&contents, 0, false))
        return false;
    const char mode = param3.CharAt(0);
    const bool descend = std::toupper(static_cast<unsigned char>(mode)) == 'Y';
    const bool collect = std::isupper(static_cast<unsigned char>(mode)) != 0;

    // A hit goes to the main thread as a copy named by the folder it was found in; its display name stays.
    auto handOver = [&](const FileInfoClass* entry) {
        auto* copy = new FileInfoClass(*entry);
        copy->name = path;
        if (collect)
            return foundItems.Add(copy);
        state = kFtpFileFound;
        AskQuestion(reinterpret_cast<uintptr_t>(copy));
        state = kFtpNoErr;
        delete copy;
        return true;
    };

    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (contents.GetNext(&entry, &pos)) {
        if (ShouldStop())
            return false;
        const char* name = entry->name.Text() != nullptr ? entry->name.Text() : "";
        const bool folder = (entry->attrib & kAttribFolder) != 0;
        if (!folder) {
            if (findMask->MatchMask(name)) {
                ++fileCount;
                if (!handOver(entry))
                    return false;
            }
            continue;
        }
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (findMask->MatchMask(name)) {
            ++folderCount;
            if (!handOver(entry))
                return false;
        }
        if (!descend || (entry->attrib & kAttribAlias) != 0)
            continue;
        // A folder that cannot be entered or listed is passed over; a broken session ends the find, which
        // would otherwise report the folders after it as searched.
        if (!ChangeDir(name)) {
            if (WalkBroke(state))
                return false;
            continue;
        }
        state = kFtpNoErr;
        if (!FindInFolder() && WalkBroke(state))
            return false;
        // Without the way back (the folder renamed or deleted meanwhile), a step up would lead the walk on in
        // a folder it never listed.
        if (!path.IsEmpty() ? !ChangeDir(path.Text()) : !ChangeDirUp())
            return false;
        if (ShouldStop())
            return false;
    }
    return true;
}

// ---- Raw command lines (29, 30) ----

bool CFtpClient::RawCommand() {
    XString line = param1;
    line.Trim();
    if (line.Length() >= 4) {
        if (StartsWithNoCase(line, "LIST")) {
            // The console shows this listing's bytes; later listings are the panes' own again.
            rawListing = true;
            const XString argument = line.Length() >= 6 ? line.Mid(5) : XString("");
            const XString savedArgument = listingArgument;
            listingArgument = argument;
            const bool listed = ListFolder(nullptr, 0, false);
            listingArgument = savedArgument;
            rawListing = false;
            if (listed)
                return true;
            if (ShouldStop())
                return false;
            state = kFtpNoErr;
        } else if (StartsWithNoCase(line, "CDUP")) {
            return ChangeDirUp();
        } else if (StartsWithNoCase(line, "CWD ")) {
            return ChangeDir(line.Mid(4).Text());
        }
    }
    if (SendCommand(line.Text() != nullptr ? line.Text() : "") <= 0)
        return false;
    if (StartsWithNoCase(line, "ABOR"))
        return GetReply(0) > 0 && reply.replyClass < 3;
    return CheckTransferReply();
}

// ---- SITE UMASK (20, 21) ----

bool CFtpClient::SiteUmask() {
    const XString argument = param1.IsEmpty() ? XString("UMASK") : XStringConcat("UMASK ", param1);
    if (SendCommand("SITE", argument) <= 0 || !CheckTransferReply())
        return false;
    // Only a mask the server took is the one its uploads get.
    if (!param1.IsEmpty())
        umask = static_cast<uint32_t>(std::strtoul(param1.Text(), nullptr, 8));
    // A mask that takes every execute bit makes folders nobody can enter: not usable.
    if ((umask & kUmaskExecuteBits) == kUmaskExecuteBits)
        umask = kUmaskUnusable;
    return true;
}

// ---- Default permissions for a list (41) ----

bool CFtpClient::SetDefaultPermissions() {
    FileInfoClass* request = nullptr;
    int pos = 0;
    if (!items || !items->GetNext(&request, &pos)) {
        state = kFtpInitErr;
        return false;
    }
    const auto masks = static_cast<uint32_t>(request->size);
    orMask = static_cast<uint16_t>(masks >> 16);
    andMask = static_cast<uint16_t>(masks & 0xFFFF);
    const bool recursive = (request->attrib & kDefaultPermsRecursiveBit) != 0;
    items->RemoveHead();
    bool allApplied = true;
    if (!ApplyDefaultPermissionsToList(items.get(), recursive, &allApplied))
        return false;
    return allApplied;
}

// ---- Sub-folder listing for the outline view (5) ----

bool CFtpClient::ListSubfolder() {
    const XString saved = param1;
    bool useCache = true;
    for (const char* marker : kSubfolderMarkers) {
        if (param1.Left(kSubfolderMarkerLength) == marker) {
            param1 = param1.Mid(kSubfolderMarkerLength);
            useCache = false;
            break;
        }
    }
    const bool ok = ListChildFolder(nullptr, useCache);
    param1 = saved;
    return ok;
}

// ---- Download totals of a synchronisation (34) ----

bool CFtpClient::SyncDownloadTotals() {
    const XString remembered = currentDir;
    FileInfoClass* first = nullptr;
    int pos = 0;
    FSRef localFolder{};
    if (!items || !items->GetNext(&first, &pos) || first->spec == nullptr ||
        FSpMakeFSRef(first->spec, &localFolder) != noErr) {
        state = kFtpInitErr;
        return false;
    }
    syncText1 = "";
    totalsOnly = true;
    fileCount = folderCount = otherCount = 0;
    segmentValue1 = segmentValue2 = 0;
    segmentBytes = 0;
    // The first entry names the local folder; the walk is over the items after it.
    CFileInfoList walked(*items);
    walked.RemoveHead();
    UInt64 localTotal = 0;
    const UInt64 total = GetTotalFilesSize(&walked, 1, nullptr, &localFolder, nullptr, nullptr, &localTotal);
    totalsOnly = false;
    const int walkState = state;
    const bool connectionLost = ConnectionLost(walkState);
    if (connectionLost || ShouldStop()) {
        // A walk cut short compared only part of the tree: none of it may pass for the whole comparison.
        ClearSyncStore(&stores);
        if (!connectionLost && state != kFtpAbortErr && !remembered.IsEmpty())
            ChangeDir(remembered.Text());
        state = walkState != kFtpNoErr ? walkState : kFtpUserErr;
        return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(total));
    SetSyncSpec(&stores, kSyncTotalSizeKey, text);
    std::snprintf(text, sizeof text, "%u", fileCount);
    SetSyncSpec(&stores, kSyncTotalFilesKey, text);
    if (state != kFtpAbortErr && !remembered.IsEmpty())
        ChangeDir(remembered.Text());
    return true;
}
