#pragma once
// One HTTP GET written into a local file, run by libcurl's multi interface on the Qt loop of the thread that
// starts it: sockets are watched with QSocketNotifier and curl's timer is a QTimer, so nothing blocks.
// Failures carry the codes of youtube/YouTubeConstants.h (an HTTP error answer: its status code). The bytes
// are written to a hidden file beside the target from the first success answer on; it replaces the target
// at the end. On failure it becomes the (partial) target only where no file is in the way.

#include <QObject>
#include <QString>

#include <curl/curl.h>
#include <functional>
#include <map>

class QSocketNotifier;
class QTimer;

class HttpFileTransfer : public QObject {
public:
    struct Handlers {
        std::function<void(int64_t expected)> response; // success answer; expected length or -1
        std::function<void(int64_t length)> data;       // a block was written
        std::function<void(bool ok, int code, const QString& text)> ended;
    };

    HttpFileTransfer(QString url, QString filePath, int idleTimeoutMs, Handlers handlers);
    ~HttpFileTransfer() override;

    // libcurl's global set-up, once per process, before the first request of any thread.
    static void InitCurl();

    // False when the request could not be set up (nothing else is called then).
    bool Start();
    // Stops without calling `ended`; what was written is kept as on failure. Allowed inside the handlers.
    void Abort();
    // Abort, then delete this now or, inside a handler, once the loop comes back.
    void Dispose();
    // After the end: the target holds this transfer's bytes (all, or the part kept on failure).
    bool PlacedFile() const { return placed; }

private:
    static int SocketCallback(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
    static int TimerCallback(CURLM* multi, long timeoutMs, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    // The first sign of an answer: an error status, or the target opened and the handler told. False (the
    // failure kept) when the transfer must stop.
    bool Answered();
    size_t Write(const char* data, size_t size);
    void Drive(int fd, int events);
    void Finish(int curlResult);
    void Release();
    void CloseFile();
    int OpenPart();
    bool PlaceFile();
    void KeepPartial();

    QString url, filePath;
    int idleTimeoutMs;
    Handlers handlers;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    int fileFd = -1;
    QString partPath; // the hidden file being written, until it is placed or dropped
    bool answered = false, over = false, driving = false, placed = false;
    int failCode = 0; // set by the write callback when it stops the transfer
    QString failText;
    char detail[CURL_ERROR_SIZE] = {};
    QTimer* curlTimer;
    QTimer* idleTimer;
    std::map<int, std::pair<QSocketNotifier*, QSocketNotifier*>> notifiers; // fd -> read, write
};
