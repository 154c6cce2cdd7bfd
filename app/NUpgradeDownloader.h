#pragma once
// The network side of an upgrade check: the version-information file "update.ver", the news of the new
// version ("<Language>.rtf"), and on the user's request the new version's archive and its signature, all
// from the update location (a folder URL; the build's KESTROW_UPDATE_URL unless a test gave another).

#include "app/NUpgrade.h"

#include <QFile>
#include <QUrl>

class NCommandLink;
class NUpgradeLink;
class QFileDialog;
class QNetworkReply;

class NUpgradeDownloader : public NUpgrade {
    Q_OBJECT

public:
    NUpgradeDownloader();
    ~NUpgradeDownloader() override;

    // The update location; empty: no automatic check and no menu command.
    static QString UpdateURL();
    static void SetUpdateURL(const QString& url);
    // How long a request may go without receiving anything (60 s; tests shorten it).
    static void SetTransferTimeout(int ms);
    // The launch's and the menu's ways to a check (NMain::iUpgrade, NMain::iUpgradeCommand).
    static NUpgradeLink* Link();
    static NCommandLink* CommandLink();

    // An automatic check, when one is due; true when the request started.
    static bool CheckForUpgrade();
    // A manual check with the checking window.
    static bool CheckForUpgradeWithProgress();

    bool DownloadUpdateInfo();
    bool DownloadUpdateNews();
    bool DownloadKESTAt(const QString& folder);
    bool StartDownload(int step, const QString& url);
    bool DownloadURL();
    void AnalizeDownloadedFiles();

    // Button actions.
    void Download();
    void Abort();
    void CloseWndAndRelease();
    // The name field of the save panel holds the download's name, whatever was typed.
    QString PanelUserEnteredFilename(const QString& typed, bool confirmed) const;

private:
    void Response();
    void Data();
    void Finished();
    void Failed(const QString& text);
    void ShowDownWindow();
    // The checking window is up: the user asked for this check.
    bool ManualCheck() const;
    // A localized text given the update server's host for "%@" and the application's name for "@".
    QString Message(const QString& key) const;
    QString TempFileName() const;
    void DropConnection();

    QUrl iNSUrl;
    QPointer<QNetworkReply> iConnection;
    QFile iData;
    bool iErrorReported = false;
    double iBytesGet = 0;
    double iTotalSize = -1;
    bool iSignatureStep = false;
    QByteArray iSignature;
    QPointer<QFileDialog> iPanel;
};
