// The folder and item operations of an SFTP session. Each one that talks to the server runs the path-level
// operation against the current path and ends with FinishOperation, which turns the session's error lines
// into the reply and state that the window shows, as an FTP server's reply would be.
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpAttrib.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpRequests.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <utility>

namespace {

std::string TextOf(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

// An owner or group as the Get Info panel gives it. SFTP carries only numeric ids: a number is taken as the
// id, a name is looked up in this computer's user or group database, the one the listing turned the
// server's ids into names with, so a name the panel showed maps back to the id it came from. "-" keeps the
// item's own.
enum class IdWord { Keep, Id, Unknown };

IdWord IdOfWord(const std::string& word, bool user, uint32_t* id) {
    if (word == "-")
        return IdWord::Keep;
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
        if (word.size() > 10 || value > UINT32_MAX)
            return IdWord::Unknown;
        *id = static_cast<uint32_t>(value);
        return IdWord::Id;
    }
    char scratch[4096];
    if (user) {
        passwd entry{}, *found = nullptr;
        if (getpwnam_r(word.c_str(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr)
            return IdWord::Unknown;
        *id = found->pw_uid;
    } else {
        group entry{}, *found = nullptr;
        if (getgrnam_r(word.c_str(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr)
            return IdWord::Unknown;
        *id = found->gr_gid;
    }
    return IdWord::Id;
}

// The entry's line as the offline cache keeps it, where the line parser alone reads it back: after a year
// that parser takes one blank for padding, so the name gets one more in front. Empty when no line gives the
// name back whole: a line feed ends the line, a carriage return that ends the name is taken for the line's
// own, and a line too long for its buffer was cut.
std::string CacheLine(const std::string& line, const std::string& name, bool yearShown) {
    const bool whole =
        line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    if (!whole || name.find('\n') != std::string::npos || (!name.empty() && name.back() == '\r'))
        return {};
    if (!yearShown)
        return line;
    std::string kept = line;
    kept.insert(line.size() - name.size(), 1, ' ');
    return kept;
}

std::string Joined(const XString& folder, const char* name) {
    std::string path = TextOf(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace

int SCFtpClient::SendData(int length) {
    const int sent = CFtpClient::SendData(length);
    if (state == kFtpSendErr)
        state = kFtpSendDataErr;
    return sent;
}

bool SCFtpClient::GetCurrentDir(XString* out) {
    state = kFtpNoErr;
    if (!sftp || sftp->broken)
        return FinishOperation(false);
    SftpCurrentFolder(*sftp, currentPath);
    if (!FinishOperation(currentPath != "."))
        return false;
    currentPathKnown = true;
    currentDir = currentPath.c_str();
    currentDirValid = true;
    if (out != nullptr)
        *out = currentPath.c_str();
    return true;
}

bool SCFtpClient::ChangeDir(const char* path) {
    state = kFtpNoErr;
    const std::string target = path != nullptr ? path : TextOf(param1);
    if (!sftp || sftp->broken || target.empty())
        return FinishOperation(false);
    if (!FinishOperation(SftpChangeFolder(*sftp, target, currentPath) == kSftpResultOk))
        return false;
    if (target[0] == '/') {
        currentDir = target.c_str();
    } else if (target == "..") {
        currentPathKnown = false;
        currentDir = currentPath.c_str();
    } else {
        currentDir = Joined(currentDir, target.c_str()).c_str();
    }
    return true;
}

bool SCFtpClient::ChangeDirAndPwd() {
    return ChangeDir() && GetCurrentDir();
}

bool SCFtpClient::ChangeDirUp() {
    currentPathKnown = false;
    return ChangeDir("..");
}

bool SCFtpClient::Noop() {
    return GetCurrentDir();
}

bool SCFtpClient::QuerySystem(XString* out) {
    systemText = "*";
    if (out != nullptr)
        *out = "*";
    isUnixServer = false;
    return true;
}

bool SCFtpClient::QueryItemSizeText() {
    resultText = "0";
    return true;
}

bool SCFtpClient::GetRemoteSize(const char* path, UInt64* size) {
    state = kFtpNoErr;
    uint64_t got = 0;
    const std::string name = path != nullptr ? path : TextOf(param1);
    // The named item itself, as a delete names it: through the glob "a\\b" would give the size of "ab".
    SftpAttrib attrib;
    const bool ok = sftp && !sftp->broken && !name.empty() &&
                    SftpStat(*sftp, SftpMakeAbsolute(name, currentPath), false, &attrib) &&
                    (attrib.flags & kSftpAttrSize) != 0;
    if (ok)
        got = attrib.size;
    if (size != nullptr)
        *size = got;
    return FinishOperation(ok);
}

bool SCFtpClient::MakeDir(const char* name) {
    state = kFtpNoErr;
    const std::string folder = name != nullptr ? name : TextOf(param1);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const bool made = sftp && !sftp->broken && !folder.empty() &&
                      SftpMakeFolder(*sftp, folder, currentPath) == kSftpResultOk;
    const bool ok = FinishOperation(made);
    AddHistoryEvent(host, user, Joined(currentDir, folder.c_str()).c_str(), kHistoryMakeDir, reply.code,
                    reply.GetText(), started, QDateTime::currentDateTimeUtc());
    if (ok)
        DropOfflineListing(currentDir);
    return ok;
}

bool SCFtpClient::DeleteFile(const char* name) {
    state = kFtpNoErr;
    const std::string item = name != nullptr ? name : TextOf(param1);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // The name goes to the server as it is, never through the glob: exactly the named item goes, whatever
    // glob characters its name holds.
    const bool removed = sftp && !sftp->broken && !item.empty() &&
                         SftpRemove(*sftp, SftpMakeAbsolute(item, currentPath)) == kSftpOk;
    const bool ok = FinishOperation(removed);
    AddHistoryEvent(host, user, Joined(currentDir, item.c_str()).c_str(), kHistoryRemove, reply.code,
                    reply.GetText(), started, QDateTime::currentDateTimeUtc());
    return ok;
}

bool SCFtpClient::RemoveDir(const char* name) {
    state = kFtpNoErr;
    const std::string item = name != nullptr ? name : TextOf(param1);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const bool removed =
        sftp && !sftp->broken && !item.empty() && SftpRemoveFolder(*sftp, item, currentPath) == kSftpResultOk;
    const bool ok = FinishOperation(removed);
    AddHistoryEvent(host, user, Joined(currentDir, item.c_str()).c_str(), kHistoryRemove, reply.code,
                    reply.GetText(), started, QDateTime::currentDateTimeUtc());
    return ok;
}

int SCFtpClient::AnswerMoveClash(const FileInfoClass* entry, const FileInfoClass* existing, bool moreFollow) {
    const int answer = CFtpClient::AnswerMoveClash(entry, existing, moreFollow);
    agreedReplacement = answer == kAnswerGoOn ? TextOf(existing->name) : std::string();
    return answer;
}

bool SCFtpClient::Rename(const char* from, const char* to) {
    state = kFtpNoErr;
    std::string oldName = from != nullptr ? from : "";
    std::string newName = to != nullptr ? to : "";
    // Only the rename that follows the question may replace, and only the name it asked about.
    const std::string agreed = std::exchange(agreedReplacement, std::string());
    bool replace = !agreed.empty() && newName.substr(newName.rfind('/') + 1) == agreed;
    if (from == nullptr && to == nullptr) {
        FileInfoClass* first = nullptr;
        FileInfoClass* second = nullptr;
        int pos = 0;
        if (!items || !items->GetNext(&first, &pos) || !items->GetNext(&second, &pos)) {
            items.reset();
            state = kFtpInitErr;
            return false;
        }
        oldName = TextOf(first->name);
        newName = TextOf(second->name);
        param1 = oldName.c_str();
        param2 = newName.c_str();
        // What remains is the folder's listing: a name it shows is asked about, as on an FTP server.
        items->Remove(first);
        items->Remove(second);
        replace = items->LookupName(newName.c_str()) != nullptr;
        items.reset();
        if (replace && !AgreeToRenameOnto(newName.c_str()))
            return false;
    }
    if (oldName.empty() || newName.empty()) {
        state = kFtpInitErr;
        return false;
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const bool renamed = sftp && !sftp->broken &&
                         (replace ? SftpReplacePath(*sftp, oldName, newName, currentPath)
                                  : SftpRenamePath(*sftp, oldName, newName, currentPath)) == kSftpResultOk;
    const bool ok = FinishOperation(renamed);
    // The listings of both folders no longer show what the server holds.
    DropOfflineListing(currentDir);
    const size_t slash = newName.rfind('/');
    if (slash != std::string::npos) {
        const std::string folder = SftpMakeAbsolute(newName.substr(0, slash), currentPath);
        DropOfflineListing(XString(folder.empty() ? "/" : folder.c_str()));
    }
    if (newName.compare(0, 2, "..") == 0) {
        XString here = currentDir;
        DropOfflineListing(XString::ParentPath(here));
    }
    const std::string text =
        Joined(currentDir, oldName.c_str()) + " --> " + Joined(currentDir, newName.c_str());
    AddHistoryEvent(host, user, text.c_str(), kHistoryRename, reply.code, reply.GetText(), started,
                    QDateTime::currentDateTimeUtc());
    return ok;
}

bool SCFtpClient::SetPermissions(const char* name, const char* modeText) {
    state = kFtpNoErr;
    DropOfflineListing(currentDir);
    if (name == nullptr && param3 == "Y") {
        CFileInfoList one;
        one.Add(new FileInfoClass(param1.Text(), 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                  nullptr, nullptr, nullptr));
        SetPermissionsRecursive(&one, param2.Text());
        return !ShouldStop();
    }
    const std::string item = name != nullptr ? name : TextOf(param1);
    const std::string modeWord = name != nullptr ? (modeText != nullptr ? modeText : "") : TextOf(param2);
    // "%03o" gives four digits for the set-id and sticky bits: the width says nothing.
    char* end = nullptr;
    const unsigned long mode = std::strtoul(modeWord.c_str(), &end, 8);
    if (item.empty() || modeWord.empty() || *end != '\0' || mode > 07777) {
        SftpLogError("Couldn't set mode: \"%s\" is not an octal mode for \"%s\"", modeWord.c_str(),
                     item.c_str());
        return FinishOperation(false);
    }
    SftpAttrib attrib;
    attrib.flags = kSftpAttrPermissions;
    attrib.perm = static_cast<uint32_t>(mode);
    // The named item itself, never what its name would match as a pattern.
    const bool set =
        sftp && !sftp->broken && SftpSetStat(*sftp, SftpMakeAbsolute(item, currentPath), attrib) == kSftpOk;
    return FinishOperation(set);
}

bool SCFtpClient::SetOwner() {
    state = kFtpNoErr;
    DropOfflineListing(currentDir);
    const std::string item = TextOf(param1);
    const std::string flagAndOwner = TextOf(param2);
    const std::string owner = flagAndOwner.empty() ? "-" : flagAndOwner.substr(1); // the caller's flag goes
    const std::string group = param3.IsEmpty() ? "-" : TextOf(param3);
    uint32_t uid = 0;
    uint32_t gid = 0;
    const IdWord ownerWord = IdOfWord(owner, true, &uid);
    const IdWord groupWord = IdOfWord(group, false, &gid);
    if (ownerWord == IdWord::Unknown || groupWord == IdWord::Unknown) {
        const bool ownerUnknown = ownerWord == IdWord::Unknown;
        SftpLogError("Couldn't change the owner of \"%s\": no %s \"%s\" on this computer; give its number",
                     item.c_str(), ownerUnknown ? "user" : "group", (ownerUnknown ? owner : group).c_str());
        return FinishOperation(false);
    }
    if (item.empty() || !sftp || sftp->broken)
        return FinishOperation(false);
    if (ownerWord == IdWord::Keep && groupWord == IdWord::Keep)
        return FinishOperation(true);
    const std::string path = SftpMakeAbsolute(item, currentPath);
    // The request sets both ids at once: the one kept is the item's own, as SETSTAT will find it.
    if (ownerWord == IdWord::Keep || groupWord == IdWord::Keep) {
        SftpAttrib now;
        if (!SftpStat(*sftp, path, false, &now))
            return FinishOperation(false);
        if ((now.flags & kSftpAttrUidGid) == 0) {
            SftpLogError("Couldn't change the owner of \"%s\": the server gives no owner to keep",
                         item.c_str());
            return FinishOperation(false);
        }
        if (ownerWord == IdWord::Keep)
            uid = now.uid;
        if (groupWord == IdWord::Keep)
            gid = now.gid;
    }
    SftpAttrib attrib;
    attrib.flags = kSftpAttrUidGid;
    attrib.uid = uid;
    attrib.gid = gid;
    return FinishOperation(SftpSetStat(*sftp, path, attrib) == kSftpOk);
}

bool SCFtpClient::ApplyDefaultPermissions(FileInfoClass* entry, bool* allApplied) {
    if (entry == nullptr)
        return false;
    const uint16_t mode = AppHelpGetPermCode(entry->perm.Text()) & 07777;
    const uint16_t wanted = static_cast<uint16_t>((mode | orMask) & andMask & 07777);
    if (wanted == mode)
        return true;
    char text[16];
    std::snprintf(text, sizeof text, "%03o", wanted);
    if (!SetPermissions(entry->name.Text(), text) && allApplied != nullptr)
        *allApplied = false;
    return true;
}

bool SCFtpClient::ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile,
                               const char* commandText, const char* listingArgument) {
    if (fromCache)
        return CFtpClient::ListIntoFile(true, list, listingFile, commandText, listingArgument);
    state = kFtpNoErr;
    CFileInfoList* target = list != nullptr ? list : &listing;
    std::string handle;
    if (!sftp || sftp->broken || !SftpOpenFolder(*sftp, currentPath, &handle))
        return FinishOperation(false);
    FILE* out = offlineCache && listingCacheable ? offlineCache->CreateListing() : nullptr;
    listingParser.BeginListing(kListFormatUnix);
    listingParser.showDotFiles = true;
    listingParser.showLinks = true;
    listingParser.systemText = systemText.Text();
    listingParser.makeDisplayName = [this](const char* name, CString* display) {
        MakeServerCString(display, name);
    };
    // A pane shows every name of its listing at once: their strings are made here rather than on the
    // window's thread. Of the listings a command makes for itself (transfers, totals) few names are shown.
    listingParser.displayKeepsAscii = list != nullptr && EncodingKeepsAscii(ServerTextEncoding());
    const time_t now = time(nullptr);
    SftpIdNames idNames;
    bool ok = true;
    int uncached = 0;
    SftpBuffer packet;
    for (;;) {
        if (ShouldStop()) {
            ok = false;
            state = kFtpUserErr;
            break;
        }
        const int count = SftpReadFolderStep(*sftp, handle, packet);
        ScanStderrLines();
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        for (int i = 0; i < count && ok; ++i) {
            SftpDirEntry entry;
            if (!SftpReadFolderEntry(*sftp, packet, &entry)) {
                ok = false;
                break;
            }
            // The listing line ends the name at a NUL: what is left would name another item of the folder.
            if (entry.filename.find('\0') != std::string::npos) {
                ++listingParser.refusedNames;
                continue;
            }
            const struct stat st = SftpAttribToStat(entry.attrib);
            std::string line = SftpLongListingLine(entry.filename.c_str(), st, false, now, &idNames);
            if (out != nullptr) {
                const std::string kept =
                    CacheLine(line, entry.filename, SftpListingShowsYear(st.st_mtime, now));
                if (kept.empty()) {
                    ++uncached;
                } else if (std::fprintf(out, "%s\n", kept.c_str()) < 0) {
                    offlineCache->CommitListing(out);
                    out = nullptr;
                }
            }
            // The line gives the other columns; the name is the server's own, which the line may not carry.
            listingParser.exactName = entry.filename.c_str();
            const bool parsed = ParseUnixListingLine(listingParser, line.data(), target);
            listingParser.exactName = nullptr;
            if (!parsed) {
                if (listingParser.parseError == kParseNotUnderstood) {
                    listingParser.parseError = kParseOk;
                } else if (listingParser.parseError != kParseVmsNameOnly) {
                    ok = false;
                    state = kFtpMemErr;
                }
            }
        }
        if (!ok)
            break;
    }
    if (!sftp->broken)
        SftpClose(*sftp, handle);
    if (listingParser.refusedNames > 0)
        Trace((std::to_string(listingParser.refusedNames) +
               " listed name(s) left out: not the name of an item of this folder\r")
                  .c_str(),
              kTraceError);
    if (uncached > 0 && out != nullptr)
        Trace((std::to_string(uncached) +
               " listed name(s) left out of the offline listing: a line of it cannot hold them\r")
                  .c_str(),
              kTraceError);
    if (out != nullptr) {
        if (ok)
            offlineCache->CommitListing(out);
        else
            offlineCache->DiscardListing(out);
    }
    if (state == kFtpUserErr || state == kFtpMemErr) {
        ScanStderrLines();
        return false;
    }
    return FinishOperation(ok);
}

bool SCFtpClient::ConnectAuthTls() {
    ResetAbortForConnect();
    std::string target = TextOf(param1);
    if (target.find(':') == std::string::npos)
        target += ":22";
    if (ConnectSocket(target.c_str(), nullptr, 22) && state == kFtpNoErr)
        return true;
    connected.Write(false);
    return false;
}

bool SCFtpClient::ConnectAndChangeDir(const char* folder) {
    if (!serverInfo) {
        state = kFtpInitErr;
        return false;
    }
    // A session still up (a pooled client's) goes on with the folder: no new ssh child, no new login. Only
    // a folder it cannot enter makes it start over. A relative folder names a place under the login's home,
    // while the session stands wherever its last command left it: that one starts over too.
    if (connected.Read() && sftp && !sftp->broken && folder != nullptr && *folder == '/' && ChangeDir(folder))
        return true;
    param1 = serverInfo->addr;
    if (!Connect(-1))
        return false;
    param1 = serverInfo->user;
    param2 = serverInfo->pass;
    param3 = serverInfo->acc;
    return Login() && (folder == nullptr || *folder == '\0' || ChangeDir(folder));
}

bool SCFtpClient::ConnectToFirstItem() {
    FileInfoClass* first = nullptr;
    int pos = 0;
    if (!items || !items->GetNext(&first, &pos)) {
        state = kFtpInitErr;
        return false;
    }
    // The list's head names the server's folder, as it does for FTP; its user field is no folder (a list
    // made without one holds a blank there, which the server takes for a name under the home folder).
    return ConnectAndChangeDir(first->name.Text());
}

bool SCFtpClient::ConnectAndDownload() {
    return ConnectToFirstItem() && DownloadItems(false);
}

bool SCFtpClient::ConnectAndUpload() {
    return ConnectToFirstItem() && UploadItems(false);
}

bool SCFtpClient::EndTransfer(bool, int, bool) {
    if (state == kFtpNoErr)
        return true;
    state = kFtpClosedErr;
    return false;
}
