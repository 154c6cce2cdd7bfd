#pragma once
// A pane's archive object: it shows one folder of a ZIP or tar archive as a listing, and takes members out of
// the archive or adds files to it, all by running the system's archive tools (zip, unzip, zipinfo, tar) as
// child processes on a worker thread of its own. The worker reports to the main thread through a channel of
// kind 3 (status texts, byte progress, questions, and one message 4 at the end of every job); the pane's
// document reads the job's outcome through the getters below once message 4 arrived.
//
// The document's copy roads use only the virtual functions (tests stand in for the archive with
// subclasses that override them). A call that starts a job answers only whether it started.

#include "foundation/strings/XString.h"
#include "foundation/threads/CPortComm.h"
#include "platform/cf/CFMessagePort.h"
#include "platform/files/FilesTypes.h"

#include <QByteArrayList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

class CFileInfoList;
class CFolderCounter;
class CServerInfo;
class NFileBrowser;
class NFileBrowserDelegate;

// Archive kinds, by the archive's name.
enum EZipKind : int {
    kZipOther = 0,
    kZipTar = 1,
    kZipTarGz = 2,
    kZipTarGzNew = 3, // a kind callers may name for a new archive; taken as kZipTarGz
    kZipZip = 4,
    kZipTarBz = 5,
};

// The job an archive object ran last (iLastAction); the document picks what follows a job's end by it.
enum EZipAction : int {
    kZipActionNone = 0,
    kZipActionList = 1,         // a listing; also the start of an addition
    kZipActionListSelected = 2, // a listing asked for with the location marker (kZipLocationMarker)
    kZipActionUnpack = 3,       // members taken out into a folder the user chose
    kZipActionUnpackEdit = 4,   // ... for an outside editor
    kZipActionUnpackView = 5,   // ... for viewing
    kZipActionUnpackOpen = 6,   // ... to open with the desktop's application
    kZipActionUnpackUpload = 7, // ... to a place of the archive's own, uploaded when done
    kZipActionCreate = 8,       // a new archive was made
    kZipActionRelist = 9,       // the archive was changed and is listed again
};

// How members are taken out of an archive (UnpackFile's type): the extraction actions above.
enum EZipUnpack : int {
    kZipUnpackToFolder = kZipActionUnpack,
    kZipUnpackForEditor = kZipActionUnpackEdit,
    kZipUnpackForViewing = kZipActionUnpackView,
    kZipUnpackForOpening = kZipActionUnpackOpen,
    kZipUnpackForUpload = kZipActionUnpackUpload,
};

// The questions the archive worker asks (iLastError while it waits) and their button sets (iButtons).
inline constexpr int kZipQuestionFolderExists = 36;
inline constexpr int kZipQuestionFileExists = 37;
inline constexpr int kZipQuestionPassword = 59;
inline constexpr unsigned kZipButtonsPassword = 3;  // give the password, cancel
inline constexpr unsigned kZipButtonsExisting = 31; // replace, stop, replace all, skip, skip all

// Sizes of the work buffer and of the paths kept as bytes.
inline constexpr int kZipBufferSize = 16384;
inline constexpr int kZipPathSize = 1024;
// Names the pane's history writes between an archive's path and the folder inside it; as the name to select
// it asks for a listing of kind kZipActionListSelected.
inline constexpr const char* kZipLocationMarker = "*_&_*";
// Argument arrays the runner accepts: the tool and one to seven arguments.
inline constexpr int kZipMinArguments = 2;
inline constexpr int kZipMaxArguments = 8;
// How often a tool that cannot be started again after a password was given is tried.
inline constexpr int kZipPasswordStartTries = 3;

// The archive worker's channel to the main thread; kind 3 tells the document it is an archive's. It never
// gives up a send or a wait for an answer: the document answers every question, also after a stop.
class CZipComm : public CPortComm {
public:
    CZipComm();

protected:
    bool ShouldStop() override { return false; }
};

// Where a tool's stream goes when another of its streams is read meanwhile: a file (already unlinked),
// since a pipe nobody reads could fill up and stop the tool. Ends() is the pair to hand the runner (it
// takes the write end), or null when no file could be made; Text() is what the tool wrote.
class CToolSaid {
public:
    CToolSaid();
    ~CToolSaid();
    CToolSaid(const CToolSaid&) = delete;
    CToolSaid& operator=(const CToolSaid&) = delete;
    int* Ends() { return iEnds[1] >= 0 ? iEnds : nullptr; }
    QByteArray Text() const;

private:
    int iFile = -1;
    int iEnds[2] = {-1, -1};
};

class NZIP {
public:
    // An object with no pane and no port: enough for a listing's parts and for tests that drive the
    // channel themselves (ConnectChannel).
    NZIP();
    virtual ~NZIP();
    NZIP(const NZIP&) = delete;
    NZIP& operator=(const NZIP&) = delete;

    // The pane that owns the object; makes and serves the object's port on the calling (main) thread.
    void InitWithBrowser(NFileBrowser* browser);
    // The receiver of the worker's messages: the pane's document.
    void SetDelegate(NFileBrowserDelegate* delegate) { iDelegate = delegate; }
    // Points the object at an archive (an empty path keeps the archive and only copies the spec); the
    // folder inside it is dropped and the kind follows the name.
    void SetFile(const QString& path, const FSSpec* spec);
    // Connects the channel to a port of the caller's (the main thread's end) and gives it a fresh answer
    // pipe.
    void ConnectChannel(CFStringRef portName);

    // ---- What the document's copy roads call ----
    // The entries of the archive folder shown; null while none is.
    virtual const CFileInfoList* Listing() const;
    // The folder shown inside the archive, ending in "/"; empty at the archive's top level.
    virtual QString Folder() const;
    // Adds the files the list file names (one path relative to folder per line) to the archive, then lists
    // the archive again.
    virtual bool AppendFile(const QString& listFile, const QString& folder);
    // Takes out the members the list file names (the whole archive without one) into destination, or to a
    // place of the archive's own without one; type is one of EZipUnpack.
    virtual bool UnpackFile(const QString& listFile, const QString& destination, int type);
    // The record is copied when given; uploadFolder replaces the upload folder, null clears it.
    virtual void SetServer(const CServerInfo* server, const char* uploadFolder);
    // Null when there is none.
    virtual const char* UploadFolder() const;
    // The server pane the members being taken out go to, in whatever window; null once it is gone.
    void SetUploadTarget(NFileBrowser* pane);
    NFileBrowser* UploadTarget() const;
    // Kills the running tool; its worker still reports the end.
    virtual void Cancel();
    // The archive kind (EZipKind).
    virtual int Type() const { return iType; }
    // Makes a new archive of kind type (EZipKind) at name from the files the list file names (paths
    // relative to folder). params: the compression level, then for a ZIP archive the password. The new
    // archive is not the object's: its archive path is emptied. An archive of that name is replaced only
    // once the new one was made.
    virtual bool Create(const QString& listFile, const QString& folder, int type, const QString& name,
                        const QStringList& params);
    // Deletes the members the list file names (folders ending in "/") from the archive, then lists it
    // again.
    virtual bool DeleteFile(const QString& listFile);

    // What went wrong in the last job, one entry per failed tool run: the name the run was for (the
    // archive's for a run over a whole list) and what the tool said. Taken once, after the job's end.
    struct Failure {
        QString name;
        QString message;
    };
    QList<Failure> TakeFailures();

    // ---- Listing ----
    // Starts a listing of folder (bytes as the tool prints them, null for the top level) and returns null at
    // once; the listing arrives with message 4. select names the entry to select after it, or is the
    // location marker.
    void* GetListingForFolder(const char* folder, const QString& select);
    // Lists the shown folder again after a change.
    void GetListing();
    // The listing's thread body: runs the tool of args and parses its output.
    void GetListing(const QStringList& args);
    // Parses the complete lines of text (NUL-terminated, at the start of iBuffer); an incomplete last line
    // is moved to the buffer's start and its length returned, 0 when nothing is left over.
    int ParseListingFrom(char* text);
    // Adds the entry of one listing line; the result is kept in iLastListError.
    int DecodeLine(const char* line);
    // Reads a date from the tokens at *cursor (moved past them): year, month, day, hour, minute, second.
    bool ReadDate(const char** cursor, int date[6]);
    static int MonthStringToNumber(const char* text);
    static bool OnlyDigits(const char* text);

    // ---- Getters (main thread) ----
    const QString& NameToSelect() const { return iSelect; }
    QString ArchiveName() const;
    const QString& Archive() const { return iFilePathC; }
    const FSSpec* ArchiveSpec() const { return &iSpec; }
    const QString& CFolder() const { return iCFolder; }
    const QString& DestFolder() const { return iDestFolder; }
    const CServerInfo* Server() const { return iServer.get(); }
    // Whether the last listing gave nothing to show: the tool could not be started, was stopped, or could
    // not read the archive; the listing is empty then.
    bool ListingFailed() const { return iListFailed; }
    // What the tool said when it could not read the archive; empty when it said nothing or was not run.
    const QString& ListingError() const { return iListError; }
    int LastAction() const { return iLastAction.load(); }
    void SetLastAction(int action) { iLastAction.store(action); }
    int LastError() const { return iLastError; }
    unsigned Buttons() const { return iButtons; }
    CZipComm* Comm() const { return iComm.get(); }
    // The raw output of the last listing.
    const std::string& RawListing() const { return iRawListing; }
    NFileBrowser* Browser() const { return iBrowser; }
    bool IsRunning() const { return iProces.load() > 0; }

    // ---- Class helpers ----
    static int ZipType(const QString& name);
    static QStringList ZipExtensionsArray();
    // Bytes as the tools print them ("\ooo" escapes for bytes outside printable ASCII) as a string.
    static QString ConvertName(const char* bytes);

    // ---- The tool runner ----
    // Starts args[0] (found through the search path) with args[1..] in a session of its own, with only the
    // descriptors 0 to 2 of the given pipes (each an int[2] from pipe(), or null for none) and in
    // workingFolder when one is given. False when it could not start; the job then ends with message 4 and
    // nothing else is reported. With a password pending (iPassword) it runs on a pseudo-terminal whose
    // prompts the error collector answers.
    bool StartZipProcess(const QStringList& args, int* outPipe, int* inPipe, int* errPipe,
                         const QString& workingFolder = {});
    // The same with the arguments as bytes: a name from a list goes to the tool as its own bytes, also one
    // that is no UTF-8.
    bool StartZipProcess(QByteArrayList args, int* outPipe, int* inPipe, int* errPipe,
                         const QString& workingFolder = {});
    // Arguments as the runner passes them: the file system's bytes of each.
    static QByteArrayList ToolArguments(const QStringList& args);
    // Runs the tool (found under /usr/bin) to its end and writes its output to the log; always true. What
    // it wrote on either stream stays in iBuffer, its exit status in iChildStatus.
    bool ExecuteTask(const QByteArrayList& args);
    // Whether the run that just ended failed for want of a password and the user gave one: *newArgs is then
    // args to run again (the password itself stays in iPassword, never in an argument).
    bool NeedPassword(QStringList* newArgs, const QStringList& args);
    // Asks about the targets that exist before members of the list at args[paramNum] are taken out into
    // iDestFolder; skipped members leave the list (a new one replaces it in *args). False when nothing is
    // left to take out or the user stopped.
    bool CheckFiles(QStringList* args, int paramNum);
    // Copies the lines of source that precede its current position into target.
    void CopyAcceptedFrom(FILE* source, FILE* target);
    // Moves the members of the list that arrived in iTmpDest into iDestFolder (flat), replacing existing
    // targets only with a member that arrived; false for no list or a list that cannot be opened.
    bool MoveUnpackedFiles(const QString& listFile);
    // A line of an extraction list as the member's name: the listing's text, with tar's escapes read.
    QString ListedMember(const char* line) const;
    // A temporary copy of a tar extraction list with each member's own bytes (its escapes read); its path,
    // empty when it cannot be made.
    static std::string VerbatimNameList(const QString& listFile);
    bool CreateDir(const QString& path);
    uint64_t GetCurrentSizeFor(const QString& name, const QString& folder);
    // The archive's size as "zipinfo -h" printed it into iBuffer; 0 when it is not there.
    uint64_t GetArchiveSize(const QString& archive);

    // The three readers of a running tool's output; each ends at end of file, on a read error or when the
    // tool was cancelled. CollectErrors keeps what the tool wrote in iBuffer (appended while accumulate
    // and room allow); ReportNames sends the last name of each read as a status text; PumpArchive feeds the
    // archive to the tool's input and reads its output into output (or through ReportNames when null).
    void CollectErrors(int fd, bool accumulate, const std::function<void(int reads)>& onPause = {});
    void ReportNames(int fd);
    bool PumpArchive(int inFd, int outFd, FILE* output);
    // Takes a piece of a tool's output after the *carried bytes of an unfinished line in iBuffer and sends
    // the last complete line's name as a status text, at most every 0.3 s (*lastSent: when the last went).
    void TakeNames(const char* data, int length, int* carried, double* lastSent);
    // Waits for the child of the last start to end and reaps it; its exit status (-1 when it did not exit
    // normally or none ran).
    int ReapChild();

    // A new empty file of this user's only (mode 0600) in the program's temporary folder, named prefix and a
    // unique suffix; its path goes to *path. The open descriptor, or -1.
    static int MakeTempFile(const char* prefix, std::string* path);

    // ---- Failures of the current job ----
    // Starts a job's list afresh.
    void ClearFailures();
    // Records a failed run for name with what the tool said (the run's exit status when it said nothing);
    // nothing after a Cancel, which the user asked for.
    void AddFailure(const QString& name, const QString& said, int status);
    // What a tool said of a fault, as text: the lines that say nothing of it go, a wrapped line is joined.
    static QString ToolMessage(const QByteArray& said);

    // Takes the object for a new job: false while another was accepted and has not told its end.
    bool AcceptJob();
    // Runs body on the object's worker thread (the one before it is joined first).
    void StartWorker(std::function<void()> body);
    // Runs fn on the main thread while the object lives.
    void PostToMainThread(std::function<void()> fn);

protected:
    // The message port's callout (main thread): hands each message to the delegate with the pane.
    static CFDataRef PortCallout(CFMessagePortRef port, SInt32 msgid, CFDataRef data, void* info);
    // Resets the channel's statistics with the byte total a job expects (0: unknown).
    void ResetStatistics(uint64_t total);
    void SendStatus(const QString& text);
    void Finished();
    // Overwrites and forgets the password of the last run.
    void ClearPassword();
    // Writes the password to the tool's prompt on the pseudo-terminal when text shows one.
    void AnswerPrompt(const char* text, int length);

    // The extraction and addition jobs' thread bodies.
    void Unpack(QStringList args);  // tar kinds
    void Unpack2(QStringList args); // members of a ZIP archive
    void Unpack3(QStringList args); // a whole ZIP archive
    // Runs unzip with args until it needs no password (or none is given), with byte progress of measured
    // (a name in the work folder; empty: all of it) against size.
    void RunUnzip(QStringList args, uint64_t size, const QString& status, const QString& measured);
    void Append(QStringList args);  // tar kinds
    void Append2(QStringList args); // ZIP
    // The end of an addition: the working folder goes and the archive is listed again. A creation puts
    // the archive it made in place when made is true, and ends.
    void EndAppend(const QString& folder, bool made);
    // Calls take with each line of the list file that is not empty ("\n" removed) until the job is
    // cancelled; false when the list cannot be opened.
    bool EachListedLine(const QString& listFile, const std::function<void(const char* line)>& take);
    // The archive the job works on: the new one of a creation, else the object's.
    QString JobArchive() const;
    // A member's name as zip and unzip are to read it: its own wildcard characters taken literally, a
    // leading "-" never an option, and a folder ("/" at its end) with all that lies in it.
    static QByteArray ZipMemberPattern(const QByteArray& line);
    void Delete(QStringList args);  // tar kinds
    void Delete2(QStringList args); // ZIP
    // Shows the job in the pane: its tab's image, the progress bar cleared.
    void ShowJobInPane(const char* image);

public:
    // ---- Fields ----
    char iFilePath[kZipPathSize] = {};   // the archive's path as bytes; empty for none
    char iFileFolder[kZipPathSize] = {}; // the folder holding the archive
    std::unique_ptr<char[]> iBuffer;     // kZipBufferSize bytes of tool output
    XString iFolder;                     // the folder shown, ending in "/"; NULL at the top level
    int iLastListError = 0;        // of the last listing line: 0 taken or skipped, 1 not added, 12 no parse
    std::atomic<pid_t> iProces{0}; // the running tool; 0 for none (set by a start and by Cancel)
    std::atomic<bool> iCancelled{false}; // Cancel came during the current job: no further tool starts
    QString iCFolder;                    // the shown folder's display name; the archive's name at the top
    QString iFilePathC;                  // the archive's path
    QString iSelect;                     // the name to select after a listing
    QString iDestFolder;                 // destination of the last extraction
    QString iTmpDest;                    // work folder of the last extraction; empty for none
    FSSpec iSpec;
    std::unique_ptr<CZipComm> iComm;
    CFMessagePortRef iMessagePort = nullptr;
    QString iPortName;
    int iType = kZipOther;
    std::unique_ptr<CFolderCounter> iFC;     // folder sums of the last listing
    std::unique_ptr<CServerInfo> iServer;    // the server the archive came from
    std::unique_ptr<XString> iUploadFolder;  // the remote folder the changed archive goes back to; none: null
    QPointer<NFileBrowser> iUploadTarget;    // the pane extracted members are uploaded to
    std::unique_ptr<CFileInfoList> iListing; // the entries of the last listing
    NFileBrowser* iBrowser = nullptr;        // not owned
    NFileBrowserDelegate* iDelegate = nullptr; // not owned
    std::atomic<int> iLastAction{kZipActionNone};
    unsigned iButtons = 0;    // of the question being asked
    int iLastError = 0;       // the kind of the question being asked
    std::string iRawListing;  // the file of the last listing's raw output (made with the pane's object)
    bool iListFailed = false; // the last listing gave nothing to show
    QString iListError;       // what the tool said of an archive it could not read

    // The runner's own state.
    pid_t iChild = 0;         // the child of the last start, until it is reaped
    int iChildStatus = -1;    // its exit status once reaped
    std::string iPassword;    // the password to type at the tool's prompt; wiped after the run
    int iPtyMaster = -1;      // the pseudo-terminal of a run with a password
    int iPromptsAnswered = 0; // prompts of the current run written to
    int iCollected = 0;       // bytes CollectErrors holds in iBuffer
    QStringList iMovedHere;   // targets the current extraction placed (never replaced again)
    QStringList iLeftInWork;  // members kept in the work folder since a target of theirs was placed already
    // Members whose tool failed (a damaged or cut member, a full disk, a Cancel): what arrived of them is
    // kept in the work folder and replaces nothing. iAllFailed: the one run for every member failed.
    QStringList iFailedMembers;
    bool iAllFailed = false;
    // A creation's archive is made at iBuilt, a file of a unique name beside iNewArchive, which it replaces
    // only once made.
    QString iNewArchive, iBuilt;
    // A job was accepted and has not yet told its end (message 4); no other starts meanwhile.
    std::atomic<bool> iBusy{false};

private:
    std::thread iWorker;
    std::mutex iProcLock;         // a kill and the reaping of the same child never cross
    std::shared_ptr<bool> iAlive; // posted calls run only while the object lives
    std::mutex iWorkerLock;
    std::mutex iFailureLock;
    QList<Failure> iFailures;

    // ---- The listing's own (NZIP+Listing.cpp) ----
    // The parse of the listing under way; the line helpers above make one on first use.
    std::unique_ptr<class CZipListingParser> iParser;
    CZipListingParser* Parser();
    // A listing's worker body: runs the tool of args and parses its output as the listing of folder (as the
    // tool prints it, ending in "/"; empty at the top level) of an archive of kind whose file is spec.
    void ListFolder(const QStringList& args, const std::string& folder, int kind, const FSSpec& spec);
};
