// The one-step remote commands: the current-folder cache (PWD, CWD, CDUP), folders and files (MKD, RMD, DELE,
// rename, move, the recursive delete), permissions and owners, SIZE, NOOP, the REST probe, the end of a data
// transfer, and the client's stop and disconnect bookkeeping.

#include "engine/ftp/CFtpClient.h"

#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "foundation/threads/ThreadFunctions.h"
#include "platform/cf/CFString.h"

#include <QDateTime>
#include <QVariantList>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <poll.h>
#include <string>

namespace {

constexpr int kTraceLevelQuietCommands = 1; // this level is lowered while PWD, CWD, CDUP and NOOP run
constexpr int kReplyPositiveMaxClass = 2;
constexpr int kChmodRefusedLow = 500; // a reply in this range says the server has no SITE CHMOD
constexpr int kChmodRefusedHigh = 549;
constexpr int kDataSendReplySeconds = 5; // the reply after a failed data send
// The replies of an ABOR sent because the data connection failed, when the caller gives no wait of its own.
constexpr int kErrorAbortReplySeconds = 5;
constexpr int kInStepReplyCode = 200;  // the NOOP's answer that ends what a stopped transfer left unread
constexpr int kStoppedReadRetries = 3; // reads of a reply under way while a stop is requested
constexpr int kAbortAnswerSeconds = 3; // the wait for a stopped transfer's end before the NOOP goes
constexpr int kDisconnectPolls = 34;   // 100 ms polls for a running command before it is told to stop
constexpr uint32_t kRenameQuestionButtons = kAnswerGoOn | kAnswerStop;
constexpr uint32_t kRefusalQuestionButtons = kAnswerGoOn | kAnswerStop | kAnswerForAll;
constexpr uint32_t kMoveReversedBit = 1;
constexpr const char* kVmsFolderSuffix = ".DIR";

constexpr const char* kRetryTrace = "Couldn't remove directory. Trying again with LIST -la command.\r";
constexpr const char* kRetryHelpedTrace =
    "LIST -la command did help. Will use it for every directory listing.\r";
constexpr const char* kRetryFailedTrace = "LIST -la command didn't help. Will not use it again.\r";

// The quiet commands do not clutter the console at the normal level.
class QuietTrace {
public:
    explicit QuietTrace(int& level) : level(level), saved(level) {
        if (level == kTraceLevelQuietCommands)
            level = kTraceLevelOff;
    }
    ~QuietTrace() { level = saved; }

private:
    int& level;
    int saved;
};

const char* TextOf(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

bool IsLink(const FileInfoClass* entry) {
    return (entry->attrib & kAttribAlias) != 0;
}

// A folder to walk into: never a link, whatever it leads to, so nothing outside the selection is touched.
bool IsRealFolder(const FileInfoClass* entry) {
    return (entry->attrib & kAttribFolder) != 0 && !IsLink(entry);
}

bool IsDotName(const XString& name) {
    return name == "." || name == "..";
}

// A listed name that would reach outside its folder: only ever the server's listing can hand one over.
bool ReachesOutside(const XString& name) {
    return IsDotName(name) || name.IsEmpty() || std::strchr(TextOf(name), '/') != nullptr;
}

XString ParentOf(const XString& path, int pathStyle) {
    XString copy = path;
    XString parent;
    bool vms = pathStyle == kPathStyleVms;
    RemotePathParent(&parent, &copy, &vms);
    parent.RemoveTrailingSlash(pathStyle);
    return parent;
}

XString LastOf(const XString& path, int pathStyle) {
    if (pathStyle == kPathStyleUnix) {
        // On a POSIX server a backslash is part of a name: "a\b" is one item, not "b" in "a".
        std::string text = path.Text() != nullptr ? path.Text() : "";
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        const size_t slash = text.rfind('/');
        return XString(slash == std::string::npos || text.size() == 1 ? text.c_str()
                                                                      : text.c_str() + slash + 1);
    }
    XString copy = path;
    XString last;
    bool vms = pathStyle == kPathStyleVms;
    RemotePathLastComponent(&last, &copy, &vms);
    return last;
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// Folder names as the server tells them apart: DOS and VMS servers ignore case, the others do not ("/TOP/D"
// is another folder than "/top/d" there).
bool SameFolderName(const char* a, const char* b, int pathStyle) {
    if (pathStyle == kPathStyleDos || pathStyle == kPathStyleVms)
        return EqualNoCase(a, b);
    return std::strcmp(a, b) == 0;
}

// A name given to a command, as a path from the server's root: relative names lie in the folder.
XString ItemPath(const XString& folder, const XString& name, int pathStyle) {
    if (name.IsAbsolutePath(pathStyle) || folder.IsEmpty())
        return name;
    XString path = folder;
    path.AppendPathComponent(name.Text(), pathStyle, false);
    return path;
}

// The path a history line names: the current folder, "/", the name.
XString HistoryPath(const XString& folder, const char* name) {
    return XStringConcat(XStringConcat(folder, "/"), name != nullptr ? name : "");
}

} // namespace

// ---- Free helpers ----

bool ParseQuotedPath(const char* replyText, XString* out) {
    if (replyText == nullptr)
        return false;
    const char* open = std::strchr(replyText, '"');
    const char* last = open != nullptr ? std::strrchr(open + 1, '"') : nullptr;
    if (last == nullptr)
        return false;
    // A quote inside the name is doubled; a single quote closes it.
    std::string name;
    for (const char* p = open + 1; *p != 0; ++p) {
        if (*p != '"') {
            name += *p;
            continue;
        }
        if (p[1] == '"') {
            name += '"';
            ++p;
            continue;
        }
        if (p[1] == 0 || p[1] == ' ') {
            if (out != nullptr)
                *out = name.c_str();
            return true;
        }
        break;
    }
    // A server that does not double the quotes of a name (`"/a"b" is current`): the name runs to the last
    // quote of the reply.
    if (out != nullptr)
        *out = std::string(open + 1, last).c_str();
    return true;
}

bool SelectByMode(int mode, bool flag) {
    if (mode == 0)
        return !flag;
    if (mode == 1)
        return flag;
    return false;
}

// ---- Current folder ----

bool CFtpClient::GetCurrentDir(XString* out) {
    XString* target = out != nullptr ? out : &resultText;
    if (currentDirValid) {
        *target = currentDir;
        return true;
    }
    QuietTrace quiet(traceLevel);
    if (SendCommand("PWD") <= 0 || !CheckTransferReply())
        return false;
    XString folder;
    if (!ParseQuotedPath(reply.GetText(), &folder)) {
        state = kFtpReplyErr;
        return false;
    }
    currentDir = folder;
    *target = folder;
    // Only a real PWD answer is trusted; another positive code is asked again next time.
    currentDirValid = reply.code == 257;
    return true;
}

bool CFtpClient::ChangeDir(const char* path) {
    XString target = path != nullptr ? XString(path) : param1;
    target.RemoveTrailingSlash(pathStyle);
    if (currentDirValid && currentDir == TextOf(target))
        return true;
    QuietTrace quiet(traceLevel);
    const bool wasKnown = currentDirValid;
    currentDirValid = false;
    if (SendCommand("CWD", target) <= 0 || !CheckTransferReply())
        return false;
    if (reply.code != 250)
        return GetCurrentDir(nullptr);
    if (target.IsAbsolutePath(pathStyle)) {
        currentDir = target;
        currentDirValid = true;
    } else if (target == ".." || (pathStyle == kPathStyleVms && target == "[-]")) {
        // Where ".." leads is the server's business: asked again when needed.
    } else if (wasKnown && !currentDir.IsEmpty() && !target.IsEmpty()) {
        // A relative step is only added to a folder we know; appended to a stale one it would name a wrong
        // folder as known.
        currentDir.AppendPathComponent(target.Text(), pathStyle, false);
        currentDirValid = true;
    }
    return true;
}

bool CFtpClient::ChangeDirAndPwd() {
    const bool changed = ChangeDir(param1.Text());
    currentDirValid = false;
    if (state == kFtpClosedErr)
        return changed;
    return GetCurrentDir(nullptr);
}

bool CFtpClient::ChangeDirUp() {
    QuietTrace quiet(traceLevel);
    currentDirValid = false;
    return SendCommand("CDUP") > 0 && CheckTransferReply();
}

bool CFtpClient::ChangeToItemFolder(FileInfoClass* entry, XString* cachedFolder, const char* basePath,
                                    bool dropListing) {
    XString entryPath = entry->name;
    XString parent = XString::ParentPath(entryPath);
    if (cachedFolder != nullptr && parent == TextOf(*cachedFolder))
        return true;
    XString base(basePath != nullptr ? basePath : "");
    if (entryPath != TextOf(parent)) {
        XString folder = base;
        folder.AppendPathComponent(parent.Text(), pathStyle, false);
        if (!ChangeDir(folder.Text()))
            return false;
        if (cachedFolder != nullptr)
            *cachedFolder = parent;
        if (dropListing)
            DropOfflineListing(folder);
        return true;
    }
    if (!ChangeDir(base.Text()))
        return false;
    if (cachedFolder != nullptr)
        *cachedFolder = "";
    if (dropListing)
        DropOfflineListing(base);
    return true;
}

// ---- Folders and files ----

bool CFtpClient::MakeDir(const char* name) {
    const XString folderName = name != nullptr ? XString(name) : param1;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    if (SendCommand("MKD", folderName) <= 0)
        return false;
    const bool ok = CheckTransferReply();
    AddHistoryEvent(host, user, HistoryPath(currentDir, folderName.Text()), kHistoryMakeDir, reply.code,
                    reply.GetText(), started);
    // The folder that now holds the new one, also when the name was a path.
    DropOfflineListing(ParentOf(ItemPath(currentDir, folderName, pathStyle), pathStyle));
    return ok;
}

bool CFtpClient::DeleteFile(const char* name) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    if (SendCommand("DELE", name) <= 0)
        return false;
    const bool ok = CheckTransferReply();
    AddHistoryEvent(host, user, HistoryPath(currentDir, name), kHistoryRemove, reply.code, reply.GetText(),
                    started);
    return ok;
}

bool CFtpClient::RemoveDir(const char* name) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    if (SendCommand("RMD", name) <= 0)
        return false;
    const bool ok = CheckTransferReply();
    AddHistoryEvent(host, user, HistoryPath(currentDir, name), kHistoryRemove, reply.code, reply.GetText(),
                    started);
    return ok;
}

bool CFtpClient::Rename(const char* from, const char* to) {
    XString fromText, toText;
    if (from == nullptr) {
        FileInfoClass* first = nullptr;
        FileInfoClass* second = nullptr;
        int pos = 0;
        if (!items || !items->GetNext(&first, &pos) || !items->GetNext(&second, &pos)) {
            state = kFtpInitErr;
            return false;
        }
        param1 = first->name;
        param2 = second->name;
        const bool folderRenamed = IsRealFolder(first);
        items->Remove(first);
        items->Remove(second);
        fromText = param1;
        toText = param2;
        const FileInfoClass* listed = items->LookupName(toText.Text());
        // RNTO would put a folder in the place of an empty one: as in a move, a folder is never swapped.
        if (listed != nullptr && (folderRenamed || IsRealFolder(listed))) {
            state = IsRealFolder(listed) ? kFtpDirExistErr : kFtpFileExistErr;
            items.reset();
            return false;
        }
        bool taken = listed != nullptr;
        items.reset();
        // The listing holds this folder's names only: a name in another folder is looked up on the server.
        const bool elsewhere = toText.FindChar('/') >= 0 || toText.FindChar('\\') >= 0;
        if (!taken && pathStyle != kPathStyleVms && elsewhere) {
            const int found = ProbeMoveTarget(toText.Text());
            if (found < 0)
                return false;
            taken = found > 0;
        }
        if (taken && !AgreeToRenameOnto(toText.Text()))
            return false;
    } else {
        fromText = from;
        toText = to != nullptr ? XString(to) : param2;
    }

    const QDateTime started = QDateTime::currentDateTimeUtc();
    if (SendCommand("RNFR", fromText) <= 0 || GetReply(0) <= 0)
        return false;
    if (reply.replyClass == 3) {
        if (SendCommand("RNTO", toText) <= 0 || GetReply(0) <= 0)
            return false;
    }
    const XString historyText =
        XStringConcat(XStringConcat(HistoryPath(currentDir, fromText.Text()), " --> "),
                      HistoryPath(currentDir, toText.Text()));
    AddHistoryEvent(host, user, historyText, kHistoryRename, reply.code, reply.GetText(), started,
                    QDateTime::currentDateTimeUtc());
    if (reply.replyClass != kReplyPositiveMaxClass) {
        state = kFtpReplyErr;
        return false;
    }
    DropOfflineListing(currentDir);
    // The item's own listing (a folder's) no longer belongs to either name, and the folder it left changed.
    const XString fromPath = ItemPath(currentDir, fromText, pathStyle);
    DropOfflineListing(fromPath);
    DropOfflineListing(ParentOf(fromPath, pathStyle));
    DropOfflineListing(ItemPath(currentDir, toText, pathStyle));
    const bool toParent = toText.Left(2) == "..";
    if (toParent) {
        DropOfflineListing(ParentOf(currentDir, pathStyle));
    } else if (toText.FindChar('/') >= 0 || toText.FindChar('\\') >= 0 ||
               (pathStyle == kPathStyleVms && toText.FindChar(']') >= 0)) {
        XString folder = ParentOf(toText, pathStyle);
        if (!folder.IsAbsolutePath(pathStyle)) {
            XString full = currentDir;
            full.AppendPathComponent(folder.Text(), pathStyle, false);
            folder = full;
        }
        DropOfflineListing(folder);
    }
    return true;
}

bool CFtpClient::AgreeToRenameOnto(const char* name) {
    CString shown;
    MakeServerCString(&shown, name);
    state = kFtpFileExistErr;
    questionButtons = kRenameQuestionButtons;
    const QVariantList nameOnly{CFStringGetQString(shown.Get())};
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(&nameOnly));
    // Without the warning the answer for all comes at once: the user's setting is to replace.
    const bool agreed = answer == static_cast<int>(kAnswerGoOn) || answer == static_cast<int>(kAnswerForAll);
    state = agreed ? kFtpNoErr : kFtpUserErr;
    return agreed;
}

// RNTO onto a taken name replaces the file there on most servers: the user is asked first, and a folder is
// never merged into or swapped for another. A VMS server keeps the old file as an older version, so moves
// there go ahead as they are.
bool CFtpClient::MoveItems() {
    FileInfoClass* destination = nullptr;
    int pos = 0;
    if (!items || !items->GetNext(&destination, &pos)) {
        state = kFtpInitErr;
        return false;
    }
    const XString destName = destination->name;
    const bool reversed = (destination->attrib & kMoveReversedBit) != 0;
    const bool vms = pathStyle == kPathStyleVms;
    XString destBase = destName;
    if (vms && destBase.Length() > 4 && destBase.Right(4) == kVmsFolderSuffix)
        destBase = destBase.Left(destBase.Length() - 4);

    // Each folder items go to is listed once; the names moved in are added as they arrive. A folder whose
    // listing came back empty may only be unreadable (a drop box lists as empty on some servers, yet a
    // rename onto a file in it replaces that file), so the files moved there are looked up one by one.
    std::map<std::string, CFileInfoList> targetListings;
    std::set<std::string> listedEmpty;
    XString here;
    const auto fail = [this] {
        ClearCommandParams();
        return false;
    };

    FileInfoClass* entry = nullptr;
    while (items->GetNext(&entry, &pos)) {
        if (ShouldStop() || IsStopping())
            return fail();
        SendText(kMsgStatusText, entry->cname.Get());
        const XString entryName = entry->name;
        XString target;
        if (vms && !reversed) {
            target = XStringConcat(XStringConcat(XStringConcat("[.", destBase), "]"), entryName);
        } else {
            target = destName;
            target.AppendPathComponent(LastOf(entryName, pathStyle).Text(), pathStyle, false);
        }
        const XString from = !reversed ? entryName : vms ? XStringConcat(destBase, entryName) : target;
        const XString to = !reversed ? target : vms ? XStringConcat(currentDir, entryName) : entryName;

        CFileInfoList* taken = nullptr;
        const XString name = LastOf(to, pathStyle);
        if (!vms && std::strcmp(TextOf(from), TextOf(to)) != 0) {
            const bool inHere = reversed && std::strcmp(TextOf(name), TextOf(to)) == 0;
            const XString folder = !reversed ? destName : inHere ? XString("") : ParentOf(to, pathStyle);
            auto [at, fresh] = targetListings.try_emplace(TextOf(folder));
            taken = &at->second;
            if (fresh) {
                if (here.IsEmpty() && !folder.IsEmpty() && !GetCurrentDir(&here))
                    here = currentDir;
                if (!ListMoveTarget(folder, here, taken))
                    return fail();
                if (taken->GetCount() == 0)
                    listedEmpty.insert(TextOf(folder));
            }
            const FileInfoClass* existing = taken->FindByName(TextOf(name));
            std::unique_ptr<FileInfoClass> unlisted;
            if (existing == nullptr && !IsRealFolder(entry) && listedEmpty.contains(TextOf(folder))) {
                const int found = ProbeMoveTarget(to.Text());
                if (found < 0)
                    return fail();
                if (found > 0) {
                    unlisted = std::make_unique<FileInfoClass>(TextOf(name), 0, 0,
                                                               static_cast<const UTCDateTime*>(nullptr), nullptr,
                                                               nullptr, nullptr);
                    existing = unlisted.get();
                }
            }
            if (existing != nullptr) {
                int next = pos;
                FileInfoClass* following = nullptr;
                const int answer = AnswerMoveClash(entry, existing, items->GetNext(&following, &next));
                if (answer == kAnswerSkip)
                    continue;
                if (answer != kAnswerGoOn)
                    return fail();
            }
        }
        if (!Rename(from.Text(), to.Text()))
            return fail();
        if (reversed)
            DropOfflineListing(destName);
        if (taken != nullptr && taken->FindByName(TextOf(name)) == nullptr) {
            auto* arrived = new FileInfoClass(*entry);
            arrived->name = name;
            taken->Add(arrived);
        }
    }
    ClearCommandParams();
    return true;
}

bool CFtpClient::ListMoveTarget(const XString& folder, const XString& back, CFileInfoList* out) {
    if (folder.IsEmpty())
        return ListFolderWithOptions(out, 1, 1, 0, nullptr, 0);
    if (back.IsEmpty()) { // without a folder to come back to, the renames would start from the wrong one
        state = kFtpInitErr;
        return false;
    }
    if (!ChangeDir(folder.Text()))
        return false;
    const bool listed = ListFolderWithOptions(out, 1, 1, 0, nullptr, 0);
    const int kept = state;
    if (!ChangeDir(back.Text()))
        return false;
    state = kept;
    return listed;
}

int CFtpClient::ProbeMoveTarget(const char* path) {
    // Only a file in the way loses data: a folder renamed onto an existing item, or a file onto a folder,
    // is refused by the server itself. SIZE answers for regular files only, which is the question asked.
    if (SendCommand("SIZE", path) <= 0 || GetReply(0) <= 0)
        return -1;
    if (reply.replyClass == 2)
        return 1;
    if (reply.code == 550)
        return 0;
    // A server that does not answer SIZE cannot tell either: ask rather than replace unseen.
    return 1;
}

int CFtpClient::AnswerMoveClash(const FileInfoClass* entry, const FileInfoClass* existing, bool moreFollow) {
    // A folder moved onto any item, or a file onto a folder, would merge, replace a whole tree or fail
    // half-way: the move ends here, naming what is in the way.
    if (IsRealFolder(entry) || IsRealFolder(existing)) {
        state = IsRealFolder(existing) ? kFtpDirExistErr : kFtpFileExistErr;
        return kAnswerStop;
    }
    uint32_t answer = rememberedAnswers[kFtpFileExistErr];
    if (answer != kAnswerForAll && answer != kAnswerSkipAll) {
        CString shown;
        MakeServerCString(&shown, TextOf(LastOf(entry->name, pathStyle)));
        const QVariantList nameOnly{CFStringGetQString(shown.Get())};
        state = kFtpFileExistErr;
        questionButtons = kQuestionButtonsOneItem + (moreFollow ? kQuestionButtonsMoreItems : 0);
        answer = static_cast<uint32_t>(AskQuestion(reinterpret_cast<uintptr_t>(&nameOnly)));
        state = kFtpNoErr;
        if (answer == kAnswerForAll || answer == kAnswerSkipAll)
            rememberedAnswers[kFtpFileExistErr] = answer;
    }
    switch (answer) {
    case kAnswerGoOn:
    case kAnswerForAll:
        return kAnswerGoOn;
    case kAnswerSkip:
    case kAnswerSkipAll:
        return kAnswerSkip;
    default:
        state = kFtpUserErr;
        return kAnswerStop;
    }
}

bool CFtpClient::DeleteItems() {
    deleteRetryAllowed = true;
    XString remembered;
    if (!GetCurrentDir(&remembered))
        remembered = currentDir;
    const bool deleted = DeleteRecursive(items.get(), remembered.Text(), true);
    CReply kept = reply;
    const int deleteState = state;
    const bool back = remembered.IsEmpty() || ChangeDir(remembered.Text());
    if (deleted && back)
        return true;
    if (!deleted) {
        if (kept.GetText() != nullptr && *kept.GetText() != 0)
            reply = kept;
        state = deleteState;
    }
    ClearCommandParams();
    return false;
}

bool CFtpClient::DeleteArrivedItems() {
    XString remembered;
    if (!GetCurrentDir(&remembered))
        remembered = currentDir;
    bool deleted = true;
    XString lastFolder("\x01"); // matches no folder: the first item enters its own
    for (const ArrivedItem& item : arrivedItems) {
        if (item.path.IsEmpty())
            continue;
        if (ShouldStop() || IsStopping()) {
            if (state == kFtpNoErr)
                state = IsStopRequested() ? kFtpUserErr : kFtpDiscErr;
            deleted = false;
            break;
        }
        const XString folder = ParentOf(item.path, pathStyle);
        const XString name = LastOf(item.path, pathStyle);
        if (folder != TextOf(lastFolder)) {
            if (!ChangeDir(folder.Text())) {
                deleted = false;
                break;
            }
            DropOfflineListing(folder);
            lastFolder = folder;
        }
        // A folder whose own items went is empty now; anything else in it is the server's refusal to give.
        if (item.folder ? RemoveDir(name.Text()) : DeleteFile(name.Text()))
            continue;
        if (state != kFtpReplyErr || !AskAboutRefusal()) {
            deleted = false;
            break;
        }
    }
    arrivedItems.clear();
    const CReply kept = reply;
    const int deleteState = state;
    const bool back = remembered.IsEmpty() || ChangeDir(remembered.Text());
    if (!deleted) {
        if (kept.GetText() != nullptr && *kept.GetText() != 0)
            reply = kept;
        state = deleteState;
    }
    return deleted && back;
}

// A refused DELE or RMD (state 16): asks whether to go on, unless the user already silenced this reply code.
// False when the user chose to stop.
bool CFtpClient::AskAboutRefusal() {
    uint32_t answer = kAnswerGoOn;
    if (!IsSilencedReplyCode(reply.code)) {
        state = kFtpReplyErr;
        questionButtons = kRefusalQuestionButtons;
        answer = static_cast<uint32_t>(AskQuestion(reinterpret_cast<uintptr_t>(reply.GetText())));
        rememberedAnswers[kFtpReplyErr] = answer;
        if (answer == kAnswerForAll)
            SilenceReplyCode(reply.code);
    }
    if (answer == kAnswerStop)
        return false;
    state = kFtpNoErr;
    return true;
}

bool CFtpClient::DeleteRecursive(CFileInfoList* list, const char* parentPath, bool topLevel) {
    if (list == nullptr)
        return true;
    XString cachedFolder("\x01"); // matches no parent: the first top-level file enters its folder
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (list->GetNext(&entry, &pos)) {
        if (ShouldStop() || IsStopping()) {
            if (state == kFtpNoErr)
                state = IsStopRequested() ? kFtpUserErr : kFtpDiscErr;
            return false;
        }
        if (!topLevel && ReachesOutside(entry->name)) {
            if (!IsDotName(entry->name)) {
                const std::string line = std::string("Skipped the listed name \"") + TextOf(entry->name) +
                                         "\": it does not name an item of this folder.\r";
                Trace(line.c_str(), kTraceError);
            }
            continue;
        }
        if (!IsRealFolder(entry)) {
            // Files, and links of any kind: a link goes as the link itself.
            XString name = entry->name;
            if (topLevel) {
                SendText(kMsgStatusText, entry->cname.Get());
                if (!ChangeToItemFolder(entry, &cachedFolder, parentPath, true))
                    return false;
                name = LastOf(entry->name, pathStyle);
            }
            bool ok = DeleteFile(name.Text());
            if (!ok && state == kFtpReplyErr && IsLink(entry) && (entry->attrib & kAttribFolder) != 0) {
                // Some servers remove a link to a folder only as a folder; RMD of a link never empties it.
                state = kFtpNoErr;
                ok = RemoveDir(name.Text());
            }
            if (ok)
                continue;
            if (state != kFtpReplyErr || !AskAboutRefusal())
                return false;
            continue;
        }

        if (IsDotName(entry->name))
            continue;
        XString returnTo;
        if (!GetCurrentDir(&returnTo))
            return false;
        XString folderPath = entry->name;
        if (parentPath != nullptr && *parentPath != 0) {
            folderPath = XString(parentPath);
            folderPath.AppendPathComponent(entry->name.Text(), pathStyle, false);
        }
        if (topLevel)
            returnTo = ParentOf(folderPath, pathStyle);
        const XString folderName = LastOf(folderPath, pathStyle);

        bool retrying = false;
        bool retryWasOff = false;
        CReply retryReply;
        for (;;) {
            if (!ChangeDir(folderPath.Text()))
                return false;
            // Only what is inside the folder we meant is deleted, whatever the server made of the CWD: the
            // server says where it is, not the client's own cache.
            if (reply.code != 257)
                ForgetCurrentDir();
            XString now;
            if (!GetCurrentDir(&now))
                return false;
            now.RemoveTrailingSlash(pathStyle);
            const bool sameFolder =
                folderPath.IsAbsolutePath(pathStyle)
                    ? SameFolderName(TextOf(now), TextOf(folderPath), pathStyle)
                    : SameFolderName(TextOf(LastOf(now, pathStyle)), TextOf(folderName), pathStyle);
            if (!sameFolder) {
                state = kFtpCdListErr;
                return false;
            }
            CFileInfoList contents;
            if (!ListFolderWithOptions(&contents, 1, 1, 0, nullptr, 0))
                return false;
            DropOfflineListing(now);
            if (!DeleteRecursive(&contents, now.Text(), false))
                return false;
            if (!returnTo.IsEmpty() ? !ChangeDir(returnTo.Text()) : !ChangeDirUp())
                return false;
            SendText(kMsgStatusText, entry->cname.Get());
            DropOfflineListing(returnTo); // the folder that held the one going now
            if (RemoveDir(folderName.Text())) {
                if (retrying)
                    Trace(kRetryHelpedTrace, kTraceStatus);
                break;
            }
            if (state == kFtpReplyErr && deleteRetryAllowed && !retrying &&
                !(serverInfo && serverInfo->listla)) {
                // Hidden entries a plain LIST did not show may keep the folder from going.
                retryReply = reply;
                state = kFtpNoErr;
                retryWasOff = !alwaysListLa;
                if (retryWasOff)
                    Trace(kRetryTrace, kTraceStatus);
                alwaysListLa = true;
                retrying = true;
                continue;
            }
            if (retrying) {
                if (retryWasOff) {
                    Trace(kRetryFailedTrace, kTraceStatus);
                    alwaysListLa = false;
                }
                deleteRetryAllowed = false;
            }
            if (state == kFtpReplyErr) {
                if (!AskAboutRefusal())
                    return false;
                break;
            }
            if (retrying && retryReply.GetText() != nullptr)
                reply = retryReply;
            return false;
        }
    }
    return true;
}

// ---- Permissions and owners ----

bool CFtpClient::ApplyDefaultPermissions(FileInfoClass* entry, bool* allApplied) {
    if (entry == nullptr)
        return false;
    // The permission text reads "s" and "t" as execute set, so a set-id or sticky file keeps its execute
    // bits.
    const uint16_t mode = AppHelpGetPermCode(entry->perm.Text()) & 0777;
    const uint16_t wanted = static_cast<uint16_t>((mode | orMask) & andMask & 0777);
    if (wanted == mode)
        return true;
    char text[16];
    std::snprintf(text, sizeof text, "CHMOD %03o ", wanted);
    const XString argument = XStringConcat(text, entry->name);
    if (SendCommand("SITE", argument) <= 0) {
        if (allApplied != nullptr)
            *allApplied = false;
        return false;
    }
    const bool ok = CheckTransferReply();
    chmodWorks = !(reply.code >= kChmodRefusedLow && reply.code <= kChmodRefusedHigh);
    if (!ok && allApplied != nullptr)
        *allApplied = false;
    return true;
}

bool CFtpClient::ApplyDefaultPermissionsToList(CFileInfoList* list, bool recursive, bool* allApplied) {
    if (list == nullptr)
        return true;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (list->GetNext(&entry, &pos)) {
        if (ShouldStop() || IsStopping())
            return false;
        // A mode given to a link would land on whatever it points at, which may lie outside the selection.
        if (IsLink(entry))
            continue;
        if (!IsRealFolder(entry) || !recursive) {
            SendText(kMsgStatusText, entry->cname.Get());
            if (!ApplyDefaultPermissions(entry, allApplied))
                return false;
            continue;
        }
        if (IsDotName(entry->name))
            continue;
        XString back;
        if (!GetCurrentDir(&back))
            return false;
        if (!ChangeDir(entry->name.Text()))
            return false;
        CFileInfoList contents;
        if (!ListFolderWithOptions(&contents, 1, 1, 0, nullptr, 0))
            return false;
        DropOfflineListing(currentDir);
        if (!ApplyDefaultPermissionsToList(&contents, true, allApplied))
            return false;
        if (!ChangeDir(back.Text()))
            return false;
        if (!ShouldStop()) {
            SendText(kMsgStatusText, entry->cname.Get());
            if (!ApplyDefaultPermissions(entry, allApplied))
                return false;
        }
    }
    return true;
}

bool CFtpClient::SetPermissions(const char* name, const char* modeText) {
    DropOfflineListing(currentDir);
    const XString mode = modeText != nullptr ? XString(modeText) : param2;
    XString path;
    if (name != nullptr) {
        path = name;
    } else if (param3 == "Y") {
        CFileInfoList one;
        one.Add(new FileInfoClass(param1.Text(), 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                  nullptr, nullptr, nullptr));
        SetPermissionsRecursive(&one, mode.Text());
        return !ShouldStop();
    } else {
        path = param1;
    }
    const XString argument = XStringConcat(XStringConcat(XStringConcat("CHMOD ", mode), " "), path);
    if (SendCommand("SITE", argument) <= 0)
        return false;
    const bool ok = CheckTransferReply();
    chmodWorks = !(reply.code >= kChmodRefusedLow && reply.code <= kChmodRefusedHigh);
    return ok;
}

bool CFtpClient::SetOwner() {
    DropOfflineListing(currentDir);
    const XString owner = param2.Mid(1); // the caller's flag character goes
    const XString& group = param3;
    const XString& path = param1;
    bool ok = true;
    if (owner != "-") {
        if (SendCommand("SITE", XStringConcat(XStringConcat(XStringConcat("CHOWN ", owner), " "), path)) <= 0)
            return false;
        ok = CheckTransferReply() && ok;
    }
    if (group != "-") {
        if (SendCommand("SITE", XStringConcat(XStringConcat(XStringConcat("CHGRP ", group), " "), path)) <= 0)
            return false;
        ok = CheckTransferReply() && ok;
    }
    return ok;
}

// ---- Sizes, keep-alive and probes ----

bool CFtpClient::QueryItemSizeText() {
    resultText = "0";
    if (SendCommand("SIZE", param1) <= 0 || !CheckTransferReply())
        return false;
    resultText = reply.GetText();
    return true;
}

bool CFtpClient::GetRemoteSize(const char* path, UInt64* size) {
    if (SendCommand("SIZE", path) <= 0 || !CheckTransferReply())
        return false;
    const char* text = reply.GetText() != nullptr ? reply.GetText() : "";
    while (*text == ' ')
        ++text;
    if (*text < '0' || *text > '9') {
        state = kFtpReplyErr;
        return false;
    }
    if (size != nullptr)
        *size = std::strtoull(text, nullptr, 10);
    return true;
}

bool CFtpClient::Noop() {
    QuietTrace quiet(traceLevel);
    return SendCommand("NOOP") > 0 && CheckTransferReply();
}

bool CFtpClient::ProbeRest() {
    if (SendCommand("REST", "1") <= 0 || GetReply(0) <= 0)
        return false;
    if (reply.replyClass != 3) {
        restState = 1;
        return true;
    }
    restState = 0;
    return SendCommand("REST", "0") > 0 && GetReply(0) > 0;
}

// ---- End of a data transfer ----

int CFtpClient::GetReplyWithin(int seconds) {
    // Waits for the first byte without the reply reader's idle limit, which would take a slow ABOR reply for
    // a dead connection; nothing within the time is no reply, and the connection stays as it is.
    const double deadline = Now() + (seconds > 0 ? seconds : 0);
    reply.Clear();
    for (;;) {
        if (pendingBytes > 0 || (controlTls != nullptr && SSL_pending(controlTls) > 0))
            break;
        if (controlSocket < 0)
            return kSockError;
        const double left = deadline - Now();
        const int sliceMs = left <= 0 ? 0 : static_cast<int>(std::min(left * 1000.0, double(kSleepSliceMs)));
        pollfd p{controlSocket, POLLIN, 0};
        const int ready = poll(&p, 1, sliceMs);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return kSockError;
        if (abortFlag.Read() || IsStopRequested() || Now() >= deadline)
            return 0;
    }
    return GetReply(0);
}

int CFtpClient::ReplyBefore(double deadline) {
    for (;;) {
        while (pendingBytes <= 0 && (controlTls == nullptr || SSL_pending(controlTls) <= 0)) {
            if (abortFlag.Read()) {
                state = kFtpDiscErr;
                return kSockAborted;
            }
            if (controlSocket < 0)
                return kSockError;
            const double left = deadline - Now();
            if (left <= 0)
                return 0;
            pollfd p{controlSocket, POLLIN, 0};
            const int ready =
                poll(&p, 1, static_cast<int>(std::min(left * 1000.0, double(kSleepSliceMs))) + 1);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return kSockError;
        }
        const int got = GetReply(kStoppedReadRetries);
        // Bytes that were no reply yet (a TLS record of the session's own) leave the wait as it was.
        if (got != kSockStopped)
            return got;
        if (Now() >= deadline)
            return 0;
    }
}

bool CFtpClient::AbortTransferInStep(int seconds) {
    const int entryState = state;
    int got = SendAbort();
    abortSent = false; // the replies of this ABOR are read here
    // A server sending over TLS answers the ABOR only once its data connection is closed.
    CloseDataConnection();
    CReply last;
    bool answered = false;
    // A server still inside the transfer may read the ABOR together with what follows it and drop the rest:
    // the NOOP goes once the server has ended the transfer (a failure reply is followed by the ABOR's own),
    // or has had a few seconds to.
    const double endWait = Now() + std::min(seconds, kAbortAnswerSeconds);
    while (got > 0 && (!answered || last.replyClass == 4)) {
        got = ReplyBefore(endWait);
        if (got > 0) {
            last = reply;
            answered = true;
        }
    }
    // What else the server says about the transfer and the ABOR comes before its answer to NOOP: everything
    // up to that answer is read here, whatever the stop request says, so the next command reads its own
    // reply. A connection that is not back in step within the wait goes.
    if (got == 0 || answered)
        got = SendCommand("NOOP");
    const double deadline = Now() + seconds;
    while (got > 0) {
        got = ReplyBefore(deadline);
        if (got > 0 && reply.code == kInStepReplyCode)
            break;
        if (got > 0) {
            last = reply;
            answered = true;
        }
    }
    if (got <= 0) {
        if (got == kSockAborted)
            return false; // the user's disconnect closes the connection
        connected.Write(false);
        CloseControlConnection();
        state = kFtpClosedErr;
        return false;
    }
    if (!answered) {
        state = kFtpAbortErr; // the transfer ended without a word from the server
        return false;
    }
    reply = last; // the transfer's last word stands for its end
    state = entryState;
    return true;
}

bool CFtpClient::EndTransfer(bool abortAsked, int replyWait, bool abortOnError) {
    const int entryState = state;
    if (entryState == kFtpDiscErr) {
        CloseDataConnection();
        return false;
    }
    if (entryState == kFtpSendDataErr) {
        const int got = GetReplyWithin(kDataSendReplySeconds);
        CloseDataConnection();
        if (got > 0 && !(reply.replyClass < 3 || state == kFtpClosedErr))
            state = kFtpReplyErr;
        return false;
    }

    bool aborted = false;
    // An ABOR after a failed data read that the caller gives no wait of its own.
    const bool afterError = entryState != kFtpNoErr && replyWait < 1;
    if ((entryState == kFtpNoErr && abortAsked) || (entryState != kFtpNoErr && abortOnError)) {
        if (replyWait >= 1)
            return AbortTransferInStep(replyWait);
        const int sent = SendAbort();
        abortSent = false; // the replies of this ABOR are read here
        const int got = sent > 0 ? GetReplyWithin(afterError ? kErrorAbortReplySeconds : replyWait) : sent;
        const bool answered = got > 0 || reply.code == kReplyServiceClosing;
        if (answered && (reply.code == 226 || reply.code == 421 || reply.code == 426)) {
            aborted = true;
        } else {
            CloseDataConnection();
            // Replies still on their way would be read as the answers to the next commands. A transfer's
            // failure reply (451) is followed by the ABOR's own; a server that answers nothing in time leaves
            // a connection nobody can read in step again, and the next item takes a new one.
            if (afterError && sent > 0 && reply.code != kReplyServiceClosing) {
                const bool inStep =
                    answered && (reply.replyClass == 5 || GetReplyWithin(kErrorAbortReplySeconds) > 0);
                if (!inStep) {
                    connected.Write(false);
                    CloseControlConnection();
                }
            }
            return false;
        }
    }

    CloseDataConnection();
    if (aborted && afterError) {
        // A server that took the transfer as ended answers the ABOR with one reply only: the second is waited
        // for a few seconds, not the reply idle limit, and a connection where it may still come is given up.
        if (GetReplyWithin(kErrorAbortReplySeconds) <= 0) {
            connected.Write(false);
            CloseControlConnection();
            return false;
        }
    } else if (!aborted && replyWait > 0) {
        // A transfer this side ended early is answered within the caller's wait, or it is given up. Some
        // servers answer such an end with a lone 1xx line and nothing after it, and a final reply that
        // arrives later would be read as the answer to the next command: the connection goes.
        const int idle = replyIdleSeconds;
        replyIdleSeconds = std::min(idle, replyWait);
        const int got = GetReply(0);
        replyIdleSeconds = idle;
        if (got <= 0) {
            if (got != kSockStopped && got != kSockAborted) {
                connected.Write(false);
                CloseControlConnection();
                state = kFtpClosedErr;
            }
            return false;
        }
    } else if (GetReply(0) <= 0) {
        return false;
    }
    if (aborted && reply.code == 500)
        return true;
    if (reply.replyClass < 3)
        return true;
    state = kFtpReplyErr;
    return false;
}

// ---- Stop, disconnect and bookkeeping ----

bool CFtpClient::IsStopping() {
    if (GetProtocolKind() == kProtocolKindFtp)
        return state == kFtpDiscErr || state == kFtpUserErr;
    return ShouldStop();
}

bool CFtpClient::IsIdle() {
    return command.Read() == kCmdIdle;
}

void CFtpClient::PrepareAnswerPipe(int socketFd) {
    controlSocket = socketFd;
    chmodWorks = true;
    CreatePipe();
}

bool CFtpClient::Disconnect() {
    return CloseSession(true);
}

bool CFtpClient::DisconnectNow() {
    return CloseSession(false);
}

bool CFtpClient::CloseSession(bool patient) {
    // Kept for a connect the worker has not reached yet, which would otherwise clear abortFlag; raised first,
    // so a worker that sees abortFlag already finds it.
    if (!IsCurrentThread() && IsRunning())
        abortFromOwner = true;
    abortFlag.Write(true);
    if (!IsCurrentThread() && IsRunning()) {
        // Another thread (the window, the client pool) while a command runs: the command ends first, so no
        // socket or pipe is closed, and no descriptor number handed out again, under its feet. The abort flag
        // ends every sliced wait; a command still going after the grace polls is asked to stop as well.
        for (int polls = 0; IsRunning(); ++polls) {
            if (!patient || polls == kDisconnectPolls)
                CThread::RequestStop();
            SleepMicroseconds(kFlagPollMicroseconds);
        }
        ClearStop();
    }
    pretState = -1;
    restState = -1;
    currentDir = "";
    currentDirValid = false;
    ClosePipe();
    if (!connected.Read()) {
        CloseControlConnection(); // a half-open control socket goes too
        return true;
    }
    CloseControlConnection();
    state = kFtpNoErr;
    return true;
}
