// Deletes, renames, moves, and the WebDAV ends of downloads and uploads. A MOVE never replaces an item the
// user did not agree to lose: it goes out with "Overwrite: F", and only the user's answer to the name clash
// sends it again with "T".
#include "engine/stores/ResumeStore.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "protocols/webdav/WebDav.h"

#include <cinttypes>
#include <cstdio>
#include <strings.h>

namespace {

// Renaming handles a single item, so its clash question has no for-all button; a move walks many
// items and offers one.
constexpr uint32_t kRenameClashButtons = kAnswerGoOn | kAnswerStop;
constexpr uint32_t kMoveClashButtons = kAnswerGoOn | kAnswerStop | kAnswerForAll;
constexpr uint32_t kParentReferenceBit = 1; // a move's first entry: move out of that folder into this one
constexpr long kPreconditionFailed = 412;   // "Overwrite: F" met an existing item

bool IsFolder(const FileInfoClass* entry) {
    return (entry->attrib & kAttribFolder) != 0;
}

// Appends a slash only when one is missing: "" becomes "/", "docs" becomes "docs/", and "docs/"
// stays as it is.
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string NameOf(const FileInfoClass* entry) {
    return entry->name.Text() != nullptr ? entry->name.Text() : "";
}

// A "/"-framed folder: absolute as given, otherwise below the current one.
std::string FolderBelow(const std::string& current, const std::string& folder) {
    // An empty folder returns current unchanged, with no slash added; with current "/a/", the
    // folder "b" gives "/a/b/" and "/c" gives "/c/".
    if (folder.empty())
        return current;
    return WithSlash(folder[0] == '/' ? folder : current + folder);
}

// Copies the list's non-null entries into a vector, so callers can remove entries from the list
// and still use them; a null list yields an empty vector.
std::vector<FileInfoClass*> Entries(CFileInfoList* list) {
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (list != nullptr && list->GetNext(&entry, &position)) {
        if (entry != nullptr)
            entries.push_back(entry);
    }
    return entries;
}

} // namespace

bool WebDav::DeleteFile(const char* name) {
    // A null name fails without sending any request.
    return name != nullptr && DeleteResource(name);
}

bool WebDav::DeleteItems() {
    if (!items) {
        // Having nothing to delete is an init error, not an empty success.
        state = kFtpInitErr;
        return false;
    }
    return DeleteList(items.get());
}

// Deletes in list order and stops at the first failure, so items deleted before it stay deleted;
// an empty list succeeds.
bool WebDav::DeleteList(CFileInfoList* list) {
    bool ok = true;
    for (FileInfoClass* entry : Entries(list)) {
        // A stopped walk is no success: the items after this one are still there.
        if (IsStopping() || ShouldStop()) {
            ClearCommandParams();
            state = kFtpUserErr;
            return false;
        }
        SendText(kMsgStatusText, entry->cname.Get());
        // A folder goes with one request; the server removes what it holds.
        std::string path = currentPath + NameOf(entry);
        if (IsFolder(entry))
            path = WithSlash(path);
        ok = DeleteResource(path.c_str());
        if (!ok)
            break;
    }
    ClearCommandParams();
    if (ok) {
        state = kFtpNoErr;
        return true;
    }
    // A state already set by the failed request is kept; only a failure that left no error becomes
    // a reply error.
    if (state == kFtpNoErr)
        state = kFtpReplyErr;
    return false;
}

bool WebDav::Rename(const char* from, const char*) {
    // Drops the kept listing of the current folder and, for a new name starting with "..", also
    // that of the folder it lands in: with currentPath "/a/c/" and "../b/x", the part "../b/"
    // gives "/a/c/../b/". A bare ".." has no slash, so the part is empty and only the current
    // folder is named again.
    auto dropListings = [this](const std::string& newName) {
        DropOfflineListing(currentDir);
        if (newName.compare(0, 2, "..") == 0) {
            const std::string other = FolderBelow(currentPath, newName.substr(0, newName.rfind('/') + 1));
            DropOfflineListing(XString(other.c_str()));
        }
    };
    // A call with a source name, or with no items, only drops listings for the name an earlier
    // call kept in param2, and reports success.
    if (from != nullptr || !items) {
        dropListings(param2.Text() != nullptr ? param2.Text() : "");
        return true;
    }
    // The first entry is the item to rename; the second carries its new name.
    const std::vector<FileInfoClass*> entries = Entries(items.get());
    if (entries.size() < 2) {
        state = kFtpInitErr;
        return false;
    }
    const std::string oldName = NameOf(entries[0]);
    const std::string newName = NameOf(entries[1]);
    const bool folder = IsFolder(entries[0]);
    param2 = newName.c_str();
    // Both entries leave the list before the lookup, so the new name is checked only against the
    // folder's other items and cannot match its own entry.
    items->Remove(entries[0]);
    items->Remove(entries[1]);
    // A clash still returns true; it is signalled only through the file-exists state and the
    // question buttons.
    auto clash = [this] {
        items.reset();
        state = kFtpFileExistErr;
        questionButtons = kRenameClashButtons;
        return true;
    };
    if (items->LookupName(newName.c_str()) != nullptr)
        return clash();

    std::string source = currentPath + oldName;
    // A new name starting with "/" is taken as a full path; any other lies in the current folder.
    std::string destination = newName[0] == '/' ? newName : currentPath + newName;
    if (folder) {
        source = WithSlash(source);
        destination = WithSlash(destination);
    }
    long status = 0;
    // With "F" the server refuses to replace an existing item and answers 412 instead.
    const bool moved = MoveResource(source, destination, "F", &status, kHistoryRename);
    // A status of 0 means no answer came, so whether the item moved is unknown.
    if (status == 0) {
        state = kFtpReplyErr;
        return false;
    }
    // The folder's list may be stale: the server's answer decides whether the name is taken.
    if (status == kPreconditionFailed)
        return clash();
    items.reset();
    dropListings(newName);
    return moved;
}

// Returns 1 when the name is free, 0 when it is taken and -1 when the folder could not be listed;
// "" means the current folder. currentPath and state are put back after the listing, so the probe
// leaves the session where it was.
int WebDav::NameIsFree(const std::string& folder, const std::string& name) {
    const std::string kept = currentPath;
    currentPath = FolderBelow(currentPath, folder);
    CFileInfoList found;
    long status = 0;
    std::string location;
    const int keptState = state;
    const bool listed = PropfindOnce(&found, &status, &location);
    currentPath = kept;
    state = keptState;
    if (!listed)
        return -1;
    for (FileInfoClass* entry : Entries(&found)) {
        // Names compare without regard to case: "Notes.TXT" counts as taking "notes.txt".
        if (strcasecmp(NameOf(entry).c_str(), name.c_str()) == 0)
            return 0;
    }
    return 1;
}

// Returns 1 when the item moved or was left in place, 0 when the user chose stop and -1 on a
// failed request. A name not known to be taken first gets a non-replacing move; only a 412 leads
// on to the question.
int WebDav::MoveAsking(const std::string& source, const std::string& destination, bool nameTaken,
                       CFStringRef shown) {
    if (!nameTaken) {
        long status = 0;
        if (MoveResource(source, destination, "F", &status, 0))
            return 1;
        if (status != kPreconditionFailed)
            return -1;
    }
    // Once a for-all answer is stored, every later clash replaces without asking; other answers
    // are stored too, but the question is asked again.
    if (rememberedAnswers[kFtpFileExistErr] != kAnswerForAll) {
        state = kFtpFileExistErr;
        questionButtons = kMoveClashButtons;
        const QVariantList nameOnly{CFStringGetQString(shown)};
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(&nameOnly));
        rememberedAnswers[kFtpFileExistErr] = static_cast<uint32_t>(answer);
        state = kFtpNoErr;
        if (answer == kAnswerStop)
            return 0;
        if (answer != kAnswerGoOn && answer != kAnswerForAll)
            return 1; // any other answer leaves this item where it is
    }
    long status = 0;
    // Reached only with the user's consent or a stored for-all answer, so replacing is allowed
    // here.
    return MoveResource(source, destination, "T", &status, 0) ? 1 : -1;
}

// Entry 0 names the other folder; the remaining entries move between it and the current folder, in
// the direction the parent-reference bit picks.
bool WebDav::MoveItems() {
    std::vector<FileInfoClass*> entries = Entries(items.get());
    if (entries.empty()) {
        state = kFtpInitErr;
        return false;
    }
    const std::string other = NameOf(entries[0]);
    const bool reversed = (entries[0]->attrib & kParentReferenceBit) != 0;
    const std::string otherFolder = FolderBelow(currentPath, other);
    bool stopped = false;
    for (size_t i = 1; i < entries.size(); ++i) {
        if (ShouldStop() || IsStopping()) {
            stopped = true;
            break;
        }
        FileInfoClass* entry = entries[i];
        SendText(kMsgStatusText, entry->cname.Get());
        std::string name = NameOf(entry);
        // The search starts before the last character so a folder's trailing slash is skipped:
        // "/a/b/" finds the slash at 2 and keeps "b/". Only names starting with "/" are cut down.
        const size_t slash = name.rfind('/', name.size() > 1 ? name.size() - 2 : 0);
        if (slash != std::string::npos && name[0] == '/')
            name = name.substr(slash + 1);
        std::string source = (reversed ? otherFolder : currentPath) + name;
        std::string destination = (reversed ? currentPath : otherFolder) + name;
        if (IsFolder(entry)) {
            source = WithSlash(source);
            destination = WithSlash(destination);
        }
        // The name is checked in the destination folder: the current one when reversed, otherwise
        // the other. A failed listing (-1) counts as free, and the non-replacing move still
        // catches a clash through 412.
        const bool taken = NameIsFree(reversed ? std::string() : other, name) == 0;
        const int outcome = MoveAsking(source, destination, taken, entry->cname.Get());
        // A stop answer ends the walk as its end would: both listings are dropped and true is
        // returned.
        if (outcome == 0)
            break;
        if (outcome < 0) {
            // The items before this one have moved: neither folder's kept listing is true any more.
            DropOfflineListing(currentDir);
            DropOfflineListing(XString(otherFolder.c_str()));
            if (state == kFtpNoErr)
                state = kFtpReplyErr;
            return false;
        }
    }
    DropOfflineListing(currentDir);
    DropOfflineListing(XString(otherFolder.c_str()));
    ClearCommandParams();
    state = stopped ? kFtpUserErr : kFtpNoErr;
    return !stopped;
}

bool WebDav::MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) {
    const std::string folder = name.Text() != nullptr ? name.Text() : "";
    // Creating over an existing folder fails with the dir-exists state; that case is turned into
    // success and the folder is entered all the same.
    if (!MakeCollection(folder.c_str())) {
        if (state != kFtpDirExistErr) {
            if (replyText != nullptr)
                *replyText = reply.GetText() != nullptr ? reply.GetText() : "";
            return false;
        }
        // The folder is there already: its contents are checked against what comes.
        state = kFtpNoErr;
        if (folderIsNew != nullptr)
            *folderIsNew = false;
    }
    // With currentPath "/up/" and the name "new", the session moves into "/up/new/".
    return ChangeDir(WithSlash(currentPath + folder).c_str());
}

bool WebDav::UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool, UInt64,
                        bool, const char* localPath) {
    // Cleared first, so every early return leaves it false.
    lastFileArrived = false;
    if (remoteName == nullptr)
        return false;
    progressText = displayName;
    SendText(kMsgStatusText, displayName);
    // An explicit local path wins over the file spec; with neither, an empty path goes to SendPut.
    const std::string path =
        localPath != nullptr ? std::string(localPath) : (file != nullptr ? FSSpecPath(*file) : std::string());
    const bool sent = SendPut(remoteName, path);
    lastFileArrived = sent;
    return sent;
}

bool WebDav::DownloadFolder(CFileInfoList* list, const FSRef* localFolder, int firstIndex, CFStringRef,
                            const char* remoteFolder, bool returnToFolder) {
    std::vector<FileInfoClass*> entries = Entries(list);
    // A negative first index counts as 0; asked is how many entries remain from there.
    const size_t first = firstIndex > 0 ? static_cast<size_t>(firstIndex) : 0;
    const size_t asked = entries.size() > first ? entries.size() - first : 0;
    // The current folder is asked for only when several items are fetched or a return is wanted
    // and no remote folder is given; a false answer fails only if it set an error state.
    if (asked > 1 || returnToFolder) {
        if (remoteFolder == nullptr || *remoteFolder == '\0') {
            XString here("");
            if (!GetCurrentDir(&here) && state != kFtpNoErr)
                return false;
        }
    }
    // Each file and subfolder is fetched relative to this level, and currentPath is reset to it
    // after each one.
    const std::string levelPath = currentPath;
    for (size_t index = first; index < entries.size(); ++index) {
        FileInfoClass* entry = entries[index];
        const std::string name = NameOf(entry);
        if (name == ".." || name == ".")
            continue;
        // Whether another entry follows; it goes into the resume record and to CreateLocalFolder.
        const bool more = index + 1 < entries.size();
        // A name given as a full path keeps only its last part: "/a/b/c.txt" becomes "c.txt".
        std::string leaf = name;
        if (!leaf.empty() && leaf[0] == '/')
            leaf = leaf.substr(leaf.rfind('/') + 1);
        // The listing already dropped names that lead out of the folder; nothing else may either.
        if (localFolder != nullptr && !IsSafeLocalName(leaf))
            continue;
        if (!IsFolder(entry)) {
            std::string localPath;
            // Without a local folder the file is fetched for the editor to the entry's own spec;
            // an entry without a spec is skipped.
            const bool forEditor = localFolder == nullptr;
            if (!forEditor)
                localPath = PathJoin(localFolder->path, leaf);
            else if (entry->spec != nullptr)
                localPath = FSSpecPath(*entry->spec);
            else
                continue;
            if (forEditor)
                rememberedAnswers[kFtpFileExistErr] = kAnswerForAll; // the editor's copy is replaced
            SendText(kMsgStatusText, entry->cname.Get());
            // A name given as a full path is fetched from its own folder.
            if (name[0] == '/')
                currentPath = name.substr(0, name.rfind('/') + 1);
            // The modification time is rebuilt from its two 32-bit halves.
            const UInt64 seconds =
                (static_cast<UInt64>(entry->time.highSeconds) << 32) | entry->time.lowSeconds;
            char resume[80];
            // The resume record is "size*seconds*more": a 1024-byte file with seconds 5 and
            // another entry after it gives "1024*5*1", well inside 80 bytes.
            std::snprintf(resume, sizeof resume, "%" PRIu64 "*%" PRIu64 "*%d",
                          static_cast<uint64_t>(entry->size), static_cast<uint64_t>(seconds), more ? 1 : 0);
            const bool got = GetResource(leaf.c_str(), localPath, resume);
            currentPath = levelPath;
            if (!got)
                return false;
            // For the editor, the resume item is marked done, then the question is asked with the
            // entry under kFtpBBEReady before the state returns to no error.
            if (forEditor) {
                UpdateLastResumeItem(&stores, kResumeDone, entry->size);
                state = kFtpBBEReady;
                AskQuestion(reinterpret_cast<uintptr_t>(entry));
                state = kFtpNoErr;
            }
            if (ShouldStop())
                return false;
            continue;
        }
        // Folders are not descended when fetching for the editor.
        if (localFolder == nullptr)
            continue;
        // The name as the listing decoded it: decoding it again could turn "%2F" into a path.
        CFStringRef folderText = CFStringCreateWithQString(QString::fromUtf8(leaf.c_str()));
        FSRef made;
        // 0 aborts the whole download; any value other than 1 skips this folder without
        // descending.
        const int created = CreateLocalFolder(localFolder, &made, folderText, more);
        CFRelease(folderText);
        if (created == 0)
            return false;
        if (created != 1)
            continue;
        CFileInfoList sub;
        // The sub-listing is fetched fresh, since ListFolderWithOptions calls ListFolder with
        // useCache false and the list given is not null; passing currentPath as the remote folder
        // spares the inner call the current-folder query.
        bool ok = ChangeDir(WithSlash(levelPath + leaf).c_str()) &&
                  ListFolderWithOptions(&sub, 1, 0, -1, nullptr, 0) &&
                  DownloadFolder(&sub, &made, 0, nullptr, currentPath.c_str(), false);
        // The state from the descent is kept across the ChangeDir back, so its error is not
        // overwritten.
        const int innerState = state;
        ChangeDir(levelPath.c_str());
        state = innerState;
        if (!ok)
            return false;
        if (ShouldStop())
            return false;
    }
    return true;
}
