#pragma once
// How engine code records a finished remote operation in the transfer history. The protocol clients call
// AddHistoryEvent from their worker threads; the history log registers itself as the sink when it starts.
// With no sink registered an event is dropped and the call answers false. Callers never need the answer.

#include "foundation/strings/XString.h"

#include <QDateTime>
#include <QString>

// The event kinds recorded; the numbers are the engine's command kinds of those operations.
enum EHistoryCommand : int {
    kHistoryConnect = 1,   // no writer; shown when present
    kHistoryReconnect = 2, // no writer; shown when present
    kHistoryLogin = 3,     // file "-"
    kHistoryChangeDir = 7, // file = current folder + "/" + folder
    kHistoryDownload = 10, // each downloaded file and folder
    kHistoryUpload = 11,   // each uploaded file and folder
    kHistoryMakeDir = 12,
    kHistoryRemove = 13,
    kHistoryRename = 14, // file = old path + " --> " + new path
};

// What the history log offers the event functions. Called from any thread, several at a time.
class IHistorySink {
public:
    virtual bool addHistoryEvent(const QString& host, const QString& userName, const QString& fileName,
                                 int command, int finishStatus, const QString& finishDescription,
                                 const QDateTime& dateStart, const QDateTime& dateStop) = 0;

protected:
    ~IHistorySink() = default;
};

// Registers the one sink (replacing any other). RemoveHistorySink returns only after every event already
// being handed to that sink has returned, so the sink may be destroyed right after.
void SetHistorySink(IHistorySink* sink);
void RemoveHistorySink(IHistorySink* sink);

// Byte strings are read as UTF-8 (a NULL pointer as ""). An invalid dateStop means none: the event's end
// is its start.
bool AddHistoryEvent(const char* host, const char* user, const char* file, int command, int finishStatus,
                     const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop = QDateTime());

// The forms the engine calls with its own strings; they differ only in the file argument.
bool AddHistoryEvent(const XString& host, const XString& user, const char* file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop = QDateTime());
bool AddHistoryEvent(const XString& host, const XString& user, const XString& file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop = QDateTime());
bool AddHistoryEvent(const XString& host, const XString& user, const QString& file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop = QDateTime());
