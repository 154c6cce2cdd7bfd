#pragma once
// One upgrade check: when a check is due, the version texts, the version-information file and whether it
// offers a new version, the five windows of the "Upgrade" layout, and at its end the installation of a
// downloaded version and the relaunch. The network side is NUpgradeDownloader.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QProgressBar;
class QTextBrowser;
class QWidget;

class NUpgrade : public QObject {
    Q_OBJECT

public:
    NUpgrade();
    // The end of a check: the install question and the installation, then the files and windows go.
    ~NUpgrade() override;

    // No when automatic checks are off; yes when "CFUdate" is missing or six days old.
    static bool TimeToCheck(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // "2.0" for "200", "2.0.1" for "201"; the own version for an empty text. Empty for fewer than three
    // characters.
    static QString GetStringVersion(const QString& version = {});
    // The display text, put into format's "%@" when there is one, as rich text in the desktop's font at 14
    // points, the last two characters at 12 when the text has four or more.
    static QString GetAttrStringVersion(const QString& format = {}, const QString& version = {});
    // The check running now, or nullptr.
    static NUpgrade* Live();
    // A check runs and has not ended yet.
    static bool Running();
    // Another request for a check while this one runs: its window comes forward, and an automatic check
    // still fetching shows its checking window, so it answers the user as a manual one does. False when
    // this check has already ended.
    bool BringForward();

    // The PEM public key a download must be signed with: the build's, unless a test gave another.
    static QByteArray UpdateKey();
    static void SetUpdateKey(const QByteArray& pem);
    // The install folder replaced by an installation: the running program's, unless a test gave another.
    static QString InstallRoot();
    static void SetInstallRoot(const QString& root);
    // Runs between the two renames of the swap; false fails it (tests only).
    static std::function<bool()>& SwapHook();
    // Shows a file in the desktop's file manager; tests watch it.
    static std::function<void(const QString&)>& RevealHook();
    // Asks the application to quit and start the given program; tests watch it.
    static std::function<void(const QString&)>& RestartHook();

    // Reads the information file; true when it offers a newer version with a sound file name.
    bool NewVerAvaible();
    void ShowDetails();
    void ShowWhatIsNew();
    // Installs the downloaded archive; the new bin/kestrow in *newPath.
    bool AutoInstall(const QString& path, QString* newPath);

    // Button actions.
    void Install(int tag);
    void Cancel();

    QWidget* DetailsWindow() const;
    QWidget* DownloadWindow() const;
    QWidget* CheckWindow() const;
    QWidget* InstallWindow() const;
    QWidget* FinalWindow() const;
    const QString& FileName() const { return iFileName; }
    const QString& Version() const { return iVersion; }

    void setIDownloadDest(const QString& path) { iDownloadDest = path; }
    void setINewsPath(const QString& path) { iNewsPath = path; }
    void setIInfoPath(const QString& path) { iInfoPath = path; }

protected:
    // Centred on the screen, above the other windows.
    static void CenterFloating(QWidget* window);
    // The checking window, centred, its bar busy.
    void ShowCheckWindow();
    // Releases the object (the end of the check runs when the event loop gets to it).
    void Release();
    void Reveal(const QString& path);
    void Alert(QWidget* parent, const QString& text, bool warning = true);

    QPointer<QDialog> iWindow, iDownWindow, iCheckWindow, iInstallWindow, iFinalWindow;
    QLabel *iMyVer = nullptr, *iNewVer = nullptr;
    QTextBrowser* iNew = nullptr;
    QProgressBar *iProgress = nullptr, *iFinalProgress = nullptr, *iCheckProgress = nullptr;
    QString iFileName;
    QString iVersion;
    QString iDownloadDest;
    bool iError = false;
    bool iDone = false;
    bool iKESTDownloadStarted = false;
    bool iInstallNow = false;
    bool iReleased = false;
    // The program is quitting: the check ends without asking anything.
    bool iQuitting = false;
    int iDownloadStep = 0;
    QString iAppName;
    QString iNewsPath, iInfoPath;

private:
    void AwakeFromNib();
    void EndOfCheck();
};
