// Totals of a remote tree (sizes, files, folders) and, while a synchronisation is being prepared, the record
// of how every remote item differs from the local item of the same place.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/stores/SyncStore.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/cf/CFString.h"
#include "platform/files/FSIterator.h"
#include "platform/files/FileRefs.h"

#include <cstring>
#include <set>
#include <string>

namespace {

// Logged when a synchronising walk is given no local-total output.
constexpr const char* kInternalErrorLog = "GetTotalFilesSize - internal error.";
constexpr const char* kFinderFileName = ".DS_Store";

// A NULL text reads as "".
const char* Text(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

// The control connection is gone: nothing further can be walked, and what was gathered is not the tree.
bool ConnectionLost(int state) {
    return state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr;
}

// Listings may hold the folder's own and parent entries, and walking them would loop.
bool IsParentOrSelf(const FileInfoClass* entry) {
    return entry->name == ".." || entry->name == ".";
}

// The local file name of a remote entry: its shown name as UTF-8, else its bytes.
std::string LocalNameOf(const FileInfoClass* entry) {
    if (!entry->cname.IsEmpty())
        return FileNameFromCFString(entry->cname.Get());
    return Text(entry->name);
}

// The item of that name in the local folder. A name that could reach anything but an item directly inside
// the folder ("..", "/" in it) has no local counterpart.
bool LocalChild(const FSRef* folder, const std::string& name, FSRef* child) {
    return folder != nullptr && IsSafeLocalName(name) && FSMakeChildRef(folder, name, child) == noErr;
}

// A local folder to walk beside the remote one: a real folder, or a link to one when links are resolved.
bool LocalFolderToWalk(const FSRef& item, bool resolveLinks, FSRef* folder) {
    if (FSRefIsDirectory(&item)) {
        *folder = item;
        return true;
    }
    if (!resolveLinks)
        return false;
    bool isFolder = false, wasLink = false;
    // A link whose target cannot be resolved, or is not a folder, is not walked.
    return FSResolveAliasFile(&item, folder, &isFolder, &wasLink) == noErr && isFolder;
}

// Leaves the walk's marks as they were when the level started, on every way out.
struct TotalsLevel {
    CFtpClient& client;
    XString localPath;
    std::string remoteFolder;
    bool marked = false;
    // Counts nesting, so only the outermost call clears walkedRemoteFolders and counts as the top.
    explicit TotalsLevel(CFtpClient& c) : client(c), localPath(c.syncText1) { ++client.totalsDepth; }
    // A remote folder is erased only by the level that inserted it, so it stays marked just while
    // the walk is inside it: a folder reached again from a sibling is walked again, and only
    // cycles are cut.
    ~TotalsLevel() {
        --client.totalsDepth;
        client.syncText1 = localPath;
        if (marked)
            client.walkedRemoteFolders.erase(remoteFolder);
    }
};

} // namespace

// Folds one entry's difference code into the code gathered so far for its folder. Equal codes
// stay, mixed stays mixed, and same yields to the other code. The table settles the remaining
// pairs: a local-newer folder with a local-only entry stays local newer, but with a server-only
// entry it becomes mixed. Any pair the table lacks keeps the folder's code.
int CFtpClient::CombineBecause(int folderCode, int entryCode) {
    if (folderCode == entryCode)
        return folderCode;
    if (folderCode == kSyncMixed || entryCode == kSyncMixed)
        return kSyncMixed;
    if (entryCode == kSyncSame)
        return folderCode;
    if (folderCode == kSyncSame)
        return entryCode;
    struct Fold {
        int folder, entry, result;
    };
    static constexpr Fold kFolds[] = {
        {kSyncLocalNewer, kSyncServerNewer, kSyncMixed},
        {kSyncLocalNewer, kSyncServerOnly, kSyncMixed},
        {kSyncLocalNewer, kSyncLocalOnly, kSyncLocalNewer},
        {kSyncServerNewer, kSyncLocalNewer, kSyncMixed},
        {kSyncServerNewer, kSyncServerOnly, kSyncServerNewer},
        {kSyncServerNewer, kSyncLocalOnly, kSyncMixed},
        {kSyncServerOnly, kSyncLocalNewer, kSyncMixed},
        {kSyncServerOnly, kSyncServerNewer, kSyncServerNewer},
        {kSyncServerOnly, kSyncLocalOnly, kSyncMixed},
        {kSyncLocalOnly, kSyncLocalNewer, kSyncLocalNewer},
        {kSyncLocalOnly, kSyncServerNewer, kSyncMixed},
        {kSyncLocalOnly, kSyncServerOnly, kSyncMixed},
    };
    for (const Fold& f : kFolds) {
        if (f.folder == folderCode && f.entry == entryCode)
            return f.result;
    }
    return folderCode;
}

// Walks a remote listing depth first and answers its total bytes. With totalsOnly set it also
// records the walk in the sync store: a FOLDERS row for this level and a FILES row for each entry
// that differs. It also leaves syncFolderCode and lastSyncFolderId, the level's combined code and
// row id, for the caller. The current remote folder changes as subfolders are entered, and goBack
// returns to it.
UInt64 CFtpClient::GetTotalFilesSize(CFileInfoList* list, int top, bool* complete, const FSRef* localFolder,
                                     const char* startFolder, SInt64* folderId, UInt64* localTotal) {
    // After a lost connection the walk answers 0 at once.
    if (ConnectionLost(state) || list == nullptr)
        return 0;
    // Only the caller's own walk is the top one; the walks of links measured inside it are not, so a link
    // met there is followed only as the preference says.
    const bool topLevel = top == 1 && totalsDepth == 0;
    if (totalsDepth == 0)
        walkedRemoteFolders.clear();
    TotalsLevel level(*this);

    XString start("");
    if (startFolder != nullptr) {
        start = startFolder;
    } else {
        // A reply error from the directory query is not kept; the walk goes on with no start
        // folder.
        const int before = state;
        if (!GetCurrentDir(&start)) {
            start = "";
            if (state == kFtpReplyErr)
                state = before;
        }
    }
    if (!start.IsEmpty()) {
        level.remoteFolder = Text(start);
        // An empty start is never marked, so a cycle through it is not detected.
        level.marked = walkedRemoteFolders.insert(level.remoteFolder).second;
        if (!level.marked) {
            // A link led back into a folder the walk is inside of.
            syncFolderCode = kSyncSame;
            // With lastSyncFolderId 0 and a same code, the caller sees the repeated folder as
            // having no row and no difference, and it adds 0 bytes.
            lastSyncFolderId = 0;
            return 0;
        }
    }

    const bool syncing = totalsOnly;
    // The top level always follows local links; nested levels follow them only when the preference
    // allows.
    const bool resolveLocalLinks = topLevel || PrefsLocalLinks();
    UInt64 ownLocalTotal = 0;
    if (localTotal == nullptr) {
        // Every synchronising caller is expected to pass localTotal; a private counter keeps the
        // walk going when none does.
        if (syncing)
            LogCString(kInternalErrorLog);
        localTotal = &ownLocalTotal;
    }
    SInt64 id = 0;
    int folderCode = kSyncSame;
    if (syncing) {
        // syncText1 takes the local folder's path, so the FOLDERS row and the nested levels see
        // it; TotalsLevel restores the earlier value on return.
        if (localFolder != nullptr)
            syncText1 = localFolder->path.c_str();
        // A level with no local folder is recorded as server only.
        id = AddSyncFolder(&stores, Text(start), Text(syncText1),
                           localFolder == nullptr ? kSyncServerOnly : kSyncSame);
        // The outermost folder's id goes into SYNSPEC under kSyncRootIdKey.
        if (topLevel)
            SetSyncSpecInt(&stores, kSyncRootIdKey, static_cast<int>(id));
        if (folderId != nullptr)
            *folderId = id;
        // Local-only items are scanned before the remote entries, and their included sizes go into
        // localTotal and, through folderCode, into this level's code.
        if (localFolder != nullptr && syncOptions[kSyncOptionLocalOnly] != kSyncLeave)
            *localTotal += ScanLocalOnlyItems(localFolder, list, id, resolveLocalLinks, &folderCode);
    }
    // A folder's own listing can give a zero size for a file that has one; a segmented download needs the
    // real sizes.
    CFileInfoList fresh;
    // An extra listing, made only at the top level of a segmented transfer; its sizes fill in zero
    // sizes below.
    const bool haveFresh =
        topLevel && segments != nullptr && ListFolderWithOptions(&fresh, 1, 0, -1, nullptr, 0);

    const bool sizeMode = transferOptionA;
    XString asTextPatterns("");
    SPatternNode* asText = nullptr;
    // A DOS server stores text with CR LF: a file going as text is compared by the size it will have there,
    // unless text files go in binary anyway (as a download would send them).
    const bool textGoesBinary = isUnixServer && PrefsOptTextFiles();
    // The text patterns are loaded only when the size of a text file on the server can differ from
    // its local size.
    if (syncing && pathStyle == kPathStyleDos && !textGoesBinary) {
        PrefsAsText(&asTextPatterns);
        ParsePatternList(&asText, Text(asTextPatterns));
    }
    // Frees the pattern list on every return path, including the early ones inside the loop.
    struct PatternGuard {
        SPatternNode** list;
        ~PatternGuard() { FreePatternList(list); }
    } patternGuard{&asText};

    // Folds an entry's code into folderCode using the option chosen for that kind of difference,
    // and a kind whose option is kSyncListed counts as the same. A size difference takes the newer
    // option when that option is listed, else the local-newer one.
    auto fold = [&](int code) {
        int option = kSyncLeave;
        switch (code) {
        case kSyncServerOnly:
            option = syncOptions[kSyncOptionServerOnly];
            break;
        case kSyncServerNewer:
            option = syncOptions[kSyncOptionNewer];
            break;
        case kSyncLocalNewer:
            option = syncOptions[kSyncOptionLocalNewer];
            break;
        case kSyncSizeDiffers:
            option = syncOptions[kSyncOptionNewer] == kSyncListed ? static_cast<int>(kSyncListed)
                                                                  : syncOptions[kSyncOptionLocalNewer];
            break;
        default:
            break;
        }
        folderCode = CombineBecause(folderCode, option == kSyncListed ? kSyncSame : code);
    };
    // Returns to this level's folder by its absolute path, or goes one level up when there is no
    // path or the change fails.
    auto goBack = [&] {
        if (start.IsEmpty() || !ChangeDir(Text(start)))
            ChangeDirUp();
    };

    UInt64 total = 0;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    // A stop request abandons the whole level with 0.
    while (list->GetNext(&entry, &pos)) {
        if (ShouldStop())
            return 0;
        if (IsParentOrSelf(entry))
            continue;
        const char* name = Text(entry->name);
        // Every remote name except "." and ".." gets an OFFLINE row, including entries skipped
        // below.
        if (syncing)
            AddOfflineEntry(&stores, static_cast<int>(id), name);
        const std::string localName = LocalNameOf(entry);
        FSRef localItem;
        // The local item is looked up under the entry's local name; localSub is set only when that
        // item is a folder to walk.
        const bool localExists = LocalChild(localFolder, localName, &localItem);
        FSRef localSub;
        const bool localSubFolder = localExists && LocalFolderToWalk(localItem, resolveLocalLinks, &localSub);
        bool isFolder = (entry->attrib & (kAttribFolder | kAttribVolume)) != 0;
        const bool isLink = (entry->attrib & kAttribAlias) != 0;
        UInt64 entrySize = entry->size;

        // A link that is not followed adds nothing: the transfers skip it too, and counting its listed size
        // would count the bytes of its target's name.
        if (isLink && !topLevel && !PrefsFollowLinks())
            continue;
        // A followed link is measured by CalculateFolderSize. A provisional row with folder value
        // 1 is written first and then updated or deleted according to what the measurement finds.
        if (isLink) {
            const int linkCode = localExists ? kSyncServerNewer : kSyncServerOnly;
            if (syncing)
                AddSyncFile(&stores, static_cast<int>(id), name, "", 1, linkCode, 0, &entry->time, 0,
                            nullptr);
            const XString savedLocal = syncText1;
            // While the link is measured, syncText1 names its local place; the earlier value is
            // put back afterwards.
            syncText1 = PathJoin(Text(savedLocal), localName).c_str();
            UInt64 measured = 0;
            bool linkIsFolder = false;
            const UInt64 localBefore = *localTotal;
            const bool measuredOk = CalculateFolderSize(name, &measured, &linkIsFolder,
                                                        localSubFolder ? &localSub : nullptr, localTotal);
            syncText1 = savedLocal;
            // A failed measurement removes the row and marks the walk incomplete only at the top
            // level. A lost connection ends the walk; any other error is cleared and the entry
            // skipped.
            if (!measuredOk) {
                if (topLevel && complete != nullptr)
                    *complete = false;
                if (syncing)
                    DeleteSyncFile(&stores, static_cast<int>(id), name);
                if (ConnectionLost(state))
                    return 0;
                state = kFtpNoErr;
                continue;
            }
            if (linkIsFolder) {
                if (offlineCache && !start.IsEmpty()) {
                    FILE* links = offlineCache->OpenLinkListing(Text(OfflineServerKey()), Text(user),
                                                                Text(start), true);
                    if (links != nullptr) {
                        // The file is open at its start: the name goes after what it holds.
                        if (!FindLinkInFile(name, links) && std::fseek(links, 0, SEEK_END) == 0)
                            std::fprintf(links, "%s\n", name);
                        std::fclose(links);
                    }
                }
                if (syncing) {
                    // A server-only folder link gets no row when server-only items are left alone.
                    if (!localExists && syncOptions[kSyncOptionServerOnly] == kSyncLeave) {
                        DeleteSyncFile(&stores, static_cast<int>(id), name);
                        continue;
                    }
                    // The update takes the link's measured size, the local bytes added during the
                    // measurement, its code and lastSyncFolderId as the measurement left it;
                    // folder 0 is stored as 1.
                    UpdateSyncFile(&stores, static_cast<int>(id), name, measured, *localTotal - localBefore,
                                   localExists ? syncFolderCode : kSyncServerOnly,
                                   static_cast<int>(lastSyncFolderId), 0);
                    fold(localExists ? syncFolderCode : kSyncServerOnly);
                }
                total += measured;
                continue;
            }
            if (syncing)
                DeleteSyncFile(&stores, static_cast<int>(id), name);
            // A link to a file is handled below as a file of the measured size, with its
            // provisional row removed.
            isFolder = false;
            entrySize = measured;
        }

        if (isFolder) {
            // While synchronising, a folder is skipped when transferOptionB is off or when a
            // server-only folder would be left alone.
            if (syncing &&
                (!transferOptionB || (!localExists && syncOptions[kSyncOptionServerOnly] == kSyncLeave)))
                continue;
            ++folderCount;
            // Plain totals with no completeness output trust a folder's listed size and do not
            // enter the folder.
            if (!syncing && complete == nullptr && entry->size != 0) {
                total += entry->size;
                continue;
            }
            // A folder that cannot be entered is skipped and the walk marked incomplete; only a
            // lost connection ends the walk.
            if (!ChangeDir(name)) {
                if (complete != nullptr)
                    *complete = false;
                if (ConnectionLost(state))
                    return 0;
                state = kFtpNoErr;
                continue;
            }
            XString childPath("");
            if (syncing)
                GetCurrentDir(&childPath);
            CFileInfoList contents;
            // Links are listed (and resolved) only where they are to be followed.
            if (!ListFolderWithOptions(&contents, 1, 1, PrefsFollowLinks() ? 1 : 0, nullptr, 1)) {
                if (complete != nullptr)
                    *complete = false;
                if (ConnectionLost(state))
                    return 0;
                state = kFtpNoErr;
                // The folder was already entered, so the walk goes back before skipping it.
                goBack();
                continue;
            }
            // Provisional row for the subfolder, with its full remote path as fullname;
            // CheckSyncFolderDone finds this row by that path.
            if (syncing)
                AddSyncFile(&stores, static_cast<int>(id), name, Text(childPath), 1,
                            localExists ? kSyncServerNewer : kSyncServerOnly, entry->size, &entry->time, 0,
                            nullptr);
            const XString savedLocal = syncText1;
            syncText1 = PathJoin(Text(savedLocal), localName).c_str();
            SInt64 childId = 0;
            const UInt64 localBefore = *localTotal;
            // Recurses with top 0 and no start folder, so the child reads its current directory;
            // childId receives the child's FOLDERS id.
            const UInt64 folderTotal = GetTotalFilesSize(
                &contents, 0, complete, localSubFolder ? &localSub : nullptr, nullptr, &childId, localTotal);
            syncText1 = savedLocal;
            // Without a local folder to walk beside it, the child counts as server only, whatever
            // code it reported.
            const int childCode = localSubFolder ? syncFolderCode : kSyncServerOnly;
            if (ShouldStop() || ConnectionLost(state))
                return 0;
            // A server-only folder's bytes count only when server-only items are included.
            if (!syncing || localExists || syncOptions[kSyncOptionServerOnly] == kSyncInclude)
                total += folderTotal;
            if (syncing) {
                StoreTable rows;
                int rowCount = 0;
                // The child's FILES row count becomes the folder value, which is stored as count +
                // 1.
                GetSyncFolderFiles(&stores, static_cast<int>(childId), &rows, &rowCount);
                UpdateSyncFile(&stores, static_cast<int>(id), name, folderTotal, *localTotal - localBefore,
                               childCode, static_cast<int>(childId), rowCount);
                // A folder with a local counterpart and no differing rows is removed from the
                // store and taken off folderCount; otherwise its code is folded in.
                if (localExists && CheckSyncFolderDone(&stores, Text(childPath), nullptr)) {
                    --folderCount;
                } else {
                    fold(childCode);
                }
            }
            goBack();
            continue;
        }

        // A file.
        if (PrefsDSStore() && entry->name == kFinderFileName)
            continue;
        // A zero size is replaced from the fresh top-level listing when that listing has an entry
        // of the same name.
        if (entrySize == 0 && haveFresh) {
            if (const FileInfoClass* listed = fresh.FindByName(name))
                entrySize = listed->size;
        }
        // Plain totals count every file.
        if (!syncing) {
            total += entrySize;
            ++fileCount;
            ++otherCount;
            continue;
        }
        // With no local item the file is server only; otherwise CompareRemoteItemWithLocal sets
        // the code, the local date and the local size.
        UInt32 because = kSyncServerOnly;
        UTCDateTime localDate{};
        UInt64 localSize = 0;
        if (localExists) {
            FileInfoClass compared(*entry);
            compared.size = entrySize;
            const bool textSize = asText != nullptr && NameMatchesPatterns(asText, name);
            // The comparison works on a copy carrying the corrected size, so the listed entry is
            // not changed; a failed comparison or an unreadable local item drops the file.
            if (!CompareRemoteItemWithLocal(&compared, localFolder, sizeMode, textSize, resolveLocalLinks,
                                            &because, &localDate, &localSize))
                continue;
            if (because == kBecauseUnreadable)
                continue;
        }
        int counted = static_cast<int>(because);
        // A kind whose option is leave gets no row, and neither does any other code, such as same.
        // A size difference counts as server newer when that option is active, else as local
        // newer, and is dropped when both are left alone.
        switch (because) {
        case kSyncServerOnly:
            if (syncOptions[kSyncOptionServerOnly] == kSyncLeave)
                continue;
            break;
        case kSyncServerNewer:
            if (syncOptions[kSyncOptionNewer] == kSyncLeave)
                continue;
            break;
        case kSyncLocalNewer:
            if (syncOptions[kSyncOptionLocalNewer] == kSyncLeave)
                continue;
            break;
        case kSyncSizeDiffers:
            if (syncOptions[kSyncOptionNewer] != kSyncLeave)
                counted = kSyncServerNewer;
            else if (syncOptions[kSyncOptionLocalNewer] != kSyncLeave)
                counted = kSyncLocalNewer;
            else
                continue;
            break;
        default:
            continue;
        }
        // Server-side differences add to the download counts and total; local-newer ones add to
        // the upload counts only when local-newer items are included.
        if (counted == kSyncServerOnly || counted == kSyncServerNewer) {
            ++fileCount;
            ++otherCount;
            total += entrySize;
        } else if (syncOptions[kSyncOptionLocalNewer] == kSyncInclude) {
            ++segmentValue1;
            ++otherCount;
            segmentBytes += localSize;
        }
        *localTotal += localSize;
        // The row keeps the code before counting, so a size difference is stored as a size
        // difference.
        AddSyncFile(&stores, static_cast<int>(id), name, "", 0, static_cast<int>(because), entrySize,
                    &entry->time, localSize, &localDate);
        fold(static_cast<int>(because));
    }
    // Published for the caller, which reads them right after this call returns.
    syncFolderCode = folderCode;
    lastSyncFolderId = id;
    return total;
}

// Records each item of the local folder that has no remote entry of the same local name as a
// local-only FILES row in folderId. It answers the bytes of those rows when local-only items are
// included. The file counts segmentValue1 and otherCount grow for every recorded item, but
// segmentBytes and folderCode change only when those items are included.
UInt64 CFtpClient::ScanLocalOnlyItems(const FSRef* localFolder, CFileInfoList* remoteList, SInt64 folderId,
                                      bool followAliases, int* folderCode) {
    if (localFolder == nullptr)
        return 0;
    FSIterator iterator;
    if (iterator.Open(localFolder) != noErr)
        return 0;
    // A name is stored in the server's encoding when it converts.
    const CFStringEncoding encoding = ServerTextEncoding();
    const bool include = syncOptions[kSyncOptionLocalOnly] == kSyncInclude;
    // The remote half finds a remote entry's local item by its local name; this half must use the same
    // rule, or one local file would be both matched and "local only".
    std::set<std::string> remoteLocalNames;
    if (remoteList != nullptr) {
        FileInfoClass* remote = nullptr;
        int at = 0;
        while (remoteList->GetNext(&remote, &at))
            remoteLocalNames.insert(LocalNameOf(remote));
    }
    UInt64 result = 0;
    FSRef item;
    std::string name;
    FSCatalogInfo info;
    // A stop request ends the scan with what was gathered so far.
    while (iterator.Next(&item, &name, &info) == noErr) {
        if (ShouldStop())
            break;
        // There is no invisible flag here apart from the leading dot.
        if (!name.empty() && name[0] == '.' && !PrefsShowPer())
            continue;
        if (PrefsDSStore() && name == kFinderFileName)
            continue;
        CFStringRef text = CFStringCreateWithQString(QString::fromUtf8(name.c_str()));
        char serverName[kServerNameBytes] = {};
        const bool converted =
            text != nullptr && CFStringGetCString(text, serverName, sizeof serverName, encoding);
        if (text != nullptr)
            CFRelease(text);
        // The match uses the UTF-8 local name, the same form LocalNameOf gives for the remote
        // entries.
        if (remoteLocalNames.count(name) != 0)
            continue;

        FSRef target = item;
        bool isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        if (info.isSymbolicLink) {
            bool targetIsFolder = false, wasLink = false;
            // A link is resolved only when followAliases is set; an unresolved link is measured as
            // itself.
            if (followAliases && FSResolveAliasFile(&item, &target, &targetIsFolder, &wasLink) == noErr)
                isFolder = targetIsFolder;
        }
        UInt64 size = 0;
        UInt32 files = 0;
        if (isFolder) {
            // The counter enters no folder twice and follows no link inside the folder.
            CMacFSFinder counter;
            counter.callback = ClientStopCallback;
            counter.context = this;
            size = counter.CountPath(target.path.c_str());
            // A stopped count ends the scan, and the items already recorded stay.
            if (size == CMacFSFinder::kCountStopped)
                break;
            files = counter.files;
            segmentValue1 += files;
            otherCount += files;
        } else {
            UTCDateTime ignored{};
            FSRefGetSizeAndModDate(&target, &ignored, &size, kSizeModeDataLogical, followAliases);
            ++segmentValue1;
            ++otherCount;
        }
        // A name that did not convert is stored as its UTF-8 bytes. A folder's value is 1 plus its
        // file count, for example 1 + 12 = 13; the remote size is 0, and the local modification
        // date is kept.
        AddSyncFile(&stores, static_cast<int>(folderId), converted ? serverName : name.c_str(),
                    localFolder->path.c_str(), isFolder ? 1 + static_cast<int>(files) : 0, kSyncLocalOnly, 0,
                    nullptr, size, &info.contentModDate);
        if (include) {
            result += size;
            segmentBytes += size;
            if (folderCode != nullptr)
                *folderCode = CombineBecause(*folderCode, kSyncLocalOnly);
        }
    }
    return result;
}
