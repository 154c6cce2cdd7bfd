#pragma once
// One extra FTP connection of a multi-segment download: it retrieves one byte range of a remote file with
// RETR from the range's start and appends what arrives to a part file of its own (see SegmentPartFile.h).
// FTPSegments creates, drives and deletes these clients; a retrieve is command kind 31 with the remote name
// as its text, and it sends no command-finished message: the coordinator polls GetCommand().

#include "engine/ftp/CFtpClient.h"
#include "engine/transfer/KestSegmentFileManager.h"

#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <string>

class CFtpSegmentClient : public CFtpClient {
public:
    // With an owner, this client takes over the owner's logged-in control connection: the socket (and its
    // TLS state) moves here and the owner holds none until FTPSegments hands one back. Without an owner the
    // client has no connection yet.
    CFtpSegmentClient(CFtpClient* owner, UInt64 rangeStart, UInt64 rangeSize);
    ~CFtpSegmentClient() override;

    void Run() override;
    // True when the asked part of the range arrived and the transfer ended cleanly.
    bool RetrieveSegment() override;
    // count on success, -1 when the block was not written (this or another segment could not write).
    int WriteSegmentData(const void* data, int count, bool firstBlock, UInt64 totalReceived);

    // The resume dictionary of the download and its lock (both owned by FTPSegments); NULL: no updates.
    QVariantMap* info = nullptr;
    std::mutex* infoMutex = nullptr;
    QString keyOffset, keySize, keyCurrent, keyOldBytesRead;

    bool reconnectNeeded = false;
    UInt64 rangeStart = 0;
    // The coordinator may shorten a running range when it splits it; the retrieve reads it after every block.
    std::atomic<UInt64> rangeSize{0};
    // Read by the coordinator while the retrieve counts it up (a split measures what is left).
    std::atomic<UInt64> received{0};
    // Bytes the last retrieve added to received: a range cut short without progress is not asked again at
    // once.
    UInt64 lastRetrieveBytes = 0;
    // The last retrieve ended where the server's file ends, before the range's listed end.
    bool reachedEndOfFile = false;
    UInt64 oldBytesRead = 0;
    // The range runs to the end of the file; a split hands that over to the taker while the retrieve runs.
    std::atomic<bool> lastSegment{false};
    std::atomic<bool> retrieveEnded{false};
    bool mayRetrieve = false;
    std::atomic<bool> rangeComplete{false};
    KestSegmentFileManager* fileManager = nullptr; // not owned
    // 1 new part, 2 part moved, 0 none; the window's progress manager clears it once it drew the change.
    std::atomic<int16_t> barMarker{0};
    float barStart = 0, barWidth = 0;
    int32_t connectRetries = 0, loginRetries = 0, folderRetries = 0, otherRetries = 0;
    CProtected<unsigned long long> unreadBytes{0};
    // Whole seconds the range is expected to take; above 29 a running segment may be split.
    CProtected<unsigned long> expectedDuration{0};
    int partFd = -1;
    std::string partPath;
    UInt64 lengthFieldPos = 0; // of the record being written; 0 before the first record
    // Set by the coordinator to end a running retrieve after its current block, as a user's stop does,
    // without stopping the thread (its end step still reads the server's replies).
    std::atomic<bool> stopAfterBlock{false};

private:
    // The end of a retrieve: closes the data connection, aborts what the server still sends when asked, and
    // reads the transfer's replies. True when they were positive.
    bool FinishTransfer(bool abort);
};
