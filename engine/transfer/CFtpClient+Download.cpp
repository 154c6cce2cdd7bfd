// The download command: a selection of remote files and folders copied, recursively, into a local folder.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/ResumeStore.h"
#include "engine/transfer/LocalNames.h"
#include "engine/transfer/SegmentResume.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"

#include <QDateTime>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>

namespace {

// Entries with this bit are walked as folders, like kAttribFolder ones: DownloadFolder does not
// take them as files, and DownloadItems will not trust a precalculated size while any item carries
// it.
constexpr UInt32 kAttribFolderLike = 0x2000;
// Set on the typed-path entry: ExpandPathItem then does not try to enter the path and looks its
// last name up in the parent folder's listing.
constexpr UInt32 kAttribInParent = 0x0400;

// The option bits are read from the header entry's attrib (item 0), never from the items. With
// this bit, DownloadItems first changes to the remote folder held in the header's user text.
constexpr UInt32 kOptionEnterFolder = 0x0001;
// A move: DownloadItems records what arrived and then deletes those remote items in a second
// phase.
constexpr UInt32 kOptionMove = 0x0002;
// Item 1 is a typed path. DownloadItems has ExpandPathItem replace it by what the path names, then
// reads the header again.
constexpr UInt32 kOptionPathItem = 0x0020;
// Skips both the byte total and the question asked before a download that holds folders.
constexpr UInt32 kOptionNoConfirm = 0x0400;
// Keeps DownloadItems from loading the default-action pattern list.
constexpr UInt32 kOptionNoDefaultAction = 0x2000;

// Reads one entry with GetNext starting at the given position. Gives null when the list is null or
// GetNext finds nothing there, so callers check only the pointer.
FileInfoClass* EntryAt(CFileInfoList* list, int index) {
    FileInfoClass* entry = nullptr;
    int pos = index;
    return list != nullptr && list->GetNext(&entry, &pos) ? entry : nullptr;
}

// Never gives null, so the result can go straight into std::string, strcmp and path joins.
const char* Text(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

// The part after the last separator of a remote path by its style (VMS: after "]").
std::string LastRemoteComponent(const std::string& path, int style) {
    // Trailing separators are dropped, but a lone one is kept. For example, "/pub/docs/" becomes
    // "/pub/docs" and gives "docs", while "/" stays "/" and gives "", which ExpandPathItem shows
    // as the root folder's name.
    std::string trimmed = path;
    const char separator = style == 2 ? '\\' : '/';
    while (trimmed.size() > 1 && trimmed.back() == separator)
        trimmed.pop_back();
    size_t cut = style == 3 ? trimmed.find_last_of(']') : trimmed.find_last_of(separator);
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Trailing separators are not trimmed here. "/pub/a.txt" gives "/pub", "/a.txt" gives "/", and
// "a.txt" gives "", which callers take as the current folder. In style 3, "[A.B]F.TXT" gives
// "[A.B]", with the bracket kept.
std::string RemoteParent(const std::string& path, int style) {
    const char separator = style == 2 ? '\\' : '/';
    size_t cut = style == 3 ? path.find_last_of(']') : path.find_last_of(separator);
    if (cut == std::string::npos)
        return std::string();
    if (style == 3)
        return path.substr(0, cut + 1);
    return cut == 0 ? std::string(1, separator) : path.substr(0, cut);
}

} // namespace

// Always refuses with kStateNotImplemented. That state is none of the connection errors
// ExpandPathItem checks for, so the typed path is then looked up in its parent folder.
bool CFtpClient::ChangeCurrentDirS3(const char*) {
    state = kStateNotImplemented;
    return false;
}

XString CFtpClient::MakeHTTPLink(const char*, int64_t) {
    return XString("");
}

// The connect and login calls take their arguments from param1 and param2. Each call's values are
// set just before it, and the caller's command parameters are restored after both calls, on the
// failure path too.
bool CFtpClient::ReconnectAndEnter(const char* folder) {
    XString savedParam1 = param1, savedParam2 = param2;
    // The server record names the address; a transfer command's own parameters are not an address.
    if (serverInfo != nullptr && !serverInfo->addr.IsEmpty())
        param1 = serverInfo->addr;
    // TLS as the connection being replaced had it, or as the record asks: the login must not go out in the
    // clear because a transfer command's parameter took the place of the connect command's.
    const bool wantTls = tlsOn || (serverInfo != nullptr && serverInfo->protocol == kServerProtocolFtpTls);
    param2 = wantTls ? "SSL" : "";
    // param1 holds the server record's address and param2 holds "SSL" when TLS is wanted, both set
    // just above.
    const bool connectedAgain = ConnectNewSocket();
    param1 = savedParam1;
    param2 = savedParam2;
    if (!connectedAgain)
        return false;
    // The login gets an empty param1 and the stored password.
    param1 = "";
    param2 = password;
    bool ok = Login();
    param1 = savedParam1;
    param2 = savedParam2;
    // The folder is entered only after a successful login. A null or empty folder leaves the
    // server's starting folder.
    if (ok && folder != nullptr && *folder != '\0')
        ok = ChangeDir(folder);
    return ok;
}

// The list holds a header at 0 and the typed path at 1. On success, the list is rebuilt as a
// header copy followed by the folder's contents, or by the one file found. For a folder, the
// header's local folder becomes a new local sub-folder named after the remote folder.
bool CFtpClient::ExpandPathItem(CFileInfoList* list) {
    FileInfoClass* header = EntryAt(list, 0);
    FileInfoClass* pathEntry = EntryAt(list, 1);
    if (header == nullptr || pathEntry == nullptr)
        return false;
    // A copy is taken because list->DeleteAll below destroys the entry that header points to.
    FileInfoClass headerCopy(*header);
    // The header's option bits are all replaced by kAttribFolder.
    headerCopy.attrib = kAttribFolder;
    const std::string path = Text(pathEntry->name);
    const std::string last = LastRemoteComponent(path, pathStyle);
    bool result = false;

    // A typed path may name a file as well as a folder: one that cannot be entered is looked for in its
    // folder.
    bool inParent = (pathEntry->attrib & kAttribInParent) != 0;
    if (!inParent) {
        // In style 3, a path is entered only when it ends in ']'. Any other style-3 path counts as
        // not entered and goes to the parent lookup.
        bool entered;
        if (pathStyle == 3)
            entered = !path.empty() && path.back() == ']' ? ChangeDir(path.c_str()) : false;
        else if (GetProtocolKind() == kProtocolKindAmazonS3)
            entered = ChangeCurrentDirS3(path.c_str());
        else
            entered = ChangeDir(path.c_str());
        // The cached current folder may no longer match after the attempts above, so it is
        // dropped.
        ForgetCurrentDir();
        // Only a refusal: a connection lost or stopped on the way keeps its error.
        inParent = !entered && !path.empty() && state != kFtpClosedErr && state != kFtpDiscErr &&
                   state != kFtpUserErr && !IsStopRequested();
        // The refusal is cleared so that the parent lookup starts without an error.
        if (inParent)
            state = kFtpNoErr;
        CFileInfoList listed;
        if (entered && ListFolderWithOptions(&listed, 1, 1, 0, nullptr, 0)) {
            // The list is emptied before the local folder is made. If that creation fails, the
            // list stays empty and the function returns false.
            list->DeleteAll();
            CString folderName;
            if (last.empty() || last == "/")
                folderName.LoadLocalized(CFSTR("RootFoldName"));
            else
                MakeServerCString(&folderName, last.c_str());
            FSRef headerFolder;
            const bool haveHeader =
                headerCopy.spec != nullptr && FSpMakeFSRef(headerCopy.spec, &headerFolder) == noErr;
            FSRef made;
            // Only a result of 1 counts as a new local folder, the same value DownloadFolder
            // treats as made.
            if (haveHeader && CreateLocalFolder(&headerFolder, &made, folderName.Get(), false) == 1) {
                // The header copy now points at the new local folder, so the folder's entries are
                // written inside it.
                FSSpec madeSpec{kLocalVolumeRefNum, PathParent(made.path), PathLastComponent(made.path)};
                headerCopy.SetFSSpec(&madeSpec);
                list->Add(new FileInfoClass(headerCopy));
                FileInfoClass* entry = nullptr;
                int pos = 0;
                while (listed.GetNext(&entry, &pos)) {
                    // ".." is dropped. result becomes true only once at least one entry is copied,
                    // so an empty remote folder ends as a failure.
                    if (std::strcmp(Text(entry->name), "..") == 0)
                        continue;
                    list->Add(new FileInfoClass(*entry));
                    result = true;
                }
            }
        }
    }
    if (inParent) {
        const std::string parent = RemoteParent(path, pathStyle);
        // An empty parent means the path had no folder part, and the current folder is searched.
        bool entered = parent.empty() || ChangeDir(parent.c_str());
        CFileInfoList listed;
        if (entered && ListFolderWithOptions(&listed, 1, 1, 0, nullptr, 0)) {
            // The typed entry's local spec is copied before DeleteAll destroys pathEntry.
            FSSpec* ownSpec = pathEntry->spec != nullptr ? new FSSpec(*pathEntry->spec) : nullptr;
            FileInfoClass* found = listed.FindByName(last.c_str());
            FileInfoClass* copy = found != nullptr ? new FileInfoClass(*found) : nullptr;
            list->DeleteAll();
            list->Add(new FileInfoClass(headerCopy));
            if (copy != nullptr) {
                // The found entry takes the local spec of the typed path in place of its own.
                copy->SetFSSpec(ownSpec);
                list->Add(copy);
                result = true;
            }
            delete ownSpec;
        }
    }
    // A failure that left no error behind becomes kFtpFileIncompl, with errorPath naming the typed
    // path. An error already set, such as a lost connection, is kept.
    if (!result && state == kFtpNoErr) {
        state = kFtpFileIncompl;
        errorPath = path.c_str();
    }
    return result;
}

// The flow runs in order: a loop settles the header (link resolution, entering a folder, path
// expansion), then the transfer type is chosen and sent, the total is counted and confirmed,
// DownloadFolder runs, and for a move the delete phase follows. The command ends back in the
// remote folder it started in.
bool CFtpClient::DownloadItems(bool synchronisation) {
    XString commandFolder = currentDir;
    XString headerFolderText("");
    // Resume records survive only an upload restart or keepResumeState. The restart flag is
    // consumed here, so it holds for one command.
    if (!uploadRestart && !keepResumeState)
        ClearResumeInfo(&stores);
    uploadRestart = false;
    const bool isFtp = GetProtocolKind() == kProtocolKindFtp;
    const bool syncOnEntry = syncTransfer;
    bool move = false;
    bool noDefaultAction = false;
    FSRef headerRef;
    bool haveHeaderRef = false;
    // traceLevel 1 is silenced while the command is prepared. It is restored before each return
    // that follows this point.
    const int savedTrace = traceLevel;

    // The loop repeats only after a path item has been expanded, because ExpandPathItem replaced
    // the entries that header and first pointed to.
    for (;;) {
        preCalculated = PrefsPreCalcSize();
        FileInfoClass* header = EntryAt(items.get(), 0);
        FileInfoClass* first = EntryAt(items.get(), 1);
        if (header == nullptr || first == nullptr) {
            state = kFtpUnknownErr;
            return false;
        }
        // A folder as the first item, or the header's option bit, turns off the default action for
        // this command.
        noDefaultAction =
            (first->attrib & kAttribFolder) != 0 || (header->attrib & kOptionNoDefaultAction) != 0;
        haveHeaderRef = false;
        if (header->spec != nullptr) {
            if (FSpMakeFSRef(header->spec, &headerRef) != noErr) {
                state = kFtpFileCreateErr;
                return false;
            }
            // A folder reached through a link is written into its target.
            char resolved[PATH_MAX];
            // When realpath fails, the header is left as it was. When it succeeds, the header's
            // spec is replaced by the resolved target.
            if (realpath(headerRef.path.c_str(), resolved) != nullptr) {
                FSPathMakeRef(resolved, &headerRef, nullptr);
                FSSpec target{kLocalVolumeRefNum, PathParent(headerRef.path),
                              PathLastComponent(headerRef.path)};
                header->SetFSSpec(&target);
            }
            haveHeaderRef = true;
        }
        if (traceLevel == 1)
            traceLevel = 0;
        if (header->attrib & kOptionEnterFolder) {
            headerFolderText = header->user;
            ChangeDir(Text(headerFolderText));
        }
        if (header->attrib & kOptionMove)
            move = true;
        if (header->attrib & kOptionPathItem) {
            ForgetCurrentDir();
            if (!ExpandPathItem(items.get())) {
                traceLevel = savedTrace;
                return false;
            }
            continue;
        }
        break;
    }

    FileInfoClass* header = EntryAt(items.get(), 0);
    typePerFile = false;
    // SFTP has no TYPE command, but its text transfers convert line ends on our side: the same letters.
    const bool isSftp = GetProtocolKind() == kProtocolKindSftp;
    if (isFtp || isSftp) {
        // header->size chooses the type. 1 and 5 mean per file: "X", or "I" when the server is
        // Unix and the text-files preference is on. 2 is binary and 3 is text. Any other value
        // fails the command.
        switch (header->size) {
        case 1:
        case 5:
            if (isUnixServer && PrefsOptTextFiles())
                transferType = "I";
            else
                transferType = "X";
            typePerFile = true;
            break;
        case 2:
            transferType = "I";
            break;
        case 3:
            transferType = "A";
            break;
        default:
            traceLevel = savedTrace;
            state = kFtpUnknownErr;
            return false;
        }
        // Without a local folder in the header, the force-ASCII preference makes the whole command
        // text.
        if (header->spec == nullptr && PrefsForceAscii())
            transferType = "A";
        XString patterns("");
        // The pattern list is loaded only when the type is decided per file.
        if (transferType == "X" || typePerFile) {
            PrefsAsText(&patterns);
            ParsePatternList(&patternList, Text(patterns));
        }
        // In a synchronisation, TYPE is skipped when currentType already matches (0 is binary, 1
        // is text). For example, "I" with currentType 0 sends nothing.
        if (isFtp && transferType != "X") {
            const bool wantText = transferType == "A";
            const bool inForce = (currentType == 0 && !wantText) || (currentType == 1 && wantText);
            if (!(syncOnEntry && inForce)) {
                bool done = false;
                // Any failed send or refused reply leads to one more try. That try first
                // reconnects and goes back to commandFolder; a failed reconnect ends the loop.
                for (int attempt = 0; attempt < 2 && !done; ++attempt) {
                    if (attempt == 1 && !ReconnectAndEnter(Text(commandFolder)))
                        break;
                    if (SendCommand("TYPE", wantText ? "A" : "I") <= 0)
                        continue;
                    currentType = wantText ? 1 : 0;
                    readingReply = true;
                    done = CheckTransferReply();
                    readingReply = false;
                }
                // A failure that set no error is reported as kFtpReplyErr.
                if (!done) {
                    traceLevel = savedTrace;
                    if (state == kFtpNoErr)
                        state = kFtpReplyErr;
                    return false;
                }
            }
        }
    } else {
        transferType = "I";
    }

    // Even without the preference, the sizes count as precalculated when no item (header excluded,
    // pos starts at 1) is a folder, alias or folder-like.
    if (!preCalculated) {
        preCalculated = true;
        FileInfoClass* entry = nullptr;
        int pos = 1;
        while (items->GetNext(&entry, &pos)) {
            if (entry->attrib & (kAttribFolder | kAttribAlias | kAttribFolderLike))
                preCalculated = false;
        }
    }
    syncTransfer = synchronisation;
    if ((preCalculated || keepResumeState) && !(header->attrib & kOptionNoConfirm) && !synchronisation) {
        folderCount = 0;
        // The header names the local folder; it is no item to count.
        CFileInfoList counted(*items);
        counted.RemoveHead();
        jobTotalBytes = static_cast<double>(GetTotalFilesSize(
            &counted, 1, nullptr, haveHeaderRef ? &headerRef : nullptr, nullptr, nullptr, nullptr));
        if (state == kStateNotImplemented)
            state = kFtpNoErr;
    }
    traceLevel = savedTrace;

    // Returns to the command's starting folder, except after an abort. The current error state is
    // kept across the ChangeDir.
    auto returnHome = [&] {
        if (state != kFtpAbortErr && !commandFolder.IsNull() && commandFolder.Length() > 0) {
            const int kept = state;
            ChangeDir(Text(commandFolder));
            state = kept;
        }
    };
    // After these connection errors the command returns without returnHome.
    if (state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr) {
        syncTransfer = false;
        return false;
    }
    if (ShouldStop()) {
        returnHome();
        syncTransfer = false;
        return false;
    }
    if (!synchronisation) {
        // folderCount was zeroed and then filled by the count above. The question is asked only
        // when that count found folders.
        if (!(header->attrib & kOptionNoConfirm) && folderCount > 0) {
            state = kFtpSetSize;
            if (AskQuestion(reinterpret_cast<uintptr_t>(items.get())) == kAnswerStop) {
                returnHome();
                syncTransfer = false;
                return false;
            }
            state = kFtpNoErr;
        }
        doneBytes = 0;
        startTime = remainStartTime = lastSpeedTime = Now();
    }
    // The default-action patterns are loaded only for a single item, that is, the header plus one
    // entry.
    if (!synchronisation && PrefsMakeDefAct() && !noDefaultAction && items->GetCount() == 2) {
        XString patterns("");
        PrefsDefActionFor(&patterns);
        ParsePatternList(&patternList2, Text(patterns));
    }
    if (haveHeaderRef && !headerRef.path.empty()) {
        std::string line = "Starting download to \"" + headerRef.path + "\"\r";
        Trace(line.c_str(), kTraceStatus);
    }

    CFStringRef localName = DownloadGivenName(header);
    arrivedItems.clear();
    writtenLocalFiles.clear();
    lostArrivals.clear();
    // Arrivals are recorded only for a move. The cached folder is dropped so that the remote paths
    // recorded come from the folder the server reports.
    recordArrivals = move;
    if (move)
        ForgetCurrentDir();
    // firstIndex 1 skips the header and marks the top level. returnToFolder true makes it return
    // to each level's folder after each sub-folder.
    bool ok = DownloadFolder(items.get(), haveHeaderRef ? &headerRef : nullptr, 1, localName, nullptr, true);
    recordArrivals = false;
    // The download's state is saved because the delete phase and returnHome may change state.
    int result = state;
    if (!synchronisation)
        currentType = -1;
    syncTransfer = false;

    // Only what arrived whole is deleted: an item that failed, was skipped or never reached stays.
    if (ok && state == kFtpNoErr && move && FindStopAnswer() == 0) {
        progressText.LoadLocalized(CFSTR("StatRMV"));
        SendText(kMsgStatusText, progressText.Get());
        items->RemoveHead();
        // A delete phase cut short (a stop at a refusal, a lost connection) leaves the move undone: it fails.
        if (!DeleteArrivedItems())
            ok = false;
        result = state;
    }
    // The arrival records are cleared so that the next command starts empty.
    arrivedItems.clear();
    writtenLocalFiles.clear();
    lostArrivals.clear();
    returnHome();
    if (ok) {
        ClearCommandParams();
        return true;
    }
    state = result;
    return false;
}

// A plain prefix: at worst a folder whose name begins like the lost item's folder stays too.
bool CFtpClient::HoldsLostArrival(const XString& folder) const {
    // For example, folder "/pub/a" holds lost "/pub/a/x" and also "/pub/ab/x". A lost path equal
    // to the folder itself does not count, since it must be longer.
    const std::string prefix = Text(folder);
    for (const std::string& lost : lostArrivals) {
        if (lost.size() > prefix.size() && lost.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// The top level starts at index 1, past the header. Nested calls start at 0 and always remember
// their folder, so they can return to it after each sub-folder. The last step sets
// levelArrivedWhole, which the caller reads after the call returns.
bool CFtpClient::DownloadFolder(CFileInfoList* list, const FSRef* localFolder, int firstIndex,
                                CFStringRef localName, const char* remoteFolder, bool returnToFolder) {
    const bool topLevel = firstIndex == 1;
    const bool remembering = !topLevel || returnToFolder;
    XString levelFolder("");
    if (remembering) {
        if (remoteFolder != nullptr && *remoteFolder != '\0') {
            levelFolder = remoteFolder;
        } else {
            XString here("");
            // A failed GetCurrentDir that left no error gives an empty levelFolder, and the return
            // after each sub-folder then uses ChangeDirUp.
            if (!GetCurrentDir(&here) && state != kFtpNoErr)
                return false;
            levelFolder = here;
        }
    }
    // Whether every entry of this level arrived whole; an entry left out for any reason stays on the server.
    int entriesMet = 0, entriesArrived = 0;
    // Absolute entry names are kept as they are; other names are joined to levelFolder.
    auto remotePathOf = [&](const FileInfoClass* entry) {
        XString path = levelFolder;
        if (entry->name.IsAbsolutePath(pathStyle))
            return XString(entry->name);
        path.AppendPathComponent(Text(entry->name), pathStyle, false);
        return path;
    };
    auto noteReceivedFile = [&](const FileInfoClass* entry) {
        // A second insertion of the same local path means this file overwrote one written earlier
        // in this command.
        if (!writtenLocalFiles.insert(receivedLocalPath).second) {
            // It replaced a file this command had written for another remote item: that item's only local
            // copy is gone, so it stays on the server.
            for (ArrivedItem& earlier : arrivedItems) {
                if (earlier.localPath == receivedLocalPath && !earlier.path.IsEmpty()) {
                    lostArrivals.insert(Text(earlier.path));
                    earlier.path = XString("");
                }
            }
            // Nor do the folders that hold it: they are not empty once the rest went.
            for (ArrivedItem& earlier : arrivedItems) {
                if (earlier.folder && HoldsLostArrival(earlier.path))
                    earlier.path = XString("");
            }
        }
        if (recordArrivals)
            arrivedItems.push_back({remotePathOf(entry), false, receivedLocalPath});
        ++entriesArrived;
    };
    const int count = list->GetCount();
    for (int index = firstIndex; index < count; ++index) {
        FileInfoClass* entry = EntryAt(list, index);
        // At a nested level, more is always true. At the top level it is false only for the last
        // item, which then gets the single-button question.
        const bool more = !topLevel || index + 1 < count;
        const bool isLink = (entry->attrib & kAttribAlias) != 0;
        if (std::strcmp(Text(entry->name), "..") == 0 || std::strcmp(Text(entry->name), ".") == 0)
            continue;
        // Every entry except "." and ".." counts, even one skipped below. So a skipped link or a
        // refused file leaves the level not whole.
        ++entriesMet;
        if (!topLevel && isLink && !PrefsFollowLinks())
            continue;
        bool asFile = (entry->attrib & (kAttribFolder | kAttribFolderLike)) == 0;

        if (!asFile) {
            // In a synchronisation without folders, the folder is skipped. It still counts as met,
            // so its level is not whole.
            if (syncTransfer && !syncIncludeFolders)
                continue;
            if (!topLevel && isLink)
                continue;
            std::string folderName;
            // A local name is accepted unchecked only in a synchronisation. Otherwise it must also
            // pass IsSafeLocalName.
            const bool safe = DownloadLocalName(entry, localName, syncTransfer, &folderName) &&
                              (syncTransfer || IsSafeLocalName(folderName));
            CFStringRef folderText = CFStringCreateWithQString(QString::fromUtf8(folderName.c_str()));
            int ok = 0;
            // A local folder this command made for another remote folder is walked again, never passed
            // over as done by the row that walk wrote: two remote names can become one local name.
            const bool madeBefore = localFolder != nullptr &&
                                    writtenLocalFiles.count(PathJoin(localFolder->path, folderName)) != 0;
            // A move walks a folder done in an earlier run again: what it holds is counted file by file.
            if (localFolder != nullptr && !madeBefore && !recordArrivals &&
                QueryResumeOkForFolderItem(&stores, localFolder, folderText, &ok) && (ok == 1 || ok == 2)) {
                CString cname(folderText);
                AccountTransferredBytes(GetResumeSize(&stores, cname, localFolder));
                CFRelease(folderText);
                continue;
            }
            bool folderError = false;
            bool listed = false;
            CFileInfoList sub;
            // A link that cannot be entered is treated as a file, with its error cleared. Any
            // other folder that cannot be entered goes to the question below.
            if (!ChangeDir(Text(entry->name))) {
                if (isLink) {
                    state = kFtpNoErr;
                    asFile = true;
                } else {
                    folderError = true;
                }
            }
            if (!asFile && !folderError) {
                // Entering through a link leaves the cached path unreliable, so it is dropped.
                if (isLink)
                    ForgetCurrentDir();
                const bool linkFileMode = PrefsPreCalcSize() || keepResumeState;
                listed = ListFolderWithOptions(&sub, -1, 1, PrefsFollowLinks() ? 1 : 0, nullptr,
                                               linkFileMode ? 1 : 0);
                if (listed) {
                    FSRef made;
                    // -1 here means there is no local folder or the name was not accepted. The
                    // question below turns -1 into 0, which stops the command, or 2, which skips
                    // the folder.
                    int created = safe && localFolder != nullptr
                                      ? CreateLocalFolder(localFolder, &made, folderText, more)
                                      : -1;
                    if (created == -1) {
                        // A folder name that cannot be a local name: the folder's own question.
                        state = kFtpDirCreateErr;
                        questionButtons = more ? 7 : 1;
                        // A remembered "for all" answer is reused without asking again.
                        int answer = rememberedAnswers[state] == kAnswerForAll
                                         ? static_cast<int>(kAnswerForAll)
                                         : AskQuestion(reinterpret_cast<uintptr_t>(entry->cname.Get()));
                        rememberedAnswers[kFtpDirCreateErr] = static_cast<uint32_t>(answer);
                        created = answer == kAnswerStop ? 0 : 2;
                        if (created == 2)
                            state = kFtpNoErr;
                    }
                    if (created == 0) {
                        CFRelease(folderText);
                        return false;
                    }
                    if (created == 1) {
                        // The new folder is recorded so that a later remote folder with the same
                        // local name sees madeBefore and is walked again.
                        writtenLocalFiles.insert(made.path);
                        const QDateTime started = QDateTime::currentDateTimeUtc();
                        const double before = doneBytes;
                        const size_t arrivedBefore = arrivedItems.size();
                        // A move deletes by the folder the server says it entered, not by the cached one.
                        if (recordArrivals)
                            ForgetCurrentDir();
                        // The nested call starts at 0. It is given the cached folder as its remote
                        // folder, except in a move, where null makes it ask the server.
                        bool inner =
                            DownloadFolder(&sub, &made, 0, nullptr,
                                           recordArrivals ? nullptr : Text(currentDir), returnToFolder);
                        // The folder's bytes are how much doneBytes grew during the nested call.
                        const UInt64 folderBytes = static_cast<UInt64>(doneBytes - before);
                        if (logHistory) {
                            std::string historyName =
                                std::string(Text(levelFolder)) + "/" + Text(entry->name);
                            AddTransferHistoryEvent(QString::fromStdString(historyName), kHistoryDownload,
                                                    inner, started);
                        }
                        // Dates are set on the local folder before the failure check, so a partly
                        // received folder gets them too.
                        SetLocalItemDates(&made, &entry->time);
                        if (!inner) {
                            CFRelease(folderText);
                            return false;
                        }
                        AddResumeItemForLocalFile(&stores, &made, true);
                        UpdateLastResumeItem(&stores, 1, folderBytes);
                        if (recordArrivals && isLink) {
                            // What a link leads to belongs elsewhere: only the link itself goes.
                            arrivedItems.resize(arrivedBefore);
                        }
                        // levelArrivedWhole was just set by the nested call's last step. A folder
                        // that holds a lost arrival is never counted as whole.
                        const bool whole = levelArrivedWhole && !HoldsLostArrival(remotePathOf(entry));
                        if (recordArrivals && whole)
                            arrivedItems.push_back({remotePathOf(entry), !isLink, std::string()});
                        if (whole)
                            ++entriesArrived;
                    }
                }
                // Later names are relative, so failing to return to the level's folder ends the
                // call. ChangeDirUp is the fallback when the full path cannot be entered.
                if (remembering) {
                    bool back;
                    if (levelFolder.Length() == 0)
                        back = ChangeDirUp();
                    else
                        back = ChangeDir(Text(levelFolder)) || ChangeDirUp();
                    if (!back) {
                        CFRelease(folderText);
                        return false;
                    }
                }
                if (!listed)
                    folderError = true;
            }
            CFRelease(folderText);
            if (folderError) {
                // A refused reply here is reported as a folder change or listing error.
                if (state == kFtpReplyErr)
                    state = kFtpCdListErr;
                if (rememberedAnswers[state] == kAnswerForAll) {
                    state = kFtpNoErr;
                    continue;
                }
                questionButtons = more ? 7 : 1;
                const int asked = state;
                int answer = AskQuestion(reinterpret_cast<uintptr_t>(entry->cname.Get()));
                rememberedAnswers[asked] = static_cast<uint32_t>(answer);
                if (answer == kAnswerStop)
                    return false;
                state = kFtpNoErr;
                continue;
            }
            // A link that could not be entered falls through and is downloaded as a file.
            if (!asFile)
                continue;
        }

        // A file.
        if (PrefsDSStore() && std::strcmp(Text(entry->name), ".DS_Store") == 0)
            continue;
        // Without a local folder, the entry's own spec names the full local target, file name
        // included.
        FSRef ownTarget;
        const FSRef* folder = localFolder;
        const bool ownTargetEntry = folder == nullptr;
        if (ownTargetEntry) {
            // A missing spec ends the command with an internal error. When only the FSRef cannot
            // be made, for example because the file does not exist yet, the path is taken from the
            // spec.
            if (entry->spec == nullptr || FSpMakeFSRef(entry->spec, &ownTarget) != noErr) {
                if (entry->spec == nullptr) {
                    std::fprintf(stderr, "Kestrow internal error - GETBBE: GetInfo == NULL\n");
                    state = kFtpUnknownErr;
                    return false;
                }
                ownTarget.path = FSSpecPath(*entry->spec);
            }
            folder = &ownTarget;
        }
        // Links are skipped here when links are not followed, including at the top level.
        if (isLink && !PrefsFollowLinks())
            continue;

        std::string fileName;
        CFStringRef fileText = nullptr;
        bool nameOk = true;
        if (!ownTargetEntry) {
            nameOk = DownloadLocalName(entry, localName, syncTransfer, &fileName);
            // A synchronisation path keeps its folders: the file goes into the matching local sub-folder.
            if (nameOk && syncTransfer && fileName.find('/') != std::string::npos) {
                // For example, a fileName of "a/b/c.txt" in folder "/dl" goes into "/dl/a/b" as
                // "c.txt". If that folder cannot be referenced, the name counts as failed.
                std::string sub = PathJoin(folder->path, fileName.substr(0, fileName.rfind('/')));
                FSRef subRef;
                if (FSPathMakeRef(sub.c_str(), &subRef, nullptr) == noErr) {
                    ownTarget = subRef;
                    folder = &ownTarget;
                    fileName = fileName.substr(fileName.rfind('/') + 1);
                } else {
                    nameOk = false;
                }
            }
            fileText = CFStringCreateWithQString(QString::fromUtf8(fileName.c_str()));
        }
        // Two remote names can become one local name (a name the server's encoding cannot read is taken as
        // Latin-1): a file this command already wrote is a conflict, never an item done.
        const bool writtenBefore =
            writtenLocalFiles.count(ownTargetEntry ? folder->path : PathJoin(folder->path, fileName)) != 0;
        int ok = 0;
        bool done = false;
        // An own-target entry is checked as a local file, any other as an item of its folder. A
        // file already written in this command is never checked.
        if (!writtenBefore && ownTargetEntry)
            done = QueryResumeOkForLocalFile(&stores, folder, &ok);
        else if (!writtenBefore && fileText != nullptr)
            done = QueryResumeOkForFolderItem(&stores, folder, fileText, &ok);
        const std::string localPath = ownTargetEntry ? folder->path : PathJoin(folder->path, fileName);
        // A move resumed from an earlier run: a file that run received is skipped only while its local copy
        // is still whole, and is the move's to delete only while the server still lists it as it was then.
        UInt64 receivedSize = 0;
        UTCDateTime receivedTime{};
        // This applies only to a move whose resume record says the file was received (ok 1) and
        // has a recorded size and time.
        const bool earlierRun = done && ok == 1 && recordArrivals &&
                                GetResumeSentState(&stores, localPath, &receivedSize, &receivedTime);
        std::error_code sizeError;
        const bool localWhole =
            earlierRun && std::filesystem::file_size(localPath, sizeError) == receivedSize && !sizeError;
        // The file is skipped as done. It joins the move's arrivals only when the server's size
        // and all three time fields still match the recorded ones.
        if (done && (ok == 1 || ok == 2) && (!earlierRun || localWhole)) {
            AccountTransferredBytes(entry->size);
            if (fileText != nullptr)
                CFRelease(fileText);
            if (earlierRun && entry->size == receivedSize &&
                entry->time.highSeconds == receivedTime.highSeconds &&
                entry->time.lowSeconds == receivedTime.lowSeconds &&
                entry->time.fraction == receivedTime.fraction) {
                arrivedItems.push_back({remotePathOf(entry), false, localPath});
                writtenLocalFiles.insert(localPath);
                ++entriesArrived;
            }
            continue;
        }

        bool again = true;
        bool success = false;
        // The loop runs a second pass only when a resume mismatch is answered with go on.
        while (again) {
            again = false;
            const QDateTime started = QDateTime::currentDateTimeUtc();
            std::string remoteName = Text(entry->name);
            // An earlier item may have given up its connection (a server that never ended a cut transfer).
            // The new one starts in the server's default type, often text. The automatic type is set per
            // file; a command of one type set it only once, so it is set again here before any file.
            auto setTypeAgain = [this] {
                if (transferType == "X")
                    return true;
                const bool wantText = transferType == "A";
                if (SendCommand("TYPE", wantText ? "A" : "I") <= 0)
                    return false;
                readingReply = true;
                const bool done = CheckTransferReply();
                readingReply = false;
                if (done)
                    currentType = wantText ? 1 : 0;
                return done;
            };
            // For FTP with a readable name, a dropped connection is reconnected in this level's
            // folder and the type is sent again. If that fails, the command ends.
            if (GetProtocolKind() == kProtocolKindFtp && nameOk && !connected.Read() &&
                !(ReconnectAndEnter(levelFolder.IsEmpty() ? nullptr : Text(levelFolder)) && setTypeAgain())) {
                if (fileText != nullptr)
                    CFRelease(fileText);
                return false;
            }
            // A top-level name may carry a remote path. Its parent is entered and only the last
            // component is received, except in a synchronisation, where the path is kept.
            if (topLevel) {
                progressText = entry->cname;
                SendText(kMsgStatusText, progressText.Get());
                const std::string parent = RemoteParent(remoteName, pathStyle);
                if (!parent.empty() && !syncTransfer) {
                    if (!ChangeDir(parent.c_str())) {
                        if (fileText != nullptr)
                            CFRelease(fileText);
                        return false;
                    }
                    remoteName = LastRemoteComponent(remoteName, pathStyle);
                }
            }
            // For protocols other than FTP, any leftover state is cleared before the receive.
            if (GetProtocolKind() != kProtocolKindFtp)
                state = kFtpNoErr;
            // A name that could not be made local becomes a file-creation question with 7 buttons.
            if (!nameOk) {
                state = kFtpFileCreateErr;
                questionButtons = 7;
                success = false;
            } else {
                askAboutWrittenFile = writtenBefore;
                receiveAsked = kFtpNoErr;
                UInt64 expectedSize = 0;
                // A segmented resume is tried only at the top level and for a file not yet
                // written. Otherwise a fresh segmented download is used when it fits, and
                // ReceiveFile when it does not.
                const bool resumed = !writtenBefore && topLevel &&
                                     TakeSegmentResume(localPath, &expectedSize) &&
                                     ResumeDownloadInSegments(*this, *entry, localPath, remoteName.c_str(),
                                                              expectedSize, &success);
                if (!resumed && !writtenBefore && SegmentedDownloadFits(*entry, localPath, topLevel))
                    success = DownloadInSegments(*entry, localPath, remoteName.c_str());
                else if (!resumed)
                    success = ReceiveFile(remoteName.c_str(), fileText, folder, Text(entry->perm),
                                          entry->size, more, &entry->time, Text(levelFolder));
                askAboutWrittenFile = false;
            }
            // kFtpCantSegment is not kept as this file's error.
            if (state == kFtpCantSegment)
                state = kFtpNoErr;
            if (logHistory) {
                std::string historyName = std::string(Text(levelFolder)) + "/" + Text(entry->name);
                AddTransferHistoryEvent(QString::fromStdString(historyName), kHistoryDownload, success,
                                        started);
            }
            // On success, a move records the size and time it received. An own-target entry also
            // has the kFtpBBEReady question put, after which the state is cleared.
            if (success) {
                UpdateLastResumeItem(&stores, 1, 0);
                if (!receivedLocalPath.empty()) {
                    if (recordArrivals)
                        SetResumeSentState(&stores, receivedLocalPath, entry->size, entry->time);
                    noteReceivedFile(entry);
                }
                if (ownTargetEntry) {
                    state = kFtpBBEReady;
                    AskQuestion(reinterpret_cast<uintptr_t>(entry));
                    state = kFtpNoErr;
                }
                break;
            }
            // A file that arrived short (52) is one item's failure: it is asked about like the others.
            if (abortFlag.Read() || state == kFtpFileExistErr || state == kFtpAbortErr) {
                if (fileText != nullptr)
                    CFRelease(fileText);
                return false;
            }
            // A 550 reply marks the resume item with 2. The question is skipped for links when the
            // link-errors preference is off, and for silenced codes. A "for all" answer silences
            // this reply code.
            if (state == kFtpReplyErr) {
                if (reply.code == 550)
                    UpdateLastResumeItem(&stores, 2, 0);
                if (!isLink || PrefsLinkErrors()) {
                    if (!IsSilencedReplyCode(reply.code)) {
                        questionButtons = 7;
                        refusedItem = entry->cname;
                        int answer = AskQuestion(reinterpret_cast<uintptr_t>(reply.GetText()));
                        refusedItem = CString();
                        rememberedAnswers[kFtpReplyErr] = static_cast<uint32_t>(answer);
                        if (answer == kAnswerForAll)
                            SilenceReplyCode(reply.code);
                    }
                }
                if (rememberedAnswers[kFtpReplyErr] == kAnswerStop) {
                    if (fileText != nullptr)
                        CFRelease(fileText);
                    return false;
                }
            } else if (state != kFtpNoErr) {
                // An earlier "for all" answer to this error skips the file without asking.
                if (rememberedAnswers[state] == kAnswerForAll) {
                    state = kFtpNoErr;
                    break;
                }
                const int asked = state;
                // For the last item, the question gets one button, except for a resume mismatch.
                if (!more && asked != kFtpResumeDiffErr)
                    questionButtons = 1;
                CString shown = !questionName.IsEmpty() ? questionName : entry->cname;
                if (fileText != nullptr && questionName.IsEmpty())
                    shown = fileText;
                // The receive may have put this very question already; the user answered it there.
                const int answer = asked == receiveAsked
                                       ? static_cast<int>(rememberedAnswers[asked])
                                       : AskQuestion(reinterpret_cast<uintptr_t>(shown.Get()));
                rememberedAnswers[asked] = static_cast<uint32_t>(answer);
                // On FTP, go on after a resume mismatch marks the resume item with 3 and retries
                // the same file.
                if (asked == kFtpResumeDiffErr && answer == kAnswerGoOn &&
                    GetProtocolKind() == kProtocolKindFtp) {
                    UpdateLastResumeItem(&stores, 3, 0);
                    state = kFtpNoErr;
                    again = true;
                    continue;
                }
                // A stop, or any disk-full error, ends the command. On FTP with state53Seen set,
                // the state reported becomes one of the abort states; otherwise it is the asked
                // state.
                if (answer == kAnswerStop || asked == kFtpDiskFullErr) {
                    if (state53Seen && GetProtocolKind() == kProtocolKindFtp)
                        state = ShouldStop()                 ? kFtpAbortErr
                                : asked == kFtpResumeDiffErr ? kFtpAbortErr
                                                             : kFtpAbortErr54;
                    else
                        state = asked;
                    state53Seen = false;
                    if (fileText != nullptr)
                        CFRelease(fileText);
                    return false;
                }
            }
            // Any other outcome moves on to the next item with a clean state, unless a stop is
            // pending.
            state = kFtpNoErr;
            if (ShouldStop()) {
                if (fileText != nullptr)
                    CFRelease(fileText);
                return false;
            }
        }
        if (fileText != nullptr)
            CFRelease(fileText);
        if (success && ShouldStop())
            return false;
    }
    // For example, 3 entries met and 2 arrived gives false, so the caller does not count this
    // folder as arrived and leaves it on the server.
    levelArrivedWhole = entriesArrived == entriesMet;
    return true;
}

// Each folder's own mode is set before its contents. A folder that cannot be entered keeps the
// mode but its contents are skipped. Failures are collected and the walk goes on; the call comes
// first in each && so it always runs.
bool CFtpClient::SetPermissionsRecursive(CFileInfoList* list, const char* modeText) {
    XString here("");
    if (!GetCurrentDir(&here))
        here = "";
    bool result = true;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (list->GetNext(&entry, &pos)) {
        if (ShouldStop())
            return false;
        if (entry->attrib & kAttribAlias)
            continue;
        if (entry->attrib & kAttribFolder) {
            if (strcasecmp(Text(entry->name), "..") == 0)
                continue;
            result = SetPermissions(Text(entry->name), modeText) && result;
            if (!ChangeDir(Text(entry->name)))
                continue;
            CFileInfoList sub;
            if (ListFolderWithOptions(&sub, 1, 0, -1, nullptr, 0)) {
                result = SetPermissionsRecursive(&sub, modeText) && result;
                if (ShouldStop())
                    return false;
            }
            // Returns to the folder read at the start, using ChangeDirUp when that folder is
            // unknown or cannot be entered.
            if (here.Length() == 0)
                ChangeDirUp();
            else if (!ChangeDir(Text(here)))
                ChangeDirUp();
        } else {
            result = SetPermissions(Text(entry->name), modeText) && result;
            // A refused file does not leave its reply error for the next file.
            if (state == kFtpReplyErr)
                state = kFtpNoErr;
        }
    }
    return result;
}
