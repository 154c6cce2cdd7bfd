#pragma once
// A large remote file downloaded over up to four FTP connections at once. Each connection is a
// CFtpSegmentClient retrieving one byte range into its own part file; when every range is in, the parts are
// written into the target at their offsets. The record lives as long as the connection's progress-bar
// manager; SegmentedDownload runs on the owning client's worker thread and polls the segments every tick.
// Retries wait for a deadline that the tick checks against the record's clock, so tests move time freely.
//
// An unfinished download is kept in the segmented-download store ("ftp.Segments") under its target path and
// continued later with resume. The stored row always matches what the target already holds: it is written
// when a run starts and again after a run's parts were combined, so a process that dies in between resumes
// from the previous consistent point.

#include "engine/transfer/CFtpSegmentClient.h"
#include "engine/transfer/DividableProgressbar.h"
#include "engine/transfer/KestSegmentFileManager.h"
#include "foundation/files/FileInfoClass.h"

#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct FTPSegments {
    enum SegmentState {
        kSegConnect = 0,
        kSegConnecting = 1,
        kSegConnected = 2,
        kSegUnused = 3,
        kSegLoggingIn = 4,
        kSegChangingFolder = 5,
        kSegStartRetrieve = 6,
        kSegRetrieving = 7,
        kSegComplete = 8,
        kSegGivenUp = 9,
        kSegWaitingRetry = 10,
    };
    enum Phase : int16_t { kPhaseIdle = 0, kPhaseRunning = 14, kPhaseEnded = 22 };
    enum Result {
        kResultNone = 0,
        kResultReconnect = 1,
        kResultLogin = 2,
        kResultFolder = 3,
        kResultFailed = 6
    };

    FTPSegments();
    ~FTPSegments();
    FTPSegments(const FTPSegments&) = delete;
    FTPSegments& operator=(const FTPSegments&) = delete;

    // Downloads the listing entry's file from remoteFolder into the target the server record's `local`
    // names. True when the whole file arrived.
    bool SegmentedDownload(const FileInfoClass& entry, const CServerInfo& server, CFStringRef portName,
                           bool resume, const XString& remoteFolder, int traceLevel);

    // ---- The steps of a run (public for the tests) ----
    void SegmentsTick();
    int StartSegments();
    int ResumeSegments();
    int RebalanceSegment(int index);
    void FinishSegments();
    void ReleaseSegmentClients();
    void ReturnConnectionToOwner();
    OSErr CombinePartsIntoTarget();
    bool AllSegmentsStopped();
    bool AllSegmentsComplete();
    // The ranges of a file of that size: n segments of size / n, the last one taking the rest.
    static int CountSegments(UInt64 fileSize, UInt64 minSegmentSize);
    // The smallest range worth a connection of its own, in bytes.
    UInt64 MinimumSize() const;

    // ---- For the window's progress-bar manager ----
    // The client of segment 1 to 4, or NULL; read under the list's lock by the caller.
    CFtpSegmentClient* SegmentClient(int number);
    std::mutex& ListLock() { return lock; }
    // Adds a step of bytes to the segment's done count and its bar part; true when the part reached 100 %.
    bool UpdateProgress(int number, int bytes);

    // ---- What tests and embedders may set ----
    // Seconds of a monotonic clock; by default the steady clock.
    std::function<double()> clock;
    // Waits between ticks; by default a real sleep of the given seconds.
    std::function<void(double)> sleep;
    double tickSeconds = 0.4;
    double retryDelaySeconds = 5.0;
    double splitAfterSeconds = 29; // a running segment expected to take longer may be split
    // Bytes; 0 takes the preference.
    UInt64 minSegmentSize = 0;
    // When set, a new connection is connected and logged in by this call on the driver's thread instead of
    // the connect and login commands (true: logged in).
    std::function<bool(CFtpSegmentClient*)> connectSegment;

    // ---- The record ----
    double startTime = 0;
    uint32_t segmentCount = 0;
    CFtpSegmentClient* clients[4] = {};
    double retryAt[4] = {-1, -1, -1, -1}; // a pending retry's deadline, or -1
    int retryState[4] = {};               // the state a retry goes to
    bool segmentedMode = true;
    QVariantMap info;
    std::mutex infoMutex;
    std::string targetPath;
    QString keys[4][4];
    int segState[4] = {};
    int16_t phase = kPhaseIdle;
    CProtected<short> activeShared{0};
    int result = kResultNone;
    int resultState = 0;
    XString host{""}, user{""}, password{""}, account{""}, remoteFolder{""};
    bool passiveMode = true;
    std::string permissions;
    XString remoteName{""};
    CString localName;
    CServerInfo server;
    bool idleRound = false;
    std::atomic<bool> stopRequested{false};
    UInt64 fileSize = 0;
    UInt64 bytesDone = 0;
    // Where the server's file ended when a last range met its end of data early; fileSize otherwise.
    UInt64 fileEnd = 0;
    float totalBarWidth = 0;
    DividableProgressbar* progress = nullptr; // owned
    CFtpClient* owner = nullptr;
    std::unique_ptr<KestSegmentFileManager> fileManager;
    bool ok = true;
    UInt64 combinedBytes = 0;
    std::string partPaths[4];
    bool ended = false, stopped = false, allComplete = false;
    CProtected<bool> busyShared{false};
    std::mutex lock; // guards the scans over clients against their deletion
    int traceLevel = 0;
    CFStringRef portName = nullptr;
    int16_t activeCount = 0;
    bool savedAtStart = false; // the row of this run was written before its retrieves
    // How often a finished segment took over a given-up range and split a running one, in this record's
    // life (read from other threads by tests and diagnostics).
    std::atomic<int> takeOvers{0}, splits{0};

private:
    double Now() const;
    bool IsQueueClient() const { return owner != nullptr && owner->logHistory; }
    CFtpSegmentClient* NewClient(int index, bool withOwner);
    // Puts the client (or none) into the list, deleting the one it replaces; false for none.
    bool Install(int index, CFtpSegmentClient* client);
    void SetKeys(CFtpSegmentClient* client, int keyIndex);
    // The client's row range from its own keys and counts.
    void WriteClientRange(CFtpSegmentClient* c);
    void StartRetrieve(int index);
    void Retry(int index, int32_t* counter, int nextState);
    // Ends a run whose ranges cannot all be filled.
    void FailRun();
    void FireDueRetries();
    void Disconnect(CFtpSegmentClient* client);
    void VisitSegment(int index);
    void SendToOwner(int id);
    void SetPartPercent(int index, short percent);
    bool SaveToStore();
    void SetupBars();
};

// The stand-alone joining lives in CombineSegmentFiles.h; the store's reading for plain downloads here:
// exists-only tests for a row; otherwise QuerySegmentsInfo.
bool ReadSegmentsInfo(sqlite3* db, const char* id, bool existsOnly);
// Makes the local file `id` ready for a one-connection resume from its end: checks that the row describes the
// server's file (remoteSize, when given) and that the file holds every byte the row claims, then cuts the
// file back to the first byte some range still owes. False (nothing changed) when the row cannot be trusted.
bool QuerySegmentsInfo(sqlite3* db, const char* id, const UInt64* remoteSize = nullptr);
