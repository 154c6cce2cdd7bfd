#pragma once
// The document's own numbers and names: connect types, pane kinds, the kinds of workers that report to a
// pane, the listing markers, the status keys of the string table and the activity images. Command kinds,
// state codes, message ids and answer codes come from engine/EngineConstants.h and
// foundation/FoundationConstants.h.

#include <cstdint>

// How a pane is being connected (kept in the pane's iConnectType).
enum EConnectType : int {
    kConnectNew = 2,       // a new connection chosen by the user
    kConnectReconnect = 3, // the pane's client again, same server, same folder
    kConnectRestored = 4,  // a connection restored or requested on behalf of a pane
};

// Pane kinds (NBrowser::iType).
enum EPaneKind : int {
    kPaneRemote = 1,
    kPaneLocal = 2,
    kPaneRemoteFound = 3,
    kPaneLocalFound = 4,
    kPaneBurnList = 7,
};

// Attribute bits of the panes' entries, beside those of foundation/FoundationConstants.h and the listing
// parsers' of engine/EngineConstants.h.
inline constexpr uint32_t kAttribArchiveEntry = 0x800; // an item inside an archive's listing
inline constexpr uint32_t kAttribArchive = 0x1000;     // a file a pane opens as an archive (by extension)
// The bits a double click and a name typed in place read.
inline constexpr uint32_t kAttribUnresolvedAlias = 0x40; // a link whose target cannot be found
inline constexpr uint32_t kAttribNewItem = 0x80;         // a new entry whose name is being typed
inline constexpr uint32_t kAttribEnterable = 0x2000;     // a remote entry entered like a folder

// The placard's width over a folder's listing and over the list of volumes.
inline constexpr int kFolderPlacardWidth = 80;
inline constexpr int kVolumesPlacardWidth = 170;
// The modifier word of a click.
inline constexpr uint32_t kKeyModCommand = 0x100;
inline constexpr uint32_t kKeyModOption = 0x800;
// What a remote file's double click does ("RemFileAction"): open it, edit it outside, else download it.
inline constexpr int kRemFileOpen = 1;
inline constexpr int kRemFileDownload = 2;
inline constexpr int kRemFileEdit = 4;
// What follows a file a pane fetched for an action (the pane's iActionAfterBBE).
enum EAfterFetch : int {
    kAfterFetchEdit = 0,    // opened in the outside editor
    kAfterFetchView = 1,    // shown in the preview panel
    kAfterFetchOpen = 2,    // opened with the desktop's application
    kAfterFetchPreview = 3, // the preview panel's next item
};
// The head entry of a download for the outside editor: the selected rows, or one item named by its path.
inline constexpr uint32_t kEditHeadRows = 0x4;
inline constexpr uint32_t kEditHeadPathItem = 0x20;
// The coarsest step of the file systems' dates (two seconds on FAT): a folder dated within it of its
// reading may change again without a newer date.
inline constexpr long kFolderDateStepSeconds = 2;
// Control ids of the window's buttons and pop-ups, by the side they act on.
enum EControlId : int {
    kControlLeftUp = 1,
    kControlLeftCombo = 4,
    kControlRightUp = 6,
    kControlRightCombo = 9,
    kControlLeftPath = 16,
    kControlRightPath = 17,
    kControlLast = 19, // higher ids name no pane
};
// Standard folders by their four-letter codes.
inline constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}
inline constexpr uint32_t kFolderComputer = FourCC("sdsk");
inline constexpr uint32_t kFolderHome = FourCC("cusr");
inline constexpr uint32_t kFolderDocuments = FourCC("docs");
inline constexpr uint32_t kFolderDesktop = FourCC("desk");
inline constexpr uint32_t kFolderDownloads = FourCC("issd");
inline constexpr uint32_t kFolderApplications = FourCC("apps");
inline constexpr uint32_t kFolderFavorites = FourCC("favs");
inline constexpr const char* kApplicationsFolder = "/usr/share/applications";
// The preferences' change bits that refresh panes.
inline constexpr uint32_t kPrefsChangedLocalPanes = 1;
inline constexpr uint32_t kPrefsChangedRemotePanes = 2;
inline constexpr uint32_t kPrefsChangedAllPanes = 4;
inline constexpr uint32_t kPrefsChangedWindow = 16;
inline constexpr uint32_t kPrefsChangedTheme = 128;
inline constexpr uint32_t kPrefsChangedLocalFont = 0x200;
inline constexpr uint32_t kPrefsChangedRemoteFont = 0x400;
// Menu titles of the address-book and favourites menus (a final "L" is the left pane's).
inline constexpr const char* kMenuRemoteFavorites = "FVRe";
inline constexpr const char* kMenuFavorites = "FV";
inline constexpr const char* kMenuAddressBook = "AB";
inline constexpr int kMenuTagAddressBook = 1;
// The View menu's item that shows or hides the transcript drawer, checked while the drawer is open.
inline constexpr int kMenuTagTraceDrawer = 4;
// The favourites menu's places are tagged from here on, in the side bar's order.
inline constexpr int kMenuTagFirstSidebarItem = 1000;

// The kind of worker a channel belongs to (the number its CPortComm was made with).
enum ESenderKind : int {
    kSenderLocalCopier = 1,
    kSenderProtocolClient = 2,
    kSenderZipProcess = 3,
};

// Listing markers: a sub-folder's listing, and the listing of an expanded row asked again.
inline constexpr const char* kListingMarkerChild = "*#sta1#poz#*";
inline constexpr const char* kListingMarkerAgain = "*#sta2#poz#*";
// The attribute of the destination entry heading a download's item list.
inline constexpr uint32_t kDownloadHeadAttrib = 0x20;

// The header bits of a transfer list handed to a client or to the transfer queue.
inline constexpr uint32_t kCopyHeadSourceFolder = 0x1; // the road was given a folder path
inline constexpr uint32_t kCopyHeadMove = 0x2;         // the sources go once they arrived
inline constexpr uint32_t kCopyHeadSeveral = 0x4;   // the header names a folder; the items keep their names
inline constexpr uint32_t kCopyHeadNoChecks = 0x20; // sent as it is: no listing of the target, no questions
inline constexpr uint32_t kCopyHeadStay = 0x40;     // the client stays in the target folder afterwards
inline constexpr uint32_t kCopyHeadQueued = 0x100;  // a queued job, or a droplet's upload
// Kinds of the transfer queue's jobs.
inline constexpr int kQueueDownload = 0;
inline constexpr int kQueueUpload = 1;
// How a local copy between panes decides to move: never, while the move modifier is held, always.
enum ELocalMoveRule : int {
    kMoveNever = 0,
    kMoveWithModifier = 1,
    kMoveAlways = 2,
};
// The pasteboard type that says whether pasted items were copied or cut, and its two texts.
inline constexpr const char* kPromiseDragType = "application/x-kest-promise-drag";
inline constexpr const char* kPromiseDragCut = "cut";
inline constexpr const char* kPromiseDragCopy = "copy";
// The other pasteboard types of drags and copies between panes: a promise of remote rows (no data), a drag
// of local files (no data), the entry lines of a drag out of an archive, the address book's servers (a
// binary property list of their archives, the name the address book itself reads).
inline constexpr const char* kPromiseDraggingType = "application/x-kest-promise-dragging";
inline constexpr const char* kLocalDragType = "application/x-kest-local-drag";
inline constexpr const char* kPromiseZipType = "application/x-kest-promise-zip";
inline constexpr const char* kABDragInfoType = "KEST AB Drag Info";
// Drag kinds, as the pane receiving a drop sees them.
enum EDragKind : int {
    kDragOther = 0,
    kDragFilesLocal = 1,    // file names onto a local pane
    kDragFilesRemote = 2,   // file names onto another pane
    kDragPromiseLocal = 3,  // remote rows onto a local pane
    kDragPromiseRemote = 4, // remote rows onto another pane
    kDragAddressBook = 5,   // address-book entries
    kDragZipLocal = 7,      // archive entries onto a local pane
    kDragZipRemote = 8,     // archive entries onto another pane
};
// Operations a drop is answered with.
enum EDropOperation : int {
    kDropNone = 0,
    kDropCopy = 1,
    kDropMove = 16,
};
// The feedback of a queued job in the pane's status field (milliseconds after the job was queued).
inline constexpr int kQueuedBlinkOffMs = 500;
inline constexpr int kQueuedBlinkOnMs = 800;
inline constexpr int kQueuedBlinkEndMs = 1500;
inline constexpr const char* kStatQueued = "StatADDQ";
inline constexpr const char* kStatLocalCopy = "StatCPY";
inline constexpr const char* kStatLocalMove = "StatMOVE";
inline constexpr const char* kLocalCopyImage = "Aarrowcopy";
inline constexpr const char* kReadOnlyDestinationKey = "MsgReadOnlyDest";
inline constexpr const char* kItemsGoneKey = "MsgItemsGone";
// Why the copy button, paste or a menu item sent nothing, where a drop would show a refused pointer.
inline constexpr const char* kSamePlaceKey = "MsgSamePlace";
inline constexpr const char* kServersCannotPassKey = "MsgNoServerToServer";
inline constexpr const char* kCopyIntoTrashKey = "MsgCopyToTrash";
inline constexpr const char* kBucketListKey = "MsgS3BucketList";

// A local size count asked to stop before another folder is listed: how long and how often it is waited for.
inline constexpr int kCounterStopWaitMs = 2000;
inline constexpr int kCounterStopPollMs = 20;

// The account text that switches a connection into computer-to-computer mode.
inline constexpr const char* kCtCAccountMarker = "t_[Q)";
// The security text of FTP over TLS in the connect command.
inline constexpr const char* kSecurityTls = "SSL";

// Status keys of the string table.
inline constexpr const char* kStatConnect = "StatCONN";
inline constexpr const char* kStatLogin = "StatLOGN";
inline constexpr const char* kStatList = "StatLIST";
inline constexpr const char* kStatCwd = "StatCWD";
inline constexpr const char* kStatCdup = "StatCDUP";
inline constexpr const char* kStatPwd = "StatPWD";
inline constexpr const char* kStatGet = "StatGET";
inline constexpr const char* kStatPut = "StatPUT";
inline constexpr const char* kStatMkd = "StatMKD";
inline constexpr const char* kStatRemove = "StatRMV";
inline constexpr const char* kStatRename = "StatREN";
inline constexpr const char* kStatMove = "StatMOV";
inline constexpr const char* kStatSize = "StatSIZE";
inline constexpr const char* kStatFind = "StatFIND";
inline constexpr const char* kStatPerm = "StatPERM";
inline constexpr const char* kStatOwner = "StatOGSET";
inline constexpr const char* kStatSetDefPerm = "StatSDEFP";
inline constexpr const char* kStatGetDefPerm = "StatGDEFP";
inline constexpr const char* kStatGetEditor = "StatGETBBE";
inline constexpr const char* kStatPutEditor = "StatPUTBBE";
inline constexpr const char* kStatCdIfDir = "StatCDIFDIR";
inline constexpr const char* kStatNoop = "StatNOOP";
inline constexpr const char* kStatRawCommand = "StatRAWCMD";
inline constexpr const char* kStatSegmentGet = "StatSEGGET";
inline constexpr const char* kStatSyncGet = "StatSYNGET";
inline constexpr const char* kStatSyncPut = "StatSYNPUT";
inline constexpr const char* kStatSynchro = "StatSynchro";
inline constexpr const char* kStatConnected = "StatCON0";
inline constexpr const char* kStatNotConnected = "StatNOTCONN";
inline constexpr const char* kStatDisconnected = "StatDISC";
inline constexpr const char* kStatCheckStart = "StatCHKST";
// Keys of the completion's sheets and titles.
inline constexpr const char* kRetryButtonKey = "BtnRetry";
inline constexpr const char* kConnectionLostKey = "FtpLogin4Err";
inline constexpr const char* kNoListKey = "MsgNoList";
inline constexpr const char* kNoListReplyKey = "MsgNoList2";
inline constexpr const char* kArchiveUnreadableKey = "MsgArchNoList";
inline constexpr const char* kArchiveJobErrorsTitleKey = "MsgArchJobErrM";
inline constexpr const char* kArchiveNotUploadedKey = "MsgArchNotUploaded";
inline constexpr const char* kCantRemoveKey = "MsgCantRmFD";
inline constexpr const char* kErrorTitleKey = "Error";
inline constexpr const char* kMyComputerKey = "MyMac";
inline constexpr const char* kTranscriptTitleKey = "TranscriptTitle";
inline constexpr const char* kNotAvailableYetKey = "MsgNotAvailableYet";
// The text links of a selection become when a web address is asked for and the server has none.
inline constexpr const char* kHttpUrlNotSetKey = "MsgHttpUrlNotSet";
// The property naming a menu or toolbar item's document action by its selector, e.g. "GoToFolder:".
inline constexpr const char* kMenuActionProperty = "kestrowAction";
// The View menu's item that shows or hides the path bars of every window.
inline constexpr const char* kTogglePathBarAction = "TogglePathBar:";
// Marks a menu-bar item that opens a list but is enabled by its action's rule like any other item.
inline constexpr const char* kValidatedListItem = "kestrowValidatedListItem";
// The account text that starts the login in the start folder itself (change there only if it is a folder).
inline constexpr const char* kAccountCdIfFolder = ".";
// The listing parameters: a first listing after login, and one the offline cache may answer.
inline constexpr const char* kListParamFirst = "P";
inline constexpr const char* kListParamOffline = "O";
inline constexpr const char* kListParamYouTube = "I";
// A login reply shorter than this says nothing worth showing.
inline constexpr int kLoginReplyMinLength = 6;
// A droplet window closes this long after its pane was disconnected.
inline constexpr int kDropletCloseDelayMs = 1000;
// Stands in the droplet template, twice, for the index name written over it.
inline constexpr char kDropletMarker[] = "don't_remove_this!";
// How much of a droplet is read at a time in the search for the marker.
inline constexpr int kDropletChunkSize = 65536;
inline constexpr const char* kDropletSuffix = ".desktop";
inline constexpr const char* kDropletErrKey = "MsgDropletErr";
inline constexpr const char* kLinkingKey = "LinkingStr";
inline constexpr const char* kMainTitleKey = "MainTitle";

// Activity images.
inline constexpr const char* kImageConnect = "Aconnect";
inline constexpr const char* kImageDownloadList = "Adownloadlist";
inline constexpr const char* kImageArrowDown = "Aarrowdown";
inline constexpr const char* kImageArrowUp = "Aarrowup";
inline constexpr const char* kImageDelete = "Adelete";
inline constexpr const char* kImageSynchro = "Asynchro";
inline constexpr const char* kImageHourglass = "Aklepsydra";
inline constexpr const char* kImagePause = "Apause";

// The code of a question sheet's "stop all" button; the asking worker reads it as stop.
inline constexpr int kSheetCodeCancelAll = 79;

// Delays of the window side, in milliseconds.
inline constexpr const char* kShowProgressAction = "ShowProgress:";
inline constexpr int kShowProgressDelayMs = 500; // a folder change shows its progress only when it lasts
inline constexpr int kDelayedConnectMs = 100;    // a restored remote tab connects this long after it appears

// Progress words (messages 5 to 8): the low 16 bits all set carry no percent; 255 as a job percent and
// 65535 as seconds mean none.
inline constexpr unsigned kProgressNoPercent = 0xFFFF;
inline constexpr unsigned kProgressNoJobPercent = 0xFF;
inline constexpr unsigned kProgressNoSeconds = 0xFFFF;
// A rate of this value stands for "a link is being resolved".
inline constexpr unsigned long kRateLinking = 0xFFFFFFFEul;

// Throttles of segment progress, in seconds.
inline constexpr double kSegmentProgressInterval = 0.5;
inline constexpr double kSegmentRateInterval = 4.0;

// The sheet ends that hand their work to a later neighbour.
inline constexpr int kQuickConnectDelayMs = 500; // a quick connect starts once its sheet has gone
inline constexpr int kArchiveTypeZip = 4;        // the only archive type that takes a password
inline constexpr int kArchiveUnpackWhole = 3;    // extract the whole archive
inline constexpr int kArchivePathLimit = 1024;   // longest path an archive job takes, in bytes

// Deleting and creating items: the message keys of their sheets.
inline constexpr const char* kRemoveSeveralKey = "MsgRemove";
inline constexpr const char* kRemoveOneKey = "MsgRemove1";
inline constexpr const char* kRemoveArchiveKey = "MsgRemove2";
inline constexpr const char* kOpenFileErrKey = "MsgFOpenErr";
inline constexpr const char* kRemoveFolderErrKey = "MsgRemoveErr1";
inline constexpr const char* kRemoveFileErrKey = "MsgRemoveErr2";
inline constexpr const char* kAccessDeniedKey = "MsgAccessDeny";
inline constexpr const char* kMoveErrorsTitleKey = "MsgMoveErrM";
inline constexpr const char* kRemoveErrorsTitleKey = "MsgRemoveErrM";
inline constexpr const char* kDiscInUseKey = "DiscInUse";
inline constexpr const char* kDiscsInUseKey = "DiscsInUse";

// Opening a local file that would run rather than show: the question asked first.
inline constexpr const char* kOpenProgramKey = "MsgOpenProgram";
inline constexpr const char* kOpenButtonKey = "BtnOpen";
inline constexpr const char* kCreateErrKey = "MsgCreateErr";
inline constexpr const char* kCreateDeniedKey = "MsgCreateErr2";
inline constexpr const char* kBadNameKey = "MsgBadName";
