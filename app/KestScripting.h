#pragma once
// What other programs ask of the application by script: upload to, download from or browse a server named
// by a droplet key, an address-book entry or a connection URL, and the scripting version. It also opens the
// two kinds of document file the application takes: an "Internet Location" file and a segment-resume file.
// Every request ends in a connection window (NMain::MakeConnection) whose pane carries the transfer in its
// edit record; the document carries it out after login. Main thread only.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class CServerInfo;
class NFileBrowser;

// The keys of a script command's arguments.
inline constexpr char kScriptElements[] = "Elements";
inline constexpr char kScriptFolder[] = "Folder";
inline constexpr char kScriptBrowseFolder[] = "folder";
inline constexpr char kScriptIndex[] = "index";
inline constexpr char kScriptHost[] = "host";
inline constexpr char kScriptBookmark[] = "bookmark";

// Request kinds of AnalizeRecivedCommand.
enum EScriptRequest {
    kScriptRequestNone = -1,
    kScriptRequestDroplet = 0,
    kScriptRequestURL = 1,
    kScriptRequestBookmark = 2,
    kScriptRequestArguments = 3,
};

// How often and how far apart an upload that found no window is tried again.
constexpr int kDeferredUploadDelayMs = 5000;
constexpr int kDeferredUploadTries = 12;

class KestScripting {
public:
    static KestScripting* Shared();
    KestScripting();

    // The script commands. Each answers the line it logged when the request failed, else "".
    QString DropletHandler(const QVariantMap* arguments);
    QString DropletBrowseHandler(const QVariantMap* arguments);
    QString DownloadHandler(const QVariantMap* arguments);
    static QString DropletVersionHandler(const QVariantMap* arguments);

    static int AnalizeRecivedCommand(const QVariantMap* arguments);

    bool ReadSrvInfoAndUpload(const QString& name, const QString& folder, const QStringList& files,
                              bool scriptIndex, bool upload);
    // The deferred upload record ("1" to "5") tried again; "6" counts the tries made so far.
    void UploadSelector(const QVariantMap& record);
    bool ReadSrvInfoAndDownload(const QString& name, const QString& folder, const QStringList& files);
    // An upload by URL uploads the items as the other forms do; none only opens the window.
    bool DecomposeURLAndUpload(const QString& url, const QString& folder, bool upload,
                               const QStringList& files = {});
    bool DecomposeURLAndDownload(const QString& url, const QString& folder, const QStringList& files);
    bool DecomposeArgsAndUpload(const QStringList& arguments);
    bool ReadURLFromResAndConnect(const QString& path);
    bool ReadSrvInfoAndDownload(const QString& path);

    // The record the argument form builds from its elements; null with fewer than five. For tests too.
    static std::unique_ptr<CServerInfo> ServerFromArguments(const QStringList& arguments, QString* folder);
    // The record of a connection URL with the anonymous defaults and the fixed fields; *path gets the URL's
    // path, percent-decoded once.
    static std::unique_ptr<CServerInfo> ServerFromURL(const QString& url, QString* path);

    // Seams, set to the real things by the constructor.
    std::function<NFileBrowser*(const CServerInfo*, const QString& path, bool folder, bool createNew)>
        iMakeConnection;
    std::function<bool(CServerInfo*, const QString& name)> iLoadServer;
    std::function<bool(CServerInfo*, const QString& key)> iLoadDroplet;
    std::function<void(int delayMs, std::function<void()> call)> iSchedule;
    std::function<void(const QString& line)> iLog;
    // The URL connection step for an Internet Location file (the request was handed to NMain before).
    std::function<void()> iConnectURLRequest;

private:
    QString Log(const QString& line);
    void Defer(const QString& name, const QString& folder, const QStringList& files, bool scriptIndex,
               bool upload, int tries);
    bool LoadEditRecordForUpload(NFileBrowser* browser, const CServerInfo& server, const QString& folder,
                                 const QStringList& files, bool required);
    bool ConnectForDownload(std::unique_ptr<CServerInfo> server, const QString& folder,
                            const QStringList& files);
    int iDeferTries = 0; // the try of the deferred upload now running, 0 for a first request
};
