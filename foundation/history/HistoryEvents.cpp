#include "foundation/history/HistoryEvents.h"

#include "foundation/util/ConnectionURL.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Readers are the worker threads handing over events; the writer is the history log coming or going. The
// shared lock is held across the call so the sink cannot be destroyed under a running event.
std::shared_mutex gSinkMutex;
IHistorySink* gSink = nullptr;

QString FromUtf8(const char* text) {
    return QString::fromUtf8(text ? text : "");
}

bool Forward(const QString& host, const QString& user, const QString& file, int command, int finishStatus,
             const char* finishDescription, const QDateTime& dateStart, const QDateTime& dateStop) {
    std::shared_lock lock(gSinkMutex);
    if (!gSink)
        return false;
    // A server named by its address as typed may carry the password in it; the history keeps none.
    const QString server = QString::fromStdString(AddressWithoutPassword(host.toStdString()));
    return gSink->addHistoryEvent(server, user, file, command, finishStatus, FromUtf8(finishDescription),
                                  dateStart, dateStop);
}

} // namespace

void SetHistorySink(IHistorySink* sink) {
    std::unique_lock lock(gSinkMutex);
    gSink = sink;
}

void RemoveHistorySink(IHistorySink* sink) {
    std::unique_lock lock(gSinkMutex);
    if (gSink == sink)
        gSink = nullptr;
}

bool AddHistoryEvent(const char* host, const char* user, const char* file, int command, int finishStatus,
                     const char* finishDescription, const QDateTime& dateStart, const QDateTime& dateStop) {
    return Forward(FromUtf8(host), FromUtf8(user), FromUtf8(file), command, finishStatus, finishDescription,
                   dateStart, dateStop);
}

bool AddHistoryEvent(const XString& host, const XString& user, const char* file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop) {
    return Forward(FromUtf8(host.Text()), FromUtf8(user.Text()), FromUtf8(file), command, finishStatus,
                   finishDescription, dateStart, dateStop);
}

bool AddHistoryEvent(const XString& host, const XString& user, const XString& file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop) {
    return Forward(FromUtf8(host.Text()), FromUtf8(user.Text()), FromUtf8(file.Text()), command, finishStatus,
                   finishDescription, dateStart, dateStop);
}

bool AddHistoryEvent(const XString& host, const XString& user, const QString& file, int command,
                     int finishStatus, const char* finishDescription, const QDateTime& dateStart,
                     const QDateTime& dateStop) {
    return Forward(FromUtf8(host.Text()), FromUtf8(user.Text()), file, command, finishStatus,
                   finishDescription, dateStart, dateStop);
}
