// Upgrade checks against a small HTTP(S) server on loopback: when a check is made, what is offered, the
// details window with the news, the download with its failures, the signature check, the save panel, the
// install question, the installation into a temporary install folder and the relaunch request.

#include "app/NUpgradeDownloader.h"
#include "app/tests/UpgradeFixtures.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/HttpTestServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/TestAuthority.h"
#include "testenv/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QProcess>

#include <functional>

using namespace std::chrono_literals;
using testenv::HttpTestServer;

namespace {

// The name that the information file offers. The server serves the archive at "/" plus this name,
// and its signature at that path plus ".sig".
const QString kPayload = QStringLiteral("Kestrow-0.2.0.tar.gz");

// Answers the windows a check runs modally or as sheets, as a user would, and notes what they said.
class Answerer {
public:
    // The timer ticks only while an event loop runs, for example inside a WaitUntil or a modal
    // window's own loop.
    Answerer() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
        timer.start();
    }
    QStringList alerts;
    QList<QMessageBox::Icon> alertIcons;
    // Alerts that came while the installing panel, which stays above other windows, still covered them.
    int alertsUnderThePanel = 0;
    QStringList sheets;
    bool installAnswer = true;
    int installQuestions = 0;
    std::function<void(QFileDialog*)> panel;

private:
    // Each visible top-level window is answered once per tick. Message boxes are closed with Ok,
    // the install question gets its button, and a file dialog goes to panel.
    void Tick() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                (box->windowModality() == Qt::WindowModal ? sheets : alerts) << box->text();
                if (box->windowModality() != Qt::WindowModal)
                    alertIcons << box->icon();
                // Counted when a check is live and its final window is visible, meaning the alert
                // appeared while that panel was still up.
                if (NUpgrade::Live() != nullptr && NUpgrade::Live()->FinalWindow() != nullptr &&
                    NUpgrade::Live()->FinalWindow()->isVisible())
                    ++alertsUnderThePanel;
                box->done(QMessageBox::Ok);
            } else if (window->objectName() == QLatin1String("UpgradeInstall")) {
                ++installQuestions;
                testenv::Shot(window, "upgrade-install-question.png");
                window->findChild<QPushButton*>(installAnswer ? QStringLiteral("iInstallBt")
                                                              : QStringLiteral("iLaterBt"))
                    ->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog != nullptr && panel) {
                // The callback is taken out and cleared before it runs, so a dialog still visible
                // on the next tick is not answered twice, and the callback may set a new panel.
                auto answer = std::move(panel);
                panel = nullptr;
                answer(dialog);
            }
        }
    }
    QTimer timer;
};

class Upgrade : public ::testing::Test {
protected:
    // Checking is switched on, the own version is 0.1.0, and the last-check date is removed, so a
    // check is due. Downloads go to a test server, and installs go to a 0.1.0 tree in a temporary
    // folder.
    void SetUp() override {
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        NPrefs::Shared()->SetCFU(true);
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        UserDefaults::Standard().RemoveObject(QStringLiteral("CFUdate"));
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.Start());
        NUpgradeDownloader::SetUpdateURL(server.Url(QStringLiteral("/updates/")).toString());
        keys = upgradetest::MakeKeyPair();
        NUpgrade::SetUpdateKey(keys.publicPem);
        root = dir.filePath(QStringLiteral("opt/kestrow"));
        ASSERT_TRUE(upgradetest::MakeTree(root, upgradetest::InstallTree(QStringLiteral("0.1.0"))));
        before = upgradetest::TreeListing(root);
        NUpgrade::SetInstallRoot(root);
        // The hooks record the paths, so no file manager opens and no program starts.
        NUpgrade::RevealHook() = [this](const QString& path) { revealed << path; };
        NUpgrade::RestartHook() = [this](const QString& path) { restarted << path; };
        downloads = QString::fromStdString(UserDownloadsFolder());
        // The save-panel test turns the downloads folder into a file. remove() clears that case
        // and removeRecursively() a real folder.
        QFile::remove(downloads);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
    }
    // These settings are global, so later tests would inherit them. The transfer time-out goes
    // back to 60000 ms.
    void TearDown() override {
        NUpgradeDownloader::SetUpdateURL({});
        NUpgradeDownloader::SetTransferTimeout(60000);
        NUpgrade::SetUpdateKey({});
        NUpgrade::SetInstallRoot({});
        NUpgrade::RevealHook() = nullptr;
        NUpgrade::RestartHook() = nullptr;
    }

    // The information file has the form "<level digits>:<archive name>".
    void Info(const QByteArray& text) { server.Set(QStringLiteral("/updates/update.ver"), {200, text}); }
    void News(const QByteArray& rtf) { server.Set(QStringLiteral("/updates/English.rtf"), {200, rtf}); }
    // A payload signed with `key` (empty: no signature on the server).
    void Payload(const QByteArray& key, HttpTestServer::Answer answer = {}) {
        const QString archive = dir.filePath(QStringLiteral("served.tar.gz"));
        ASSERT_TRUE(upgradetest::MakeTar(archive, upgradetest::InstallTree(QStringLiteral("0.2.0"))));
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        answer.body = file.readAll();
        server.Set(QStringLiteral("/") + kPayload, answer);
        server.Remove(QStringLiteral("/") + kPayload + QStringLiteral(".sig"));
        if (!key.isEmpty()) {
            ASSERT_TRUE(upgradetest::Sign(archive, key));
            QFile sig(archive + QStringLiteral(".sig"));
            ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
            server.Set(QStringLiteral("/") + kPayload + QStringLiteral(".sig"), {200, sig.readAll()});
        }
    }
    // A newer version with news, its signed archive arriving in `pieces` parts `delayMs` apart.
    void SlowOffer(int pieces, int delayMs) {
        Info("020:" + kPayload.toUtf8());
        News("{\\rtf1 New.\\par}");
        HttpTestServer::Answer slow;
        slow.pieces = pieces;
        slow.pieceDelayMs = delayMs;
        Payload(keys.privatePem, slow);
    }
    // Live() is null once a check has ended in any way. The wait gives up after 15 s.
    bool CheckEnds() { return testenv::WaitUntil([] { return NUpgrade::Live() == nullptr; }, 15s); }
    // Waits until a check shows its details window. The cast holds because the details come from a
    // downloader check.
    NUpgradeDownloader* Details() {
        if (!testenv::WaitUntil([] {
                return NUpgrade::Live() != nullptr && NUpgrade::Live()->DetailsWindow() != nullptr &&
                       NUpgrade::Live()->DetailsWindow()->isVisible();
            }, 15s))
            return nullptr;
        return static_cast<NUpgradeDownloader*>(NUpgrade::Live());
    }
    // A manual check whose offer the user downloads, to its end.
    bool CheckAndDownload() {
        if (!NUpgradeDownloader::CheckForUpgradeWithProgress() || Details() == nullptr)
            return false;
        Details()->Download();
        return CheckEnds();
    }
    // Folders are left out, so the folder made by the save-panel test does not show here.
    QStringList DownloadsContent() const { return QDir(downloads).entryList(QDir::Files | QDir::Hidden); }
    bool Asked(const QString& path) const { return server.Requests().contains(path); }

    QTemporaryDir dir;
    HttpTestServer server;
    upgradetest::KeyPair keys;
    QString root, before, downloads;
    QStringList revealed, restarted;
};

// A check is due after six days or when none was ever made, and never while checking is switched
// off.
TEST_F(Upgrade, AutomaticChecksComeEverySixDaysWhenSwitchedOn) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* what;
        qint64 ageSeconds;  // -1: never checked
        bool on;
        bool due;
    };
    const Case cases[] = {{"5 days", 5 * 86400, true, false},
                          {"6 days", 6 * 86400, true, true},
                          {"never", -1, true, true},
                          {"switched off", -1, false, false},
                          {"switched off, 6 days", 6 * 86400, false, false}};
    for (const Case& c : cases) {
        // Each case sets or removes the last-check date before asking.
        if (c.ageSeconds < 0)
            UserDefaults::Standard().RemoveObject(QStringLiteral("CFUdate"));
        else
            UserDefaults::Standard().SetObject(QStringLiteral("CFUdate"), now.addSecs(-c.ageSeconds));
        NPrefs::Shared()->SetCFU(c.on);
        EXPECT_EQ(NUpgrade::TimeToCheck(now), c.due) << c.what;
    }
    NPrefs::Shared()->SetCFU(true);
}

// "200" shows as "2.0" because a last digit of 0 is dropped. With no argument, the own 0.1.0 shows
// as "0.1". In the attributed form the first two parts are 14pt and a third part is 12pt. "%@" in
// a format takes the version.
TEST_F(Upgrade, VersionsShowAsDottedDigitsTheLastTwoSmaller) {
    EXPECT_EQ(NUpgrade::GetStringVersion(QStringLiteral("200")), QStringLiteral("2.0"));
    EXPECT_EQ(NUpgrade::GetStringVersion(QStringLiteral("201")), QStringLiteral("2.0.1"));
    EXPECT_EQ(NUpgrade::GetStringVersion(), QStringLiteral("0.1"));
    QLabel shown;
    shown.setText(NUpgrade::GetAttrStringVersion({}, QStringLiteral("201")));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(shown.text()).toPlainText(), QStringLiteral("2.0.1"));
    EXPECT_TRUE(shown.text().contains(QStringLiteral("font-size:12pt\">.1<"))) << shown.text().toStdString();
    EXPECT_TRUE(shown.text().contains(QStringLiteral("font-size:14pt\">2.0<"))) << shown.text().toStdString();
    const QString two = NUpgrade::GetAttrStringVersion({}, QStringLiteral("200"));
    EXPECT_FALSE(two.contains(QStringLiteral("12pt")));
    EXPECT_TRUE(NUpgrade::GetAttrStringVersion(QStringLiteral("Version %@"), QStringLiteral("201"))
                    .contains(QStringLiteral(">Version 2.0<")));
}

TEST_F(Upgrade, OnlyANewerVersionWithASoundNameIsOffered) {
    struct Case {
        QByteArray info;
        bool offered;
        QString name;
    };
    // A level counts as newer only with three digits that differ from and exceed "010". The name
    // must be a plain file name: no "..", no slash, no line break and not blank. Extra colons and
    // a trailing line end are ignored.
    const Case cases[] = {
        {"020:" + kPayload.toUtf8() + "\r\n", true, kPayload},
        {"020::::" + kPayload.toUtf8(), true, kPayload},
        {"0109:Kestrow-0.1.0.tar.gz", false, {}},  // the same first three characters
        {"020", false, {}},                         // no ":"
        {"009:Kestrow-0.0.9.tar.gz", false, {}},   // older
        {"020:../x", false, {}},
        {"020:/x", false, {}},
        {"020:x\ny", false, {}},
        {"020:  \n", false, {}},
        {"02:x", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.toStdString());
        // The last-check date is removed so that the automatic check is due again in each case.
        server.Set(QStringLiteral("/updates/update.ver"), {200, c.info});
        UserDefaults::Standard().RemoveObject(QStringLiteral("CFUdate"));
        // Counting requests first lets mid(asked) see only what this check fetched.
        const qsizetype asked = server.Requests().size();
        ASSERT_TRUE(NUpgradeDownloader::CheckForUpgrade());
        NUpgradeDownloader* check = c.offered ? Details() : nullptr;
        if (c.offered) {
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->FileName(), c.name);
            // Cancel closes the offer, so CheckEnds can see the check end.
            check->Cancel();
        }
        ASSERT_TRUE(CheckEnds());
        // The news is fetched only for an offered version; the check counts as made either way.
        EXPECT_EQ(server.Requests().mid(asked).contains(QStringLiteral("/updates/English.rtf")), c.offered);
        EXPECT_TRUE(UserDefaults::Standard().ObjectForKey(QStringLiteral("CFUdate")).toDateTime().isValid());
    }
}

// An automatic check whose information file cannot be had ends with no alert, and the check does
// not count as made. The HTTPS case also checks that a redirect to plain HTTP is not followed.
TEST_F(Upgrade, AnInformationFileThatCannotBeHadEndsTheCheckSilently) {
    Answerer answerer;
    const QString http = server.Url(QStringLiteral("/updates/update.ver")).toString();
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create());
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("https", "127.0.0.1", "IP:127.0.0.1", &cert, &key));
    HttpTestServer secure;
    ASSERT_TRUE(secure.Start(QString::fromStdString(cert), QString::fromStdString(key)));
    // The authority is trusted for this test only.
    struct Trust {
        // Restores the default TLS settings when the test leaves, also when an ASSERT ends it
        // early.
        QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        ~Trust() { QSslConfiguration::setDefaultConfiguration(original); }
    } trust;
    QSslConfiguration tls = trust.original;
    tls.addCaCertificates(QString::fromStdString(authority.CertificatePath()));
    QSslConfiguration::setDefaultConfiguration(tls);
    secure.Set(QStringLiteral("/updates/update.ver"), {302, {}, true, false, 0, 1, http});
    Info("020:" + kPayload.toUtf8());
    struct Case {
        const char* what;
        QString url;
        HttpTestServer::Answer answer;
    };
    const QString plain = server.Url(QStringLiteral("/updates/")).toString();
    const QByteArray offer = "020:" + kPayload.toUtf8();
    // A server that sends the first half and then nothing, longer than the (shortened) time-out.
    HttpTestServer::Answer stalled{200, offer + QByteArray(2000, ' ')};
    stalled.pieces = 2;
    stalled.pieceDelayMs = 4000;
    const Case cases[] = {
        {"404", plain, {404, "gone"}},
        {"500", plain, {500, "broken"}},
        {"no length", plain, {200, "020:x", false}},
        {"a redirect without a location", plain, {300, offer}},
        {"a redirect to itself", plain, {302, {}, true, false, 0, 1, http}},
        {"a server that stops sending", plain, stalled},
        {"HTTPS to HTTP", secure.Url(QStringLiteral("/updates/")).toString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NUpgradeDownloader::SetUpdateURL(c.url);
        // Only the stalled server needs the short time-out; a first TLS handshake on a loaded machine may not.
        NUpgradeDownloader::SetTransferTimeout(c.answer.pieceDelayMs > 0 ? 500 : 60000);
        // In the HTTPS case the plain server holds a valid offer, so following the redirect would
        // have led to an offer.
        if (c.url == plain)
            server.Set(QStringLiteral("/updates/update.ver"), c.answer);
        else
            Info(offer);
        const qsizetype asked = server.Requests().size();
        ASSERT_TRUE(NUpgradeDownloader::CheckForUpgrade());
        ASSERT_TRUE(CheckEnds());
        // Unlike a check that got an answer, a failed one leaves the last-check date unset, so the
        // next launch tries again.
        EXPECT_FALSE(UserDefaults::Standard().ObjectForKey(QStringLiteral("CFUdate")).isValid());
        EXPECT_TRUE(answerer.alerts.isEmpty());
        if (c.url.startsWith(QLatin1String("https"))) {
            // Only the information file was asked of the secure server.
            EXPECT_EQ(secure.Requests(), QStringList{QStringLiteral("/updates/update.ver")});
            // The plain-HTTP location given by the redirect was never asked.
            EXPECT_EQ(server.Requests().size(), asked);
        }
    }
}

// An automatic check for the same version ends silently. A manual one shows the checking window
// and then the one alert below.
TEST_F(Upgrade, OnlyAManualCheckSaysThatThereIsNoNewVersion) {
    Answerer answerer;
    Info("010:Kestrow-0.1.0.tar.gz");
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgrade());
    ASSERT_TRUE(CheckEnds());
    EXPECT_TRUE(answerer.alerts.isEmpty());
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    ASSERT_NE(NUpgrade::Live(), nullptr);
    EXPECT_TRUE(NUpgrade::Live()->CheckWindow()->isVisible());
    testenv::Shot(NUpgrade::Live()->CheckWindow(), "upgrade-checking.png");
    ASSERT_TRUE(CheckEnds());
    EXPECT_EQ(answerer.alerts, QStringList{QStringLiteral("You have the newest version of Kestrow.")});
    // Good news, not a warning.
    EXPECT_EQ(answerer.alertIcons, QList<QMessageBox::Icon>{QMessageBox::Information});
}

TEST_F(Upgrade, ASecondCheckWhileOneRunsBringsThatOneForward) {
    Answerer answerer;
    // An automatic check still fetching: the menu command shows its progress, and its answer.
    server.Set(QStringLiteral("/updates/update.ver"), {200, "010:Kestrow-0.1.0.tar.gz", true, false, 300, 2});
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgrade());
    // Noted so that the manual check can be shown to take over this check rather than start
    // another.
    NUpgrade* running = NUpgrade::Live();
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    EXPECT_EQ(NUpgrade::Live(), running);
    EXPECT_TRUE(running->CheckWindow()->isVisible());
    ASSERT_TRUE(CheckEnds());
    EXPECT_EQ(answerer.alerts, QStringList{QStringLiteral("You have the newest version of Kestrow.")});

    // An offer on screen: asking again, by hand or at launch, starts no second check and no second window.
    Info("020:" + kPayload.toUtf8());
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    NUpgradeDownloader* details = Details();
    ASSERT_NE(details, nullptr);
    const qsizetype asked = server.Requests().size();
    // A manual check while an offer is shown still reports true, but the automatic one at 859
    // reports false, even though it is due.
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    UserDefaults::Standard().RemoveObject(QStringLiteral("CFUdate"));
    EXPECT_FALSE(NUpgradeDownloader::CheckForUpgrade());
    // Lets any request or window that the two calls might have started appear before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(NUpgrade::Live(), details);
    EXPECT_EQ(server.Requests().size(), asked);
    // Only windows whose object name begins with "Upgrade" are counted, and exactly one must be
    // visible.
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName().startsWith(QLatin1String("Upgrade")))
            ++shown;
    EXPECT_EQ(shown, 1);
    details->Cancel();
    ASSERT_TRUE(CheckEnds());
}

TEST_F(Upgrade, AManualCheckThatCannotReachTheServerSaysSo) {
    Answerer answerer;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port was free a moment ago and nothing listens on it now, so connecting to it fails.
    const quint16 nobody = closed.serverPort();
    closed.close();
    const QString said = QStringLiteral("Kestrow could not look for a new version on 127.0.0.1. Please check the "
                                        "network connection and try again later.");
    struct Case {
        const char* what;
        QString url;
        bool noTempFolder;
    };
    const Case cases[] = {
        {"server down", QStringLiteral("http://127.0.0.1:%1/updates/").arg(nobody), false},
        {"404", server.Url(QStringLiteral("/updates/")).toString(), false},
        {"the check cannot start", server.Url(QStringLiteral("/updates/")).toString(), true},
    };
    server.Set(QStringLiteral("/updates/update.ver"), {404, "gone"});
    // The old TMPDIR is kept so it can be restored, or unset when it was not set.
    const QByteArray tmp = qgetenv("TMPDIR");
    const QString notAFolder = dir.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerer.alerts.clear();
        NUpgradeDownloader::SetUpdateURL(c.url);
        // No temporary file can be made in a temporary "folder" that is a file.
        if (c.noTempFolder)
            qputenv("TMPDIR", QFile::encodeName(notAFolder));
        // True when the request started; one that cannot start is still answered.
        EXPECT_EQ(NUpgradeDownloader::CheckForUpgradeWithProgress(), !c.noTempFolder);
        if (c.noTempFolder)
            tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
        ASSERT_TRUE(CheckEnds());
        EXPECT_EQ(answerer.alerts, QStringList{said});
        EXPECT_FALSE(UserDefaults::Standard().ObjectForKey(QStringLiteral("CFUdate")).isValid());
    }
}

// Without a news file the text area stays empty. Once the details are shown, the checking window
// is hidden.
TEST_F(Upgrade, TheDetailsShowBothVersionsAndTheNewsWhenThereIsSome) {
    Info("020:" + kPayload.toUtf8());
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    NUpgradeDownloader* check = Details();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->CheckWindow()->isVisible());
    EXPECT_EQ(check->DetailsWindow()->findChild<QTextBrowser*>(QStringLiteral("iNew"))->toPlainText(), QString());
    check->Cancel();
    ASSERT_TRUE(CheckEnds());

    News("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 \\b Kestrow 0.2\\b0\\par Faster \\i uploads\\i0 .\\par}");
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    check = Details();
    ASSERT_NE(check, nullptr);
    QWidget* details = check->DetailsWindow();
    EXPECT_EQ(details->windowTitle(), QStringLiteral("Kestrow Update"));
    EXPECT_EQ(details->findChild<QLabel*>(QStringLiteral("iHeadline"))->text(),
              QStringLiteral("A new version of Kestrow is available."));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(details->findChild<QLabel*>(QStringLiteral("iMyVer"))->text())
                  .toPlainText(),
              QStringLiteral("0.1"));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(details->findChild<QLabel*>(QStringLiteral("iNewVer"))->text())
                  .toPlainText(),
              QStringLiteral("0.2"));
    EXPECT_EQ(details->findChild<QTextBrowser*>(QStringLiteral("iNew"))->toPlainText(),
              QStringLiteral("Kestrow 0.2\nFaster uploads."));
    testenv::Shot(details, "upgrade-details.png");
    details->close();
    ASSERT_TRUE(CheckEnds());

    // News far larger than any real text is not taken in: the details come without it.
    News("{\\rtf1 " + QByteArray(5 * 1024 * 1024, 'a') + "\\par}");
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    check = Details();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->DetailsWindow()->findChild<QTextBrowser*>(QStringLiteral("iNew"))->toPlainText(),
              QString());
    check->Cancel();
    ASSERT_TRUE(CheckEnds());
}

// Every way a download can fail gives one sheet naming the server and pointing to the web site.
// Nothing stays in the downloads folder, and the install question never comes.
TEST_F(Upgrade, AFailedOrUnsignedDownloadIsReportedAndLeavesNoFile) {
    Answerer answerer;
    Info("020:" + kPayload.toUtf8());
    const upgradetest::KeyPair other = upgradetest::MakeKeyPair();
    struct Case {
        const char* what;
        QByteArray key;
        HttpTestServer::Answer answer;
        bool tamper;
    };
    HttpTestServer::Answer cutOff, shortLength;
    cutOff.lengthLie = 1000;
    shortLength.lengthLie = -100;
    const Case cases[] = {
        {"no length", keys.privatePem, {200, {}, false}, false},
        {"chunked", keys.privatePem, {200, {}, false, true}, false},
        {"status 500", keys.privatePem, {500}, false},
        {"cut off before its length", keys.privatePem, cutOff, false},
        {"a length shorter than the archive", keys.privatePem, shortLength, false},
        {"unsigned", {}, {}, false},
        {"other key", other.privatePem, {}, false},
        {"tampered", keys.privatePem, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload(c.key, c.answer);
        if (c.tamper) {
            // The served body is the archive plus one byte, while the signature served is that of
            // the archive alone.
            HttpTestServer::Answer changed = c.answer;
            const QString archive = dir.filePath(QStringLiteral("served.tar.gz"));
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            changed.body = file.readAll() + "x";
            server.Set(QStringLiteral("/") + kPayload, changed);
        }
        // Only the sheets are cleared per case. Alerts would have to stay empty anyway.
        answerer.sheets.clear();
        ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
        NUpgradeDownloader* check = Details();
        ASSERT_NE(check, nullptr);
        check->Download();
        ASSERT_TRUE(CheckEnds());
        ASSERT_EQ(answerer.sheets.size(), 1);
        EXPECT_TRUE(answerer.sheets.first().startsWith(QStringLiteral("The new version could not be downloaded from 127.0.0.1.")))
            << answerer.sheets.first().toStdString();
        EXPECT_TRUE(answerer.sheets.first().endsWith(QStringLiteral("web site of Kestrow.")));
        EXPECT_EQ(DownloadsContent(), QStringList());
        EXPECT_EQ(answerer.installQuestions, 0);
        EXPECT_EQ(upgradetest::TreeListing(root), before);
    }
}

TEST_F(Upgrade, ASignedDownloadIsInstalledAndTheNewProgramStarted) {
    Answerer answerer;
    // Eight pieces 150 ms apart give the progress bar time to show a value before the end.
    SlowOffer(8, 150);
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    NUpgradeDownloader* check = Details();
    ASSERT_NE(check, nullptr);
    check->DetailsWindow()->findChild<QPushButton*>(QStringLiteral("iDownloadBt"))->click();
    QWidget* download = check->DownloadWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return download->isVisible(); }));
    // Once the download window appears, the details window closes.
    EXPECT_FALSE(check->DetailsWindow()->isVisible());
    auto* progress = download->findChild<QProgressBar*>(QStringLiteral("iProgress"));
    // A maximum of 100 means the length is known and the progress is shown as a percentage.
    ASSERT_TRUE(testenv::WaitUntil([&] { return progress->maximum() == 100 && progress->value() > 0; }, 10s));
    // Still arriving: only the partial file is there.
    EXPECT_EQ(DownloadsContent(), QStringList{kPayload + QStringLiteral(".part")});
    testenv::Shot(download, "upgrade-download.png");
    ASSERT_TRUE(CheckEnds());
    EXPECT_EQ(answerer.installQuestions, 1);
    // The restart hook gets the new program's path inside the install folder.
    EXPECT_EQ(restarted, QStringList{root + QStringLiteral("/bin/kestrow")});
    EXPECT_NE(upgradetest::TreeListing(root), before);
    QProcess run;
    run.start(root + QStringLiteral("/bin/kestrow"), {QStringLiteral("--version")});
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.readAllStandardOutput(), "Kestrow 0.2.0\n");
    // The parent holds only the install folder, so neither a staging nor an old tree stayed
    // behind.
    EXPECT_EQ(QDir(QFileInfo(root).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("kestrow")});
}

// Answering later keeps the download and shows it. A system install folder that cannot be replaced
// leads to an alert and the download being shown, and no restart.
TEST_F(Upgrade, LaterRevealsTheDownloadAndASystemInstallIsLeftAlone) {
    Answerer answerer;
    Info("020:" + kPayload.toUtf8());
    Payload(keys.privatePem);
    answerer.installAnswer = false;
    ASSERT_TRUE(CheckAndDownload());
    const QString archive = QDir(downloads).filePath(kPayload);
    EXPECT_EQ(revealed, QStringList{archive});
    EXPECT_TRUE(QFileInfo::exists(archive));
    EXPECT_TRUE(restarted.isEmpty());
    EXPECT_EQ(upgradetest::TreeListing(root), before);

    // An install folder that cannot be replaced: the user is told and shown the download.
    answerer.installAnswer = true;
    revealed.clear();
    // No folder can be made below /proc, so this install folder can never be replaced.
    NUpgrade::SetInstallRoot(QStringLiteral("/proc/kestrow-not-writable"));
    ASSERT_TRUE(CheckAndDownload());
    EXPECT_EQ(revealed, QStringList{archive});
    ASSERT_EQ(answerer.alerts.size(), 1);
    EXPECT_TRUE(answerer.alerts.first().contains(QStringLiteral("system's package manager")));
    // Zero means the alert came only after the installing panel had gone.
    EXPECT_EQ(answerer.alertsUnderThePanel, 0);
    EXPECT_TRUE(restarted.isEmpty());
}

// Without an update key the signature cannot be checked, so the install question is never asked.
// The download is shown instead.
TEST_F(Upgrade, WithoutTheProjectsKeyNothingIsInstalledAndTheDownloadIsShown) {
    Answerer answerer;
    Info("020:" + kPayload.toUtf8());
    Payload(keys.privatePem);
    NUpgrade::SetUpdateKey({});
    ASSERT_TRUE(CheckAndDownload());
    EXPECT_EQ(answerer.installQuestions, 0);
    EXPECT_EQ(revealed, QStringList{QDir(downloads).filePath(kPayload)});
    EXPECT_TRUE(restarted.isEmpty());
    EXPECT_EQ(upgradetest::TreeListing(root), before);
}

// Stopping the download removes the partial file, with no sheet and no install question.
TEST_F(Upgrade, StoppingTheDownloadEndsTheCheckAndLeavesNoPartialFile) {
    Answerer answerer;
    Info("020:" + kPayload.toUtf8());
    HttpTestServer::Answer slow;
    slow.pieces = 50;
    slow.pieceDelayMs = 200;
    Payload(keys.privatePem, slow);
    ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
    NUpgradeDownloader* check = Details();
    ASSERT_NE(check, nullptr);
    check->Download();
    auto* progress = check->DownloadWindow()->findChild<QProgressBar*>(QStringLiteral("iProgress"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return progress->value() > 0; }, 10s));
    EXPECT_EQ(DownloadsContent(), QStringList{kPayload + QStringLiteral(".part")});
    check->DownloadWindow()->findChild<QPushButton*>(QStringLiteral("iAbortBt"))->click();
    ASSERT_TRUE(CheckEnds());
    EXPECT_EQ(DownloadsContent(), QStringList());
    EXPECT_EQ(answerer.installQuestions, 0);
    EXPECT_TRUE(answerer.sheets.isEmpty());
}

TEST_F(Upgrade, QuittingEndsTheCheckAndLeavesNothingBehind) {
    Answerer answerer;
    SlowOffer(50, 200);
    // The temporary files that a check makes, found by their name pattern in the temporary folder.
    const auto checkFiles = [] {
        return QDir(QDir::tempPath())
            .entryList({QStringLiteral("kestrow-upgrade-*")}, QDir::Files | QDir::Hidden);
    };
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "during the download" : "with the details shown");
        ASSERT_TRUE(NUpgradeDownloader::CheckForUpgradeWithProgress());
        NUpgradeDownloader* check = Details();
        ASSERT_NE(check, nullptr);
        // Two such files exist while the details are shown.
        EXPECT_EQ(checkFiles().size(), 2);
        if (downloading) {
            check->Download();
            auto* progress = check->DownloadWindow()->findChild<QProgressBar*>(QStringLiteral("iProgress"));
            ASSERT_TRUE(testenv::WaitUntil([&] { return progress->value() > 0; }, 10s));
            EXPECT_EQ(DownloadsContent(), QStringList{kPayload + QStringLiteral(".part")});
        }
        // The user quits: the event loop ends as the program's does.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        // Runs the event loop until the queued quit, as the program's own loop would end.
        QCoreApplication::exec();
        EXPECT_EQ(NUpgrade::Live(), nullptr);
        EXPECT_EQ(DownloadsContent(), QStringList());
        EXPECT_EQ(checkFiles(), QStringList());
        EXPECT_EQ(answerer.installQuestions, 0);
        EXPECT_TRUE(answerer.sheets.isEmpty());
        EXPECT_EQ(upgradetest::TreeListing(root), before);
    }
}

// When the downloads "folder" is a file, a save panel asks where to put the download. The name
// field keeps the download's name, whatever is typed into it.
TEST_F(Upgrade, WithoutAWritableDownloadsFolderTheSavePanelKeepsTheDownloadsName) {
    Answerer answerer;
    Info("020:" + kPayload.toUtf8());
    Payload(keys.privatePem);
    answerer.installAnswer = false;
    QDir(downloads).removeRecursively();
    {
        QFile notAFolder(downloads);
        ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    }
    // A chosen folder that cannot take the download ends the check with the sheet of a failed download.
    const QString refusing = dir.filePath(QStringLiteral("refusing"));
    // A folder stands at the partial file's name, so the download cannot be written to the chosen
    // folder.
    ASSERT_TRUE(QDir().mkpath(QDir(refusing).filePath(kPayload + QStringLiteral(".part"))));
    answerer.panel = [&](QFileDialog* panel) {
        panel->setDirectory(refusing);
        static_cast<QDialog*>(panel)->accept();
    };
    ASSERT_TRUE(CheckAndDownload());
    ASSERT_EQ(answerer.sheets.size(), 1);
    EXPECT_TRUE(answerer.sheets.first().startsWith(QStringLiteral("The new version could not be downloaded")));
    // Nothing is revealed after a failed download.
    EXPECT_TRUE(revealed.isEmpty());
    const QString chosen = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    QString nameShown, nameAfterTyping;
    answerer.panel = [&](QFileDialog* panel) {
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        nameShown = field->text();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("other-name"));
        nameAfterTyping = field->text();
        testenv::Shot(panel, "upgrade-save-panel.png");
        panel->setDirectory(chosen);
        static_cast<QDialog*>(panel)->accept();
    };
    ASSERT_TRUE(CheckAndDownload());
    EXPECT_EQ(nameShown, kPayload);
    // The typed text did not replace the name shown.
    EXPECT_EQ(nameAfterTyping, kPayload);
    EXPECT_EQ(revealed, QStringList{QDir(chosen).filePath(kPayload)});
    EXPECT_TRUE(QFileInfo::exists(QDir(chosen).filePath(kPayload)));
    // Leaves no plain file at the downloads folder's path.
    QFile::remove(downloads);
}

} // namespace
