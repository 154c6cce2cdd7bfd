#pragma once
// The remote session object: one per browser pane, per queued transfer and per extra segment connection.
// The owner calls BeginAsyncCommand on the main thread with a command kind and its parameters; the client's
// worker thread runs Run, which hands the kind to one of the virtual operations below and then reports the
// end (message 4) to the main thread. The SFTP, WebDAV, Amazon S3 and video-site clients derive from this
// class and override the operations; Run, BeginAsyncCommand and the state codes are shared by all of them.
//
// The operations are spread over category files by family (CFtpClient+Login.cpp, +Listing.cpp, ...).

#include "engine/EngineConstants.h"
#include "engine/ftp/CCMutex.h"
#include "engine/ftp/CFtpConnection.h"
#include "engine/ftp/ListingParsers.h"
#include "engine/ftp/ListingParts.h"
#include "engine/ftp/STS_Info.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/ClientStores.h"
#include "foundation/files/CDir.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/CMacFSFinder.h"
#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "foundation/threads/CProtected.h"
#include "platform/cf/CFString.h"
#include "platform/cf/MacTypes.h"
#include "platform/files/FilesTypes.h"
#include "platform/files/Forks.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DBOfflineBrowser;
class ListingChunkParser;
struct FTPSegments;

// What an operation whose family is not built yet leaves in `state`.
inline constexpr int kStateNotImplemented = kFtpUnknownErr;

// One node of a name-pattern list (ParsePatternList): an upper-cased "*" mask.
struct SPatternNode {
    CDir* mask = nullptr; // owned
    SPatternNode* next = nullptr;
};

// Frees the list, then pushes one node per piece of text split at " ,;" (empty pieces are skipped).
void ParsePatternList(SPatternNode** head, const char* text);
// Frees every node and its mask; *head becomes NULL.
void FreePatternList(SPatternNode** head);

// The folder name of a PWD or MKD reply: the text after the first double quote up to the quote that closes
// it, a doubled quote inside standing for one; from a server that does not double them, the text up to the
// last quote. False when there is no quoted name.
bool ParseQuotedPath(const char* replyText, XString* out);
// The transfer Parts' tri-state settings: mode 0 gives !flag, 1 gives flag, any other mode false.
bool SelectByMode(int mode, bool flag);

// The parameter record of the kinds that take two or three texts. A NULL pointer counts as "".
struct SCommandStrings {
    const XString* first = nullptr;
    const XString* second = nullptr;
    const XString* third = nullptr;
};

// Deletes an offline listing cache the client owns (the cache's destructor is not visible here).
struct OfflineCacheDeleter {
    void operator()(DBOfflineBrowser* cache) const;
};

class CFtpClient;
// The stop poll handed to the folder counter while an upload's folders are counted: the client's ShouldStop;
// false without a client.
bool ClientStopCallback(void* client, const FSSpec* item);

class CFtpClient : public CFtpConnection {
public:
    // The text (may be NULL; every caller passes none) becomes `clientText`.
    explicit CFtpClient(const char* text = nullptr);
    ~CFtpClient() override;

    // ---- Command entry (main thread) ----

    // param by kind: SCommandStrings* for the kinds with two or three texts, XString* for one text,
    // CFileInfoList* for a list (its entries are copied). outItems, when given, receives the client's own
    // copy of the list for the download, upload and copy kinds. False when the client stays busy for 0.9 s,
    // when a required list is missing, when a keep-alive still runs (the kind is remembered as the stored
    // command) or for an unknown kind.
    bool BeginAsyncCommand(int kind, const void* param, CFileInfoList** outItems = nullptr);
    // The thread's stop request; also forgets saved parameters.
    bool RequestStop();
    bool IsStopRequested() { return CThread::IsStopRequested(); }
    void SaveCommandParams();
    void RestoreCommandParams();
    // The saved parameters and the stored kind are gone: a re-run (kind 24) has nothing to run again.
    void ForgetSavedCommandParams();
    int GetStoredCommand() const { return storedCommand; }
    // The running command's kind, 0 when idle.
    int GetCommand() { return command.Read(); }

    // The message for the state code: the server's reply for 16, else the text of its key (with the host
    // for a text that takes one).
    void GetErrorText(CString* out);
    // A transfer's history line: a failure on this side after a good answer from the server (a name refused, a
    // read error, a full disk, a stop) is recorded with no server status and the failure's own text, so that it
    // never reads as done with the server's last reply (a 226, or the 250 of the partial file's removal).
    void AddTransferHistoryEvent(const QString& file, int command, bool success, const QDateTime& started);

    // ---- Synchronous forms, run on the caller's thread ----
    bool ConnectSync(const XString& hostText, const XString& security);
    bool LoginSync(const XString& userName, const XString& passwordText, const XString& accountText);
    bool ChangeDirSync(const XString& folder);
    bool FolderSizeSync(const XString& folder);

    // ---- Small members of the frame ----
    bool IsRootPathCF(CFStringRef path) const;
    bool IsRootPath(const char* path) const;
    bool NameMatchesPatterns(const SPatternNode* list, const char* name) const;
    bool UniNameMatchesPatterns(const SPatternNode* list, CFStringRef name);
    void AccountTransferredBytes(UInt64 count);
    void SetServerInfo(const CServerInfo* info);
    void MakeServerCString(CString* out, const char* bytes);
    void SetTraceLevel(int level) { traceLevel = level; }
    void SetCtCMode(bool on) { ctcMode = on; }
    bool SetBinaryType();
    bool ConnectNewSocket();
    void FindOfflineListing(XString* out, const char* folder);
    // Forgets the offline listing of that folder of this server and user: it no longer matches the server.
    void DropOfflineListing(const XString& folder);
    // The server part of the offline cache's key: the target server's host and port ("host:port"), so that
    // two servers on one host, or servers behind one firewall, never share listings. The control host
    // until a connect has named the target.
    XString OfflineServerKey() const;
    // The server's text encoding from its record; UTF-8 without one.
    CFStringEncoding ServerTextEncoding() const;

    // The "for all" answers and the silenced reply codes; both are cleared at every command start.
    bool IsSilencedReplyCode(int code) const;
    void SilenceReplyCode(int code);
    // The lowest question type whose remembered answer is stop; 0 when none.
    int FindStopAnswer() const;
    // Empties the three texts and destroys the item list.
    void ClearCommandParams();

    // ---- The virtual operations, in the order every protocol client keeps ----
    // (destructor; Run; SendData and OpenDataConnection are the connection's)
    void Run() override;
    int SendData(int length) override;
    bool OpenDataConnection(const char* word, const char* arg, bool sendPret, uint64_t offset) override;
    virtual int GetProtocolKind();
    virtual bool Disconnect();
    bool ShouldStop() override;
    virtual bool GetCurrentDir(XString* out = nullptr);
    virtual bool ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                              const char* listingArgument);
    virtual bool ConnectAuthTls();
    virtual bool Connect(int socketFd);
    virtual bool Login();
    virtual bool ListFolder(CFileInfoList* list, int linkFileMode, bool useCache);
    virtual bool ListChildFolder(CFileInfoList* list, bool useCache);
    virtual bool ChangeDir(const char* path = nullptr);
    virtual bool ChangeDirAndPwd();
    virtual bool ChangeDirUp();
    virtual bool MakeDir(const char* name = nullptr);
    virtual bool QuerySystem(XString* out);
    virtual bool DownloadItems(bool synchronisation);
    virtual bool UploadItems(bool synchronisation);
    virtual bool MoveItems();
    virtual bool DeleteItems();
    virtual bool Rename(const char* from = nullptr, const char* to = nullptr);
    virtual bool Noop();
    virtual bool SetPermissions(const char* name, const char* modeText);
    virtual bool SetOwner();
    virtual bool ApplyDefaultPermissionsToList(CFileInfoList* list, bool recursive, bool* allApplied);
    virtual bool ApplyDefaultPermissions(FileInfoClass* entry, bool* allApplied);
    virtual bool QueryItemSizeText();
    virtual bool ListFolderWithOptions(CFileInfoList* list, int option1, int option2, int option3,
                                       const char* listingArgument, int linkFileMode);
    virtual bool ConnectAndDownload();
    virtual bool ConnectAndUpload();
    virtual bool ConnectAndChangeDir(const char* folder);
    virtual bool DeleteFile(const char* name);
    virtual bool RemoveDir(const char* name);
    virtual bool EndTransfer(bool abortAsked, int replyWait, bool abortOnError);
    virtual bool GetRemoteSize(const char* path, UInt64* size);
    // kind: 1 folder, 2 file.
    virtual bool ResolveLink(const char* linkText, const char* returnFolder, int* kind, XString* target,
                             FILE* linkFile);
    virtual bool UploadFolderContents(const FSSpec* folder, const XString& name, bool moreFollow,
                                      bool folderIsNew, UInt64* bytesSent);
    virtual bool UploadItem(CFileInfoList* list, CFileInfoList* conflictListing, const XString* newName);
    virtual bool MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText);
    virtual bool UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName,
                            bool moreFollow, UInt64 resumeOffset, bool noQuestion, const char* localPath);
    virtual bool SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName, UInt64 resumeOffset);
    virtual bool ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                             const char* permText, UInt64 size, bool moreFollow,
                             const UTCDateTime* remoteTime, const char* remoteFolder);
    virtual bool DownloadFolder(CFileInfoList* list, const FSRef* localFolder, int firstIndex,
                                CFStringRef localName, const char* remoteFolder, bool returnToFolder);
    // A queued download of one binary file over FTP, at least twice the minimum segment size, into a new
    // local file: it goes over up to four connections.
    bool SegmentedDownloadFits(const FileInfoClass& entry, const std::string& localPath, bool topLevel);
    // True when the whole file arrived; remoteName is its name in the current folder.
    bool DownloadInSegments(const FileInfoClass& entry, const std::string& localPath, const char* remoteName);
    // The size of a lone file becomes the job's total and is told to the owner; false when it said stop.
    bool AnnounceFileSize(UInt64 size);
    virtual UInt64 GetTotalFilesSize(CFileInfoList* list, int top, bool* complete, const FSRef* localFolder,
                                     const char* startFolder, SInt64* folderId, UInt64* localTotal);
    // Only segment connections retrieve a range; a plain client has nothing to do.
    virtual bool RetrieveSegment();

    // ---- Connect, TLS and login ----
    bool AskLoginValue(XString* value, int questionType);
    // Login without the wiping of its parameters.
    bool LoginSteps();
    void TraceConnFailed(bool* again);
    bool DropFailedConnection(int failedState);
    bool FirewallLogin();
    int LoginViaFirewall(int type);
    int LoginViaFirewallCommand(int type);

    // ---- Current folder, folders, files and other one-step commands ----
    bool DeleteRecursive(CFileInfoList* list, const char* parentPath, bool topLevel);
    bool ChangeToItemFolder(FileInfoClass* entry, XString* cachedFolder, const char* basePath,
                            bool dropListing);
    bool DisconnectNow();
    bool IsStopping();
    bool IsIdle();
    void PrepareAnswerPipe(int socketFd);
    void SetOfflineBrowser(DBOfflineBrowser* cache);
    void CountConnectAttempt() { ++connectAttempts; }
    void ForgetCurrentDir() { currentDirValid = false; }
    bool ProbeRest();
    // The question about a refused DELE or RMD; false when the user chose to stop.
    bool AskAboutRefusal();
    // A move's look at the folder an item goes to, listed from the folder the session stands in (back).
    bool ListMoveTarget(const XString& folder, const XString& back, CFileInfoList* out);
    // What a move does with an item whose name is already taken where it goes.
    virtual int AnswerMoveClash(const FileInfoClass* entry, const FileInfoClass* existing, bool moreFollow);
    // 1: a file is at `path` (or the server cannot tell), 0: no file there, -1: the connection failed.
    virtual int ProbeMoveTarget(const char* path);
    // A rename in place onto a name its folder already shows: asks whether to replace what is there. True
    // when the rename may go on: the user agreed, or asked to replace without being warned; otherwise state
    // 26, for the rename ends by the user's choice.
    bool AgreeToRenameOnto(const char* name);
    // GetReply with the reply idle limit set to seconds for this one reply.
    int GetReplyWithin(int seconds);
    // The next reply, waited for until the deadline whatever a stop request says: only the user's disconnect
    // ends the wait early. 0 when nothing came in time.
    int ReplyBefore(double deadline);
    // Ends a transfer this side stopped: ABOR, then NOOP, and every reply up to the NOOP's read within the
    // wait, so the connection is in step again; one that is not is closed (state 14). True when the server
    // answered the transfer's end.
    bool AbortTransferInStep(int seconds);
    // Disconnect (patient) and DisconnectNow: a command running on the worker ends before anything closes.
    bool CloseSession(bool patient);

    // ---- Listings ----
    bool ParseListingLine(const char* line, CFileInfoList* list);
    void DetectPathStyle(const char* path);
    // anyLinks false: the listing holds no link (the parse counted none), and its entries are not walked.
    void ResolveListingLinks(CFileInfoList* list, bool fromCache, const char* folder, bool anyLinks);
    static bool FindLinkInFile(const char* name, FILE* linkFile);
    // Whether this session's listings find out which links are folders.
    bool ResolvesLinks() const;
    // The links of a listing read back from the offline cache, named as its live listing named them: by their
    // own names, each a folder that the cached links file lists when links are resolved.
    static void NameCachedLinks(CFileInfoList* list, FILE* linkFile, bool resolve);
    bool ProbePret();
    // What ListFolder and ListChildFolder share once the folder is known: cache or live LIST, the fall-backs,
    // the path style and the links. childFrom: the folder is `param1` below that folder, entered first (and
    // entered from there again before a retry); the caller returns to it.
    bool ListPath(CFileInfoList* target, const XString& folder, bool useCache, const XString* childFrom);
    // Hands what the live listing into `listing` parsed since the last part to the owner: the first entries
    // at once, then batches, never a message per line; all there is when the server makes a pause.
    void HandListingPart(bool pause);
    void DropStaleListing();

    // ---- Folder size, find, raw commands and the other dispatcher commands ----
    bool CalculateFolderSize(const char* path, UInt64* size, bool* isFolder, const FSRef* localFolder,
                             UInt64* localTotal);
    bool SizesOfItems();
    bool FindFiles();
    bool FindInFolder();
    bool RawCommand();
    bool SiteUmask();
    bool SetDefaultPermissions();
    bool ListSubfolder();
    bool SyncDownloadTotals();

    // ---- Downloads and receiving one file ----
    bool ReconnectAndEnter(const char* folder);
    bool ExpandPathItem(CFileInfoList* list);
    bool SetPermissionsRecursive(CFileInfoList* list, const char* modeText);
    int OpenLocalTarget(CFStringRef localName, const FSRef* localFolder, FSSpec* outSpec, FSRef* outRef,
                        bool moreFollow, UInt64 remoteSize, const UTCDateTime* remoteTime, bool* resume,
                        bool* existed, bool segmentedCheck);
    // The name a question about a target OpenLocalTarget opened shows: a rename answer's new name, else the
    // asked-for local name, else the name of the opened file.
    CString TargetDisplayName(CFStringRef localName, const FSSpec& spec) const;
    int CreateLocalFolder(const FSRef* parent, FSRef* outRef, CFStringRef name, bool moreFollow);
    // fork is the received file, still open: its mode is set through it, never through the file's name. -1
    // leaves the mode as it is.
    void SetLocalFileAttributes(const FSRef* file, FSIORefNum fork, const char* permText,
                                bool textTypeCreator);
    void SetLocalSpecAttributes(const FSSpec* file, const char* permText);
    static UInt16 PermissionTextToMode(const char* permText);
    // The mode a received file gets from the server's permission text, under the user's umask.
    static UInt16 LocalModeOf(const char* permText);
    void PreserveLocalFileDate(const FSSpec* file, const UTCDateTime* time);
    void SetLocalItemDates(const FSRef* item, const UTCDateTime* time);
    UInt32 CountLineEndBytes(SInt16 fork, UInt64 limit);
    void ConvertLineEndsInBuffer(int* count);
    UInt32 CompareResumeTail(SInt16 fork, UInt32 count, void* scratch, bool* comparing);
    // What arrived of an incomplete download stays for a resume: the file is marked as a part and, for a
    // session with a server record, entered in the segments store with the session's host, user, password
    // and sessionAccount (none: the record's own account).
    void RecordPartForResume(const FSSpec& spec, const FSRef& ref, const char* remoteName,
                             const char* remoteFolder, UInt64 size, const XString* sessionAccount);
    // A move deletes only what arrived whole. The items of the running command that did, as remote paths in
    // the order they completed (a folder after its contents); whether the level walked last arrived whole;
    // the local files this command wrote, so that a second remote name becoming one of them is a conflict.
    struct ArrivedItem {
        XString path;
        bool folder = false;
        std::string localPath; // where a file arrived
    };
    std::vector<ArrivedItem> arrivedItems;
    bool recordArrivals = false; // a move runs: the folders walked are asked of the server (PWD)
    bool levelArrivedWhole = true;
    std::set<std::string> writtenLocalFiles;
    std::set<std::string> lostArrivals; // remote paths whose only local copy a later item replaced
    bool askAboutWrittenFile = false;   // the next existing-file check asks, whatever was answered before
    std::string receivedLocalPath;      // the file the last ReceiveFile wrote whole; empty otherwise
    bool lastFileArrived = false;       // the last UploadFile's file was taken whole by the server
    std::vector<const FileInfoClass*> arrivedEntries; // the upload's top-level entries that arrived whole
    // Files and folders inside the upload's folders that arrived whole, each as it was read: a folder's own
    // entry names it, never what else it holds by the time the move removes what was sent.
    std::vector<FileInfoClass> arrivedInside;
    // The question the last ReceiveFile put to the user itself and that ended its file (its answer is in
    // rememberedAnswers); kFtpNoErr when none. The download loop must not put it a second time.
    int receiveAsked = kFtpNoErr;
    // Deletes the arrived items (files, then folders that are empty by then); false on a stop or a failure
    // that was not answered "go on".
    bool DeleteArrivedItems();
    bool HoldsLostArrival(const XString& folder) const; // a lost item lies below this remote folder
    // The S3 client's own change of folder (it has no CWD); ExpandPathItem calls it for protocol kind 3.
    virtual bool ChangeCurrentDirS3(const char* path);
    // A link that fetches the item at the path (bucket and key) without credentials until expires (seconds
    // since 1970). Only the S3 client signs links; every other client answers "", and so does it for "".
    virtual XString MakeHTTPLink(const char* path, int64_t expires);
    // Download state shared by the command, the folder walk and the file level.
    bool typePerFile = false;        // the name decides text or binary for each file
    bool syncTransfer = false;       // a synchronisation download or upload runs
    bool syncIncludeFolders = false; // a synchronisation download walks into folders
    bool keepResumeState = false;    // the resume store survives this command
    bool preCalculated = false;      // the command's total size is known
    bool pendingCR = false;          // the last received text block ended in CR
    bool state53Seen = false;        // the last end of transfer left state 53
    XString errorPath{""};           // the path a path-named download could not find

    // ---- Uploads ----
    int ResolveUploadConflict(CFileInfoList* conflictListing, char* remoteName, bool isFolder,
                              bool* folderIsNew, UInt64 localSize, UTCDateTime localDate,
                              UInt64* resumeOffset, bool moreFollow, bool alternative, const char* localPath);
    bool UploadSubfolder(const FSSpec* folder, const XString& remoteName, bool moreFollow, bool folderIsNew,
                         bool noQuestion, UInt64* bytesSent);
    bool AskFolderError(bool moreFollow, const XString& folderName, const XString& replyText);
    UInt64 UploadTotalSize(CFileInfoList* list);
    void ConvertToCrLf(int* count);
    static void SlashesToColons(char* text);
    UInt64 AsciiTransferSize(const FSRef* file);
    // TYPE with the letter, once more after a new connection and login when the send or the reply fails.
    bool SendUploadType(const char* letter);
    // After a binary upload's final reply: whether the server's SIZE answer, or where SIZE is refused the
    // file's listing, is the size sent (state 52 and a trace line when it is not). A server that tells by
    // neither leaves the upload as sent, and the trace says so.
    bool ServerHoldsSentFile(const char* remoteName, UInt64 size);
    // The size of one file as the server lists it (MLST where announced, else LIST of the file).
    bool ListedFileSize(const char* remoteName, UInt64* size);
    // The last text block ended in a CR that ConvertToCrLf already completed with an LF: an LF at the start
    // of the next block belongs to that pair and is dropped. Cleared before every file.
    bool crLfCarried = false;
    // The local folders (device, inode) entered by the running upload: a link back into the tree is not
    // followed a second time. Cleared at the start of every upload command.
    std::set<std::pair<dev_t, ino_t>> uploadedFolders;
    bool synchronisingUpload = false; // set for the whole of a synchronisation upload
    // The file being sent is taken as it lies at its path (an edited copy sent back): a link put there is
    // not followed, and the file fails. Set for each item of an upload.
    bool sendingAsItLies = false;

    // ---- Server-to-server copy ----
    // Target side (command 37).
    // The transfer letter of a list's transfer type (1 and 5 automatic, 2 binary, 3 text); NULL for a type no
    // transfer can use.
    static const char* TransferLetterFor(UInt64 type, bool unixServer);
    // The relay's transfer type on either side: the letter, then the text patterns for "X" (whose TYPE goes
    // out per file) or TYPE with the letter. False with the state set when the type is unusable or refused.
    bool StartRelayType(UInt64 type);
    bool StartServerToServer();
    bool ServerToServerTarget();
    bool RelayTargetItems(CFileInfoList* conflictListing);
    bool RelayTargetFolderItems(CFileInfoList* conflictListing, bool folderIsNew);
    bool RelayTargetFolder(const XString& folderName, bool moreFollow, bool folderIsNew, bool noQuestion);
    bool RelayStoreFileChecked(CFStringRef displayName, const char* remoteName, UInt64 size, bool moreFollow,
                               bool noQuestion);
    bool RelayStoreFile(CFStringRef displayName, const char* remoteName, UInt64 size);
    // Source side (command 38).
    bool ServerToServerCopy();
    bool RelaySourceTree(CFileInfoList* listing, int start, CFStringRef displayName, const char* folderPath);
    bool RelayRetrieveFile(const char* remoteName, UInt64 size);
    // The exchange between the two sides: the peer told (a status written into its record first, unless
    // negative) and its lock released; the wait for the own lock, which also ends on a stop, an abort or an
    // unlinked pair.
    void RelaySignal(int status);
    UInt32 RelayWait();
    UInt32 RelayExchange() {
        RelaySignal(-1);
        return RelayWait();
    }
    // The end of a side whose wait saw status 3: false (state 15 or 26) when this command or the other side
    // was stopped by the user, true with state 0 when the other side ended the pair for another reason.
    bool RelayStopped();
    bool RelayTargetLoop(CFileInfoList* conflictListing, bool nested, bool folderIsNew);
    // The question about an item that failed on either side (the reply text for a refusal); its answer.
    int AskRelayItemQuestion(CFStringRef shown, bool moreFollow);
    bool relayAllStored = true;     // source: the target stored every item offered so far
    bool relayStored = false;       // target: the last file arrived whole and the server took it
    bool relayBlockPending = false; // target: the source has a block of the failed file still to hand over
    // Set by the other side when the user stopped it: the pair ends as stopped on both sides.
    std::atomic<bool> relayPeerStopped{false};

    // ---- Remote tree totals and folder synchronisation ----
    // The items of the local folder that the remote list does not hold, recorded with code 5; the size of
    // those the local-only option includes. *folderCode becomes 5 when it includes any.
    UInt64 ScanLocalOnlyItems(const FSRef* localFolder, CFileInfoList* remoteList, SInt64 folderId,
                              bool followAliases, int* folderCode);
    // A folder's difference code folded with one of its entries' codes.
    static int CombineBecause(int folderCode, int entryCode);
    bool ExecuteSyncActions();
    // row: a statement on ACTIONS whose current row has the columns action, remote, local, remsize, remdate.
    bool PerformSyncAction(sqlite3_stmt* row);
    bool CreateLocalFolderForSync(const char* localPath);
    bool RemoveLocalItemForSync(const char* localPath);
    // Adds the file to the batch of its remote folder, uploading the batch before when the folder changes.
    // An empty folder only uploads what is waiting.
    bool QueueSyncUpload(const char* localPath, const char* remoteFolder);
    bool DownloadForSync(const char* remotePath, const char* localPath, const char* sizeText,
                         const char* dateText);
    // localPath in the server's encoding; false when it is no absolute path.
    bool GetLocalFSSpec(const char* localPath, FSSpec* spec);
    // The remote folders (as the server names them after entering) of the walk in progress, from the
    // outermost down: a link back into them is not walked again.
    std::set<std::string> walkedRemoteFolders;
    int totalsDepth = 0;         // nesting of GetTotalFilesSize, links measured inside included
    SInt64 lastSyncFolderId = 0; // the FOLDERS row of the walk that ended last

    // ---- Fields, in declaration order ----
    CFileInfoList listing;    // the folder listed last
    CFileInfoList foundItems; // what a find collected
    XString resultText{""};   // the text result of the last command; "" at every command start
    bool listLaRetry = false;
    int listOptions[3] = {-1, -1, -1};
    bool transferOptionA = true; // transfer options of downloads and uploads
    bool transferOptionB = true;
    bool transferOptionC = false;
    SPatternNode* patternList = nullptr;  // freed after every command
    SPatternNode* patternList2 = nullptr; // freed after every command
    ClientStores stores;                  // store handles, the current query and the client's store files
    XString clientText{""};               // the text given to the constructor
    XString clientText2{""};
    CProtected<int> command{kCmdIdle}; // the running command; 0 when idle
    XString param1{""}, param2{""}, param3{""};
    std::unique_ptr<CFileInfoList> items;
    // Kept for a re-run (kind 24). The main thread sets it while a keep-alive's run may clear it.
    std::atomic<int> storedCommand{kCmdIdle};
    XString savedParam1{""}, savedParam2{""}, savedParam3{""};
    std::unique_ptr<CFileInfoList> savedItems;
    uint32_t questionButtons = kQuestionButtonsDefault;
    uint32_t rememberedAnswers[kRememberedAnswerSlots] = {};
    int folderDate[6] = {-1, 0, 0, 0, 0, 0}; // date of the listed folder's ".." line; year -1: none
    int pathStyle = 0;
    int listFormat = 0;
    XString transferType{""};
    bool textTransfer = false;
    CMacFSFinder finder;
    uint32_t fileCount = 0, folderCount = 0, otherCount = 0;
    uint32_t segmentValue1 = 0, segmentValue2 = 0;
    UInt64 segmentBytes = 0;
    std::unique_ptr<CDir> findMask;
    XString systemText{"*"}; // the SYST reply; "*" until one is stored
    XString account{""};
    uint16_t firewall = 0;
    XString listingArgument{""};
    bool paramsSaved = false;
    int uploadMode = 1;
    int restState = -1;
    int pretState = -1;
    bool mlstAnnounced = false; // the last FEAT reply named MLST
    bool showDotFiles = false;
    bool isUnixServer = false;
    int currentType = -1; // -1 none, 0 binary, 1 text
    std::unique_ptr<DBOfflineBrowser, OfflineCacheDeleter> offlineCache;
    bool offlineCacheOpen = false;
    // "host:port" of the target server, set by Connect.
    XString offlineServer{""};
    // The running live listing may replace the folder's cached one.
    bool listingCacheable = true;
    // The folder's cached listing, found but not wanted, is dropped once the live one is asked for.
    bool staleListingWaits = false;
    CString questionName; // the new name of a rename answer
    // The item a refused transfer's question is about, while it is asked: the reply alone may not name it.
    CString refusedItem;
    XString currentDir{""};
    CCMutex linkMutex;
    std::atomic<CFtpClient*> peer{nullptr}; // the other side of a server-to-server copy
    int blockLength = 0;
    STS_Info stsInfo;
    bool logHistory = false; // set by the transfer queue for its clients
    bool rawListing = false;
    int connectAttempts = 0;
    bool greeting223 = false;
    uint16_t silencedReplyCodes[kSilencedReplyCodeSlots] = {};
    bool deleteRetryAllowed = false;
    bool alwaysListLa = false;
    bool uploadRestart = false; // set by RestoreCommandParams
    bool chmodWorks = true;
    bool setPermissionsAfterUpload = false;
    bool firstListing = false;
    uint32_t umask = 0xFFFFFFFFu; // unknown
    int sizeCountMode = 1;
    uint16_t orMask = 0;
    uint16_t andMask = 0xFFFF;
    CString progressText;
    bool commandStarted = false;
    // Tells pooled clients apart: taken from a process-wide counter, so no two clients ever share one.
    const uint64_t creationStamp;
    FTPSegments* segments = nullptr;
    bool segmentFlagA = false;
    bool segmentFlagB = false;
    std::unique_ptr<CServerInfo> serverInfo;
    bool currentDirValid = false;
    bool totalsOnly = false;
    uint16_t syncOptions[4] = {}; // by ESyncOptionIndex
    XString syncText1{""};        // the local folder path of the level being walked
    XString syncText2{""};        // the remote folder of the upload batch being gathered
    int syncFolderCode = 0;       // the difference code of the folder walked last
    bool stopOnStateOnly = true;

    // Listings: what the line parsers keep between lines (format, parse error, the VMS name waiting for its
    // data line, the ".." date); the seconds all listings took; the "Resolving aliases... " line traced in
    // this listing. (`rawListing` asks for the listing's bytes as kind-98 trace lines.)
    ListingParseState listingParser;
    double listingSeconds = 0;
    bool aliasesTraced = false;
    // The owner's folder listings (kind 4) come in parts as they arrive, when it asks for that; the number
    // of the listing being handed (0: none), how many of its entries went and when the last part went.
    bool listingInParts = false;
    // Shared with the pane's fill that takes the parts as they come.
    const std::shared_ptr<ListingParts> listingParts = std::make_shared<ListingParts>();
    std::unique_ptr<ListingPartCopier> partsCopier; // while a pane's listing is parsed
    ListingChunkParser* listingChunks = nullptr;    // while a live or cached listing is parsed
    uint64_t partsListing = 0;
    int partsHanded = 0;
    double partsHandedAt = 0;

protected:
    // The operation a command kind stands for; Run calls it between its bookkeeping. true when the kind
    // does nothing.
    bool DispatchCommand(int kind);
};
