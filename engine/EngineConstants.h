#pragma once
// The numbers that the session engine shares with the panes, the transfer queue and the other protocol
// clients. Nothing else spells them. Path styles and channel message ids live in
// foundation/FoundationConstants.h.

#include <cstdint>

// Command kinds a client accepts from its owner (BeginAsyncCommand). 0 means idle.
enum ECommands : int {
    kCmdIdle = 0,
    kCmdConnect = 1,          // host, security type
    kCmdConnectNewSocket = 2, // new socket, disconnect, connect
    kCmdLogin = 3,            // user, password, account
    kCmdListFolder = 4,       // folder or ""
    kCmdListSubFolder = 5,    // listing of an expanded sub-folder
    kCmdListFolderAgain = 6,  // folder or ""; the pane re-requests its expanded rows
    kCmdChangeDir = 7,        // folder
    kCmdChangeDirUp = 8,
    kCmdGetCurrentDir = 9,
    kCmdDownload = 10,          // item list (required)
    kCmdUpload = 11,            // item list (required)
    kCmdMakeDir = 12,           // name
    kCmdDelete = 13,            // item list
    kCmdRename = 14,            // item list
    kCmdMove = 15,              // item list
    kCmdFolderSize = 16,        // folder
    kCmdFind = 17,              // folder, mask, recursion flag
    kCmdSetPermissions = 18,    // path, mode text, "Y"/"N" recursion
    kCmdSetOwner = 19,          // path, owner/group, "Y"/"N"
    kCmdSetUmask = 20,          // mask text
    kCmdResetUmask = 21,        // SITE UMASK with ""
    kCmdDownloadForEditor = 22, // item list (required)
    kCmdUploadFromEditor = 23,  // item list (required)
    kCmdRerun = 24,             // the saved parameters come back
    kCmdChangeDirIfFolder = 25, // folder
    kCmdChangeDirAndPwd = 26,   // folder
    kCmdQueryItemSize = 27,     // path
    kCmdNoop = 28,              // keep-alive; another command may replace it while it runs
    kCmdRawCommand = 29,        // command line
    kCmdRawCommandConsole = 30, // command line typed into the console
    kCmdRetrieveSegment = 31,   // remote name
    kCmdReserved32 = 32,        // accepted, does nothing
    kCmdReserved33 = 33,        // accepted, does nothing
    kCmdDownloadTotals = 34,    // item list (required): totals of a download for synchronisation
    kCmdUploadForSync = 35,     // item list (required): UploadItems(1)
    kCmdSynchronize = 36,
    kCmdServerCopyStart = 37,    // item list (required)
    kCmdServerCopy = 38,         // item list (required)
    kCmdConnectAuthTls = 39,     // host, security type
    kCmdItemSizes = 40,          // item list
    kCmdDefaultPermissions = 41, // item list
    kCmdConnectAndDownload = 42, // item list
    kCmdConnectAndUpload = 43,   // item list (required)
    kCmdLast = kCmdConnectAndUpload,
};

// State codes of a connection (its last error) and, while a question is asked, the question type.
// Each has a message key in the string tables; see kStateCodeKeys.
enum EStateCode : int32_t {
    kFtpNoErr = 0,
    kFtpMemErr = 1,
    kFtpSockErr = 2,
    kFtpSendErr = 3,
    kFtpRecvErr = 4,
    kFtpConnErr = 5,
    kFtpConn0Err = 6,
    kFtpLogin4Err = 7,
    kFtpLogin5Err = 8,
    kFtpSendDataErr = 9,
    kFtpRecvDataErr = 10,
    kFtpLogErr = 11,
    kFtpListErr = 12,
    kFtpInitErr = 13,
    kFtpClosedErr = 14, // the connection was closed (also a 421 reply or an idle time-out)
    kFtpDiscErr = 15,   // aborted by the user
    kFtpReplyErr = 16,  // the server's reply text is the message
    kFtpTimeoutErr = 17,
    kFtpHostNameErr = 18,
    kFtpUserNameErr = 19,
    kFtpUserPassErr = 20,
    kFtpUserAcctErr = 21,
    kFtpUserPassSshErr = 22,
    kFtpSrvErr = 23,
    kFtpPxSrvErr = 24,
    kFtpUnknownErr = 25,
    kFtpUserErr = 26, // the thread was asked to stop
    kFtpListLineErr = 27,
    kFtpFileCreateErr = 28,
    kFtpFileWriteErr = 29,
    kFtpDiskFullErr = 30,
    kFtpResumeDiffErr = 31,
    kFtpFileReadErr = 32,
    kFtpDirCreateErr = 33,
    kFtpCdListErr = 34,
    kFtpCdMakeErr = 35,
    kFtpDirExistErr = 36,
    kFtpFileExistErr = 37,
    kFtpDirOverErr = 38,
    kFtpDirOpenErr = 39,
    kFtpFileFound = 40, // a found item is being reported
    kFtpSetSize = 41,
    kFtpSetSize42 = 42, // shares its key with 41
    kFtpCmdTooLong = 43,
    kFtpBBEReady = 44,
    kMsgFileOverDir = 45,
    kMsgDirOverFile = 46,
    kMsgDirSubDir = 47,
    kFtpRESTNotSupp = 48,
    kFtpCantSegment = 49,
    kFtpSetInfo = 50,
    kFtpDelErr = 51,
    kFtpFileIncompl = 52,
    kFtpAbortErr = 53,   // no reply came after an abort
    kFtpAbortErr54 = 54, // shares its key with 53
    kFtpGetCLT = 55,
    kFtpSftpIntro = 56,
    kFtpSavePxM = 57,
    kFtpRmvFiles = 58,
    kFtpZipPass = 59,
    kFtpAborArr = 60,
    kFtpCertUntrusted = 61, // question: the server's certificate could not be verified (go on / stop)
    kStateCodeCount = 62,   // questions and states are 0..61; 62 and above read as "FtpUnknownErr"
};

// Message keys of the state codes, indexed by code.
inline constexpr const char* kStateCodeKeys[kStateCodeCount] = {
    "FtpNoErr",       "FtpMemErr",        "FtpSockErr",        "FtpSendErr",       "FtpRecvErr",
    "FtpConnErr",     "FtpConn0Err",      "FtpLogin4Err",      "FtpLogin5Err",     "FtpSendDataErr",
    "FtpRecvDataErr", "FtpLogErr",        "FtpListErr",        "FtpInitErr",       "FtpClosedErr",
    "FtpDiscErr",     "FtpReplyErr",      "FtpTimeoutErr",     "FtpHostNameErr",   "FtpUserNameErr",
    "FtpUserPassErr", "FtpUserAcctErr",   "FtpUserPassSshErr", "FtpSrvErr",        "FtpPxSrvErr",
    "FtpUnknownErr",  "FtpUserErr",       "FtpListLineErr",    "FtpFileCreateErr", "FtpFileWriteErr",
    "FtpDiskFullErr", "FtpResumeDiffErr", "FtpFileReadErr",    "FtpDirCreateErr",  "FtpCdListErr",
    "FtpCdMakeErr",   "FtpDirExistErr",   "FtpFileExistErr",   "FtpDirOverErr",    "FtpDirOpenErr",
    "FtpFileFound",   "FtpSetSize",       "FtpSetSize",        "FtpCmdTooLong",    "FtpBBEReady",
    "MsgFileOverDir", "MsgDirOverFile",   "MsgDirSubDir",      "FtpRESTNotSupp",   "FtpCantSegment",
    "FtpSetInfo",     "FtpDelErr",        "FtpFileIncompl",    "FtpAbortErr",      "FtpAbortErr",
    "FtpGetCLT",      "FtpSftpIntro",     "FtpSavePxM",        "FtpRmvFiles",      "FtpZipPass",
    "FtpAborArr",     "FtpCertUntrusted",
};

// The key for any state code; codes outside 0..61 read as "FtpUnknownErr".
constexpr const char* StateCodeKey(int code) {
    return code >= 0 && code < kStateCodeCount ? kStateCodeKeys[code] : kStateCodeKeys[kFtpUnknownErr];
}

// Answers from the main thread to a question. Most are bits; a question's options word is the OR of the
// answers it offers.
enum EAnswer : uint32_t {
    kAnswerGoOn = 1,        // go on / overwrite
    kAnswerStop = 2,        // stop the command
    kAnswerAskAgain = 3,    // not an answer: send the same question again
    kAnswerForAll = 4,      // the same answer for all (error questions: silence this reply code)
    kAnswerSkip = 8,        // skip this item
    kAnswerSkipAll = 16,    // skip all
    kAnswerRename = 47,     // rename; the payload is the new name in UTF-8
    kAnswerResume = 64,     // resume this item
    kAnswerResumeAll = 128, // resume all
};

// Options words of questions.
inline constexpr uint32_t kQuestionButtonsDefault = 31;   // set at every command start
inline constexpr uint32_t kQuestionButtonsGoOnOrStop = 3; // value prompts and yes/no questions
inline constexpr uint32_t kQuestionButtonsGoOn = 1;       // a message that only informs
inline constexpr uint32_t kQuestionButtonsOneItem = 11;
inline constexpr uint32_t kQuestionButtonsMoreItems = 20; // added to the one-item word when more items follow

// Remembered per question type and silenced per reply code for the rest of a command.
inline constexpr int kRememberedAnswerSlots = kStateCodeCount;
inline constexpr int kSilencedReplyCodeSlots = 150;

// The for-all answer of the file-exists question kept in the resume store across runs of a transfer.
inline constexpr const char* kUserAnswerToken = "*KEST_user_answer*";
enum EStoredUserAnswer : int {
    kStoredAnswerOverwriteAll = 3,
    kStoredAnswerSkipAll = 4,
    kStoredAnswerResumeAll = 5,
};

// Kind byte of a trace line (channel message 10: kind byte, then text).
enum ETraceKind : uint8_t {
    kTraceNone = 0,        // a built line with this kind is not sent
    kTraceReply = 3,       // a server reply
    kTraceCommand = 4,     // a command sent
    kTraceConnection = 5,  // connection information
    kTraceStatus = 6,      // status and progress text
    kTraceError = 7,       // an error reply (class 5) or a warning
    kTraceInfo = 8,        // other information
    kTraceRawListing = 98, // raw listing data, shown in the console
};

// Trace levels of a connection.
inline constexpr int kTraceLevelOff = 0;
inline constexpr int kTraceLevelAll = 3; // segment connections trace only at this level
// A trace line is sent in pieces of at most this many bytes, each starting with the kind byte.
inline constexpr int kTracePieceBytes = 1000;

// Results of the socket-level helpers: > 0 bytes or success.
enum ESocketResult : int {
    kSockClosed = 0,      // the peer closed
    kSockError = -1,      // state 3 send, 4 receive, 9/10 on the data connection
    kSockStopped = -2,    // the thread was asked to stop (state 26)
    kSockAborted = -3,    // the user aborted (state 15)
    kSockGone = -4,       // taken as closed: a 421 reply, an idle time-out or an empty read (state 14)
    kSockWouldBlock = -5, // internal only, never returned to callers
};

// ConnectNonBlocking results.
enum EConnectResult : int {
    kConnectOk = 0,
    kConnectFailed = -1,
    kConnectStopped = -2,
    kConnectAborted = -3,
};

// What GetProtocolKind answers: the family of the client object.
enum EProtocolKind : int {
    kProtocolKindFtp = 0, // FTP, FTP over TLS and the video-site client
    kProtocolKindSftp = 1,
    kProtocolKindWebDav = 2,
    kProtocolKindAmazonS3 = 3,
};

// Protocol numbers of a server record (field `protocol`). Every other number makes an FTP client.
enum EServerProtocol : int16_t {
    kServerProtocolFtp = 0,
    kServerProtocolSftp = 1,
    kServerProtocolFtpTls = 2,
    kServerProtocolWebDav = 4,
    kServerProtocolIDisk = 10,
    kServerProtocolAmazonS3 = 11,
    kServerProtocolYouTube = 12,
    kServerProtocolAddressBook = 20, // shown with the icon "PABServer"
};

// Firewall types of a server record (low byte of `fire`): 1..8 are the login sequences.
inline constexpr int kFirewallNone = 0;
inline constexpr int kFirewallTypeFirst = 1;
inline constexpr int kFirewallTypeLast = 8;
inline constexpr int kFirewallAutoDetect = 255;

// Defaults of a server record.
inline constexpr uint32_t kServerEncodingUtf8 = 0x08000100;
inline constexpr int16_t kServerKeepAliveSeconds = 90;
inline constexpr uint16_t kServerPermValueDefault = 18;
inline constexpr int16_t kServerOSTypeDefault = 1;
inline constexpr int kServerInfoItemCount = 28;

// Control and data connections.
inline constexpr int kFtpDefaultPort = 21;
inline constexpr int kReplyBufferBytes = 8193; // reply text: 8192 characters and a 0
inline constexpr int kReplyTextMax = 8192;
inline constexpr int kReplyAddLineMax = 8191; // AddLine keeps at most this many characters
inline constexpr int kLineBufferBytes = 8193; // control line and pending buffers
// One block of a data transfer: 64 KiB, because on fast links the number of system calls per block, not the
// copying, limits the rate (16 KiB blocks reach about 0.6 of curl's rate on loopback).
inline constexpr int kTransferBlockBytes = 65536;
inline constexpr int kTransferBufferBytes = kTransferBlockBytes + 1;
// Text blocks converted to CR LF line ends: at most twice the block, and a 0.
// The ok column of a resume-store row.
enum EResumeOk : int {
    kResumePending = 0,
    kResumeDone = 1,    // sent (with its size); a re-run skips it
    kResumeRefused = 2, // the server refused it (553); a re-run skips it
    kResumeStopped = 3, // stopped part-way
};
inline constexpr int kConversionBufferBytes = 2 * kTransferBlockBytes + 1;
inline constexpr int kServerNameBytes = 769;      // a remote name in the server's encoding, with its 0
inline constexpr int kUploadPathBytes = 2048;     // local paths of an upload's items
inline constexpr double kReopenWaitSeconds = 1.0; // a local file that did not open is tried once more
inline constexpr int kCommandMaxChars = 1000;     // word and argument together
inline constexpr int kPassiveAttempts = 4;
inline constexpr int kReplyIdleSeconds = 60; // no reply byte for this long: the connection is dropped
inline constexpr int kDataIdleSeconds = 900; // no data byte for this long: the connection is dropped
inline constexpr int kProgressNudgeSeconds = 4;
inline constexpr int kSocketTimeoutMs = 800;  // receive and send slices
inline constexpr int kConnectSliceMs = 1000;  // connect and accept slices
inline constexpr int kNameLookupSliceMs = 50; // a host name lookup under way looks at the abort this often
inline constexpr int kSleepSliceMs = 500;     // interruptible sleeps and answer waits
inline constexpr int kQuitSendTimeoutSeconds = 3;
// One reply, preliminary ones included, is at most this long: a server streaming lines without end would
// otherwise hold the worker for ever.
inline constexpr int kReplyMaxLines = 1000;
inline constexpr int kReplyMaxBytes = 1 << 20;

// Reply codes the connection layer looks at.
inline constexpr int kReplyServiceClosing = 421;
inline constexpr int kReplyGreetingReady = 223; // a greeting that the document window treats specially
inline constexpr int kReplyTryAgainLater = 321; // a greeting that asks the client to come back later
inline constexpr int kReplyEnteringPassive = 227;

// The channel kind a remote connection gives to CPortComm.
inline constexpr int kPortCommKindRemote = 2;

// Client-side stores. A client holds one handle per store, addressed by these indexes.
enum EStoreIndex : int {
    kResumeStore = 0,
    kSyncStore = 1,
    kSegmentsStore = 2,
    kStoreCount = 3,
};
// The store folder is <Caches>/Kestrow/KESTROWDB.
inline constexpr const char* kProductFolderName = "Kestrow";
inline constexpr const char* kStoreFolderName = "KESTROWDB";
inline constexpr const char* kResumeStorePrefix = "tm.";          // one file per client
inline constexpr const char* kSyncStorePrefix = "synchro.";       // one file per client
inline constexpr const char* kSegmentsStoreName = "ftp.Segments"; // shared by every client
inline constexpr const char* kTMEntriesStoreName = "tm.Entries";
// A busy or locked store is tried this often, this far apart.
inline constexpr int kStoreBusyAttempts = 3;
inline constexpr int kStoreBusyWaitMs = 500;
inline constexpr int kSegmentsSaveBusyTimeoutMs = 1000;
// Rows of the segmented-download store older than this are removed at start-up.
inline constexpr long kSegmentsMaxAgeSeconds = 2592000; // 30 days
inline constexpr int kSegmentCount = 4;
// The range size of a one-connection download's row: up to the end of the file.
inline constexpr int64_t kSegmentSizeToEnd = INT64_MAX;
// Put in front of the stored server record's name: who wrote the row.
inline constexpr const char* kSegmentedDownloadMark = "#";
inline constexpr const char* kPlainDownloadMark = "*";

// Folder synchronisation. Difference codes ("because") of the FOLDERS and FILES rows; 1 to 4 are those of
// CompareRemoteItemWithLocal (ECompareBecause).
enum ESyncBecause : int {
    kSyncSame = 0,
    kSyncServerOnly = 1,
    kSyncServerNewer = 2,
    kSyncLocalNewer = 3,
    kSyncSizeDiffers = 4,
    kSyncLocalOnly = 5,
    kSyncMixed = 6, // a folder whose contents differ in more than one way
};
// Kinds of the ACTIONS rows; other numbers do nothing.
enum ESyncAction : int {
    kSyncActionMakeLocalFolder = 3,
    kSyncActionUpload = 4,
    kSyncActionRemoveLocal = 5,
    kSyncActionDeleteRemote = 6,
    kSyncActionDownload = 7,
    kSyncActionUploadCounted = 8, // an upload whose local size counts in the run's total
};
// The client's four option values (syncOptions), by index, and what they hold.
enum ESyncOptionIndex : int {
    kSyncOptionServerOnly = 0, // items only on the server
    kSyncOptionNewer = 1,      // items newer on the server or of another size
    kSyncOptionLocalNewer = 2, // items newer locally
    kSyncOptionLocalOnly = 3,  // items only in the local folder: 1 includes them
};
enum ESyncOptionValue : int {
    kSyncLeave = 0,
    kSyncInclude = 1,
    kSyncListed = 2, // recorded, but left out of the folder's difference code
};
inline constexpr const char* kSyncRootIdKey = "RootId";
// The header attributes of the lists a synchronisation hands to the transfers.
inline constexpr uint32_t kSyncUploadHeaderAttrib = 0x100;   // the header names the remote folder
inline constexpr uint32_t kSyncDownloadHeaderAttrib = 0x400; // no confirmation, no total first
inline constexpr int kSyncTransferTypeAuto = 1;

// Listing formats of a client (`listFormat`): 0 asks the line parsers to detect the format per line.
enum EListingFormat : int {
    kListFormatDetect = 0,
    kListFormatUnix = 1,
    kListFormatDos = 2,
    kListFormatVms = 3,
    kListFormatUnixNoLinkCount = 4,
    kListFormatBareNames = 5,
};

// Parse error code of the listing parsers.
enum EListingParseError : int {
    kParseOk = 0,             // parsed, or skipped on purpose
    kParseNoMemory = 1,       // the entry could not be added; ends the listing
    kParseNotUnderstood = 12, // the format is detected again from the next line
    kParseVmsNameOnly = 27,   // a VMS name whose data follows on the next line
};

// Attribute bits the listing parsers add to those of foundation/FoundationConstants.h.
inline constexpr uint32_t kAttribHidden = 8;          // the name starts with "."
inline constexpr uint32_t kAttribLinkUnresolved = 64; // a link whose kind could not be found

// Listing retrieval and parsing.
inline constexpr int kListingLineBufferBytes = 16385; // a line longer than this is dropped whole
inline constexpr int kVmsBlockBytes = 512;            // VMS sizes are given in blocks
inline constexpr int kFutureYearSlackSeconds = 86400; // a yearless date after tomorrow is last year's
inline constexpr int kUnixNoLinkCountSpan = 17;       // first two tokens this wide or wider: no link count

// The offline listing cache: <Caches>/Kestrow/Offline with its index and one file per cached listing.
inline constexpr const char* kOfflineFolderName = "Offline";
inline constexpr const char* kOfflineIndexName = "offline.Index";
inline constexpr long kOfflineShortAgeSeconds = 144000; // 40 hours, with the "CacheLimit" preference
inline constexpr long kOfflineLongAgeSeconds = 1440000; // 400 hours
inline constexpr int kOfflineStepBusyWaitMs = 1000;     // a busy step is tried kStoreBusyAttempts times
inline constexpr int kOfflineRemoveServerRows = 16;     // server rows a folder's removal looks at
