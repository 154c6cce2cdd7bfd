// The synchronisation run (command 36): the actions of the synchronisation store carried out in four
// ordered passes, so local folders exist before files are downloaded into them, uploads go out one remote
// folder at a time, and remote deletions come last, deepest path first.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/StoreSql.h"
#include "engine/stores/SyncStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Positions of the ACTIONS columns as "select *" returns them, in schema order action, remote,
// local, remsize, remdate.
enum EActionColumn : int {
    kColumnAction = 0,
    kColumnRemote = 1,
    kColumnLocal = 2,
    kColumnRemoteSize = 3,
    kColumnRemoteDate = 4,
};

// A NULL column reads as ""; the pointer stays valid only until the statement steps again or is
// finalised.
const char* ColumnText(sqlite3_stmt* row, int column) {
    const unsigned char* text = sqlite3_column_text(row, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The bridge call on the item's path as text.
bool OnLocalPath(const FSSpec& spec, bool (*call)(CFStringRef)) {
    // A failed string conversion answers false without calling the bridge; the created string is
    // released on both paths.
    CFStringRef path = CFStringCreateWithQString(QString::fromUtf8(FSSpecPath(spec).c_str()));
    const bool ok = path != nullptr && call(path);
    if (path != nullptr)
        CFRelease(path);
    return ok;
}

// Base-10 unsigned parse; NULL or non-numeric text gives 0.
UInt64 NumberOf(const char* text) {
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

} // namespace

// Turns a stored local path into an FSSpec of its parent folder and last name, after a round trip
// through the server-string conversion. Only absolute paths pass: "/a/b/" becomes parent "/a" and
// name "b", while "/a/../b", a relative path and "/" are refused.
bool CFtpClient::GetLocalFSSpec(const char* localPath, FSSpec* spec) {
    if (localPath == nullptr || spec == nullptr)
        return false;
    CString text;
    MakeServerCString(&text, localPath);
    std::string path = text.IsEmpty() ? std::string() : CFStringGetQString(text.Get()).toUtf8().toStdString();
    if (path.empty() || path[0] != '/')
        return false;
    // "." and ".." would let the path name another place than the one it spells.
    for (size_t begin = 1; begin <= path.size();) {
        // Empty parts, such as those from "//" or a trailing slash, pass this check.
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(begin, end - begin);
        if (part == "." || part == "..")
            return false;
        begin = end + 1;
    }
    // Trailing slashes are dropped only after the check, so the parent and name come from the last
    // non-empty part.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == "/")
        return false;
    // Every sync path is taken to be on the local volume.
    spec->vRefNum = kLocalVolumeRefNum;
    spec->parent = PathParent(path);
    spec->name = PathLastComponent(path);
    return !spec->name.empty();
}

// False both when the path is refused and when the bridge call fails.
bool CFtpClient::CreateLocalFolderForSync(const char* localPath) {
    FSSpec spec;
    return GetLocalFSSpec(localPath, &spec) && OnLocalPath(spec, CreateDirectoryAtPath);
}

bool CFtpClient::RemoveLocalItemForSync(const char* localPath) {
    FSSpec spec;
    return GetLocalFSSpec(localPath, &spec) && OnLocalPath(spec, RemoveItemAtPath);
}

// Gathers uploads one remote folder at a time in items, whose first entry is a header naming that
// folder, while syncText2 holds the folder being gathered. A different folder, or the empty one
// used as a flush request, first sends whatever was gathered.
bool CFtpClient::QueueSyncUpload(const char* localPath, const char* remoteFolder) {
    const char* folder = remoteFolder != nullptr ? remoteFolder : "";
    // An empty folder always enters here, even when syncText2 is empty too, so a flush call never
    // adds a file.
    if (syncText2 != folder || *folder == '\0') {
        bool flushed = true;
        // A count of 1 means only the header is there, so nothing is sent.
        if (items && items->GetCount() > 1)
            flushed = UploadItems(true);
        items.reset();
        syncText2 = folder;
        // A flush call ends here with the upload's result and no list left.
        if (*folder == '\0')
            return flushed;
        if (!flushed)
            return false;
        // The header's transfer type and attribute mark the list as a sync upload into folder.
        items = std::make_unique<CFileInfoList>();
        items->Add(new FileInfoClass(folder, kSyncTransferTypeAuto, kSyncUploadHeaderAttrib,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    }
    FSSpec spec;
    // A refused local path fails the action even after a new header has been made, and the pass
    // then stops.
    if (!GetLocalFSSpec(localPath, &spec))
        return false;
    CString name;
    UInt32 attrib = 0;
    UInt64 size = 0;
    // Name, attributes and logical data size come from the local file; the shown name is kept as
    // cname.
    FSSpecGetNameAttribSize(&spec, &name, &attrib, &size, kSizeModeDataLogical);
    auto* entry = new FileInfoClass(&spec, spec.name.c_str(), size, attrib,
                                    static_cast<const UTCDateTime*>(nullptr), "", 0);
    entry->cname = name;
    items->Add(entry);
    return true;
}

// Fetches one remote file into its local path as a download list of its own, replacing items and
// clearing them afterwards. Failures of the local side set kFtpFileCreateErr.
bool CFtpClient::DownloadForSync(const char* remotePath, const char* localPath, const char* sizeText,
                                 const char* dateText) {
    FSSpec file;
    if (!GetLocalFSSpec(localPath, &file)) {
        state = kFtpFileCreateErr;
        return false;
    }
    FSSpec folder;
    // The header needs the containing folder as a spec of its own, so file.parent is split again
    // into its parent and last name.
    if (FSMakeFSSpec(PathParent(file.parent).c_str(), PathLastComponent(file.parent).c_str(), &folder) !=
        noErr) {
        state = kFtpFileCreateErr;
        return false;
    }
    CFStringRef localName = CFStringCreateWithQString(QString::fromUtf8(file.name.c_str()));
    // The stored date text is unpacked the way SyncDateValue packs it; missing or non-numeric text
    // gives an all-zero date.
    const UTCDateTime date = SyncDateFromValue(NumberOf(dateText));
    auto list = std::make_unique<CFileInfoList>();
    // The header's own name is the local file's: the remote path only says what to fetch.
    auto* header = new FileInfoClass(&folder, "", kSyncTransferTypeAuto, kSyncDownloadHeaderAttrib,
                                     static_cast<const UTCDateTime*>(nullptr), "", 0);
    header->cname = localName;
    list->Add(header);
    auto* remote = new FileInfoClass(remotePath, NumberOf(sizeText), 0, &date, nullptr, nullptr, nullptr);
    remote->cname = localName;
    list->Add(remote);
    CFRelease(localName);
    // DownloadItems works on items, so the list is moved there and dropped once the call returns.
    items = std::move(list);
    const bool ok = DownloadItems(true);
    items.reset();
    return ok;
}

// Carries out one ACTIONS row; true lets the pass go on and false ends it. Local failures and
// ordinary remote-delete failures are traced and answer true, while a lost connection, a failed
// download or a refused upload answers false.
bool CFtpClient::PerformSyncAction(sqlite3_stmt* row) {
    const int kind = sqlite3_column_int(row, kColumnAction);
    const char* remote = ColumnText(row, kColumnRemote);
    const char* local = ColumnText(row, kColumnLocal);
    // snprintf cuts the trace line when the paths are longer than the buffer.
    char line[2 * kUploadPathBytes];
    // A folder that cannot be made or an item that cannot be removed or deleted leaves the rest of the run
    // to do: it is reported, and the pass goes on.
    auto report = [&](const char* what, const char* path) {
        std::snprintf(line, sizeof line, "%s \"%s\" failed.\r", what, path);
        Trace(line, kTraceError);
        return true;
    };
    switch (kind) {
    case kSyncActionMakeLocalFolder:
        if (!CreateLocalFolderForSync(local))
            return report("Creating the local folder", local);
        return true;
    case kSyncActionUpload:
    case kSyncActionUploadCounted:
        return QueueSyncUpload(local, remote);
    case kSyncActionRemoveLocal:
    case kSyncActionDeleteRemote: {
        const double began = Now();
        bool ok;
        if (kind == kSyncActionRemoveLocal) {
            ok = RemoveLocalItemForSync(local);
        } else {
            ok = DeleteFile(remote);
            // A plain reply error is cleared so the run goes on; other error states are kept for
            // the check below.
            if (!ok && (state == kFtpReplyErr || state == kFtpNoErr))
                state = kFtpNoErr;
        }
        // Time spent on these is no transfer time.
        const double spent = Now() - began;
        // Shifting both start times by the time taken keeps the rate and remaining-time figures as
        // if that time had not passed.
        startTime += spent;
        remainStartTime += spent;
        if (!ok) {
            if (kind == kSyncActionRemoveLocal)
                return report("Removing the local item", local);
            // Send, receive and closed states mean the connection is gone, so the pass stops.
            if (state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr)
                return false;
            return report("Deleting the remote file", remote);
        }
        return true;
    }
    case kSyncActionDownload:
        return DownloadForSync(remote, local, ColumnText(row, kColumnRemoteSize),
                               ColumnText(row, kColumnRemoteDate));
    // Unknown kinds are skipped.
    default:
        return true;
    }
}

// Runs the whole set of stored actions. Counters, the upload batch and the timers are reset first,
// and with no store there is nothing to do, so the run counts as done.
bool CFtpClient::ExecuteSyncActions() {
    doneBytes = 0;
    jobTotalBytes = 0;
    syncText2 = "";
    items.reset();
    startTime = remainStartTime = lastProgressTime = Now();
    if (stores.db[kSyncStore] == nullptr)
        return true;

    // Runs one query over ACTIONS, handing each row on until one fails. A busy store is waited for; the third
    // busy answer ends the pass.
    auto pass = [&](const char* sql, const StoreValues& values,
                    const std::function<bool(sqlite3_stmt*)>& act) {
        // A statement that cannot be prepared ends the pass as if it had no rows.
        sqlite3_stmt* statement = PrepareSyncStatement(&stores, sql, values);
        if (statement == nullptr)
            return true;
        bool ok = true;
        int busy = 0;
        for (;;) {
            const int step = StepSyncStatement(statement);
            if (step == SQLITE_BUSY || step == SQLITE_LOCKED) {
                if (++busy >= kStoreBusyAttempts)
                    break;
                StoreSleep(kStoreBusyWaitMs);
                continue;
            }
            // SQLITE_DONE and every other non-row code end the loop; only a stop request or a
            // failed action makes the pass answer false.
            if (step != SQLITE_ROW)
                break;
            if (ShouldStop() || !act(statement)) {
                ok = false;
                break;
            }
        }
        FinalizeSyncStatement(statement);
        return ok;
    };

    // First pass, which totals the bytes to move. A download counts its stored remsize, a counted
    // upload counts the current size of its local file, and a plain upload adds nothing. For
    // example, a download with remsize "1000" and a counted upload of a 250-byte file give 1250.
    double total = 0;
    pass("select action,remsize,local from actions where action=? or action=?;",
         {SInt64(kSyncActionDownload), SInt64(kSyncActionUploadCounted)}, [&](sqlite3_stmt* row) {
             if (sqlite3_column_int(row, 0) == kSyncActionDownload) {
                 total += static_cast<double>(NumberOf(ColumnText(row, 1)));
             } else {
                 FSSpec spec;
                 if (GetLocalFSSpec(ColumnText(row, 2), &spec))
                     total += static_cast<double>(GetPathFileSize(FSSpecPath(spec).c_str()));
             }
             return true;
         });
    jobTotalBytes = total;
    // The total is announced as a list of an empty header entry and one entry carrying it, passed
    // by address while state is kFtpSetSize; the list lives only for that call.
    CFileInfoList announced;
    announced.Add(new FileInfoClass());
    announced.Add(new FileInfoClass("", static_cast<UInt64>(total), 0,
                                    static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    state = kFtpSetSize;
    AskQuestion(reinterpret_cast<uintptr_t>(&announced));
    state = kFtpNoErr;

    auto perform = [&](sqlite3_stmt* row) { return PerformSyncAction(row); };
    // Second pass, covering every kind except uploads and remote deletions. Ordering by action
    // keeps each kind together, and within a kind the local path order puts a folder such as "/a"
    // before "/a/b" inside it.
    if (!pass("select * from actions where action<>? and action<>? and action<>? order by action,local;",
              {SInt64(kSyncActionDeleteRemote), SInt64(kSyncActionUpload), SInt64(kSyncActionUploadCounted)},
              perform))
        return false;
    // Third pass: uploads ordered by remote folder, so each folder's files arrive together and
    // QueueSyncUpload sends one batch per folder.
    const bool uploaded =
        pass("select * from actions where action<>? and (action=? or action=?) order by remote;",
             {SInt64(kSyncActionDeleteRemote), SInt64(kSyncActionUpload), SInt64(kSyncActionUploadCounted)},
             perform);
    // What the last folder gathered goes out now; after a failure it is dropped.
    const bool flushed = uploaded && QueueSyncUpload(nullptr, nullptr);
    // The batch and its folder are cleared whatever happened, so a later run starts with none.
    items.reset();
    syncText2 = "";
    if (!flushed)
        return false;
    // VMS paths do not sort deepest first: there the deletions go in path order.
    const char* deletions = pathStyle == kPathStyleVms
                                ? "select * from actions where action=? order by remote;"
                                : "select * from actions where action=? order by remote desc;";
    // Last pass: with "order by remote desc", "/a/b" comes before "/a", so a folder's contents are
    // deleted before the folder.
    return pass(deletions, {SInt64(kSyncActionDeleteRemote)}, perform);
}
