// A document's life: its session number, the transfer type it reads, the files handed over before the
// application is ready, and the user defaults written when the last document closes.
#include "document/NDocument.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Other tests of this program have set up documents before, in any order: the numbers are checked against
// each other.
TEST(DocumentLifecycle, SessionNumbersCountTheRunsDocumentsOneByOne) {
    // Earlier tests in this program may already have numbered documents, so only relative numbers
    // are checked; a document gets its number when MakeWindowControllers runs, not when it is
    // built.
    NDocument first;
    EXPECT_EQ(first.Session(), 0) << "no number before its window is made";
    first.MakeWindowControllers();
    NDocument second;
    second.MakeWindowControllers();
    EXPECT_GE(first.Session(), 1);
    // For example, if first took number 5, second, made right after it, must take 6.
    EXPECT_EQ(second.Session(), first.Session() + 1);
    const auto numbered = [](int session) { return QStringLiteral("(%1)").arg(session); };
    EXPECT_TRUE(second.WC()->Title().endsWith(numbered(second.Session())));
    // The two titles may differ only in the number suffix: putting first's "(5)" in place of
    // second's "(6)" must give first's title exactly.
    EXPECT_EQ(first.WC()->Title(),
              QString(second.WC()->Title()).replace(numbered(second.Session()), numbered(first.Session())));
}

TEST(DocumentLifecycle, TheTransferTypeIsOneTwoOrThreeElseOne) {
    UserDefaults& defaults = UserDefaults::Standard();
    // The stored setting is kept here and put back at the end, so later tests and the user's
    // defaults see it unchanged.
    const QVariant kept = defaults.ObjectForKey("transferType");
    // Each pair is a stored value and the value read back: 1, 2 and 3 are kept, while 0, 4 and -1
    // all fall back to 1.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {-1, 1}};
    QMenu menu;
    // The items carry tags 1 to 3 as data, so after UpdateTT exactly the item whose tag equals the
    // read value must be checked; stored 4 checks the item tagged 1.
    for (int tag = 1; tag <= 3; ++tag)
        menu.addAction(QString::number(tag))->setData(tag);
    for (auto [stored, read] : cases) {
        defaults.SetObject("transferType", stored);
        EXPECT_EQ(NDocument::TransferType(), read) << stored;
        NDocument::UpdateTT(&menu);
        for (QAction* item : menu.actions())
            EXPECT_EQ(item->isChecked(), item->data().toInt() == read) << stored;
    }
    defaults.SetObject("transferType", kept);
}

TEST(DocumentLifecycle, AFileHandedOverBeforeTheApplicationIsReadyWaitsInItsSlot) {
    NMain* main = NMain::Shared();
    const bool ready = main->IsReady();
    // The ready flag and both pending slots are cleared first, so the checks below see only this
    // test's two files; the earlier ready state is restored at the end.
    main->SetReady(false);
    NMain::PendingLocationFile.clear();
    NMain::PendingServerFile.clear();

    NDocument location;
    EXPECT_TRUE(location.ReadFromFile("/tmp/site.webloc", "Internet Location"));
    NDocument server;
    QString error;
    EXPECT_TRUE(server.ReadFromURL(QUrl::fromLocalFile("/tmp/job.kestrow"), "Kestrow Server Info", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(NMain::PendingLocationFile, "/tmp/site.webloc");
    EXPECT_EQ(NMain::PendingServerFile, "/tmp/job.kestrow");
    // Either document closes without a window.
    for (NDocument* document : {&location, &server}) {
        // A document whose file was parked in a slot asks to be closed and gets no window
        // controller.
        EXPECT_TRUE(document->ShouldBeClosed());
        document->MakeWindowControllers();
        EXPECT_EQ(document->WC(), nullptr);
    }

    // Once the application is ready a file is handed over at once and no slot changes.
    main->SetReady(true);
    NDocument later;
    // Once ready, the file goes straight to the application, so the server slot still holds the
    // earlier job file.
    EXPECT_TRUE(later.ReadFromFile("/tmp/other.kestrow", "Kestrow Server Info"));
    EXPECT_EQ(NMain::PendingServerFile, "/tmp/job.kestrow");
    main->SetReady(ready);
}

TEST(DocumentLifecycle, ClosingTheLastDocumentWritesTheUserDefaults) {
    UserDefaults& defaults = UserDefaults::Standard();
    const QString key = QStringLiteral("lifecycleMarker");
    auto written = [&] { return UserDefaults(defaults.FilePath()).ObjectForKey(key); };
    // With no other open document, the second close below is the one that counts as last.
    ASSERT_TRUE(NMain::Shared()->Documents().isEmpty());

    auto first = std::make_unique<NDocument>();
    auto second = std::make_unique<NDocument>();
    defaults.SetObject(key, 1);
    // Closing one of two is not last: it only marks the document as closing, and a fresh
    // UserDefaults read from the file shows nothing written yet.
    EXPECT_FALSE(first->WindowWillCloseAndIsLast());
    EXPECT_TRUE(first->iWindowIsClosing);
    first.reset();
    EXPECT_FALSE(written().isValid());

    EXPECT_TRUE(second->WindowWillCloseAndIsLast());
    EXPECT_EQ(written().toInt(), 1);
    defaults.RemoveObject(key);
    defaults.Synchronize();
}

TEST(DocumentLifecycle, WindowsClosedTogetherStillWriteTheUserDefaultsOnce) {
    // Closing every window at once (the session ending) closes the next window before the first
    // document has gone; a document whose file went to the application and that waits to go counts
    // neither.
    UserDefaults& defaults = UserDefaults::Standard();
    const QString key = QStringLiteral("closedTogetherMarker");
    auto written = [&] { return UserDefaults(defaults.FilePath()).ObjectForKey(key); };
    ASSERT_TRUE(NMain::Shared()->Documents().isEmpty());
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    // Keeps the application running when both windows close, and is restored before the test ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QList<QPointer<NDocument>> documents;
    for (int i = 0; i < 2; ++i) {
        auto* document = new NDocument();
        document->MakeWindowControllers();
        ASSERT_NE(document->WC(), nullptr);
        document->WC()->iDeleteDocumentOnClose = true;
        document->WC()->Window()->show();
        documents.append(document);
    }
    NMain* main = NMain::Shared();
    const bool ready = main->IsReady();
    // While not ready, reading a file makes a handed-over document; the pending slot is put back
    // right after so the test leaves it as found.
    main->SetReady(false);
    const QString pending = NMain::PendingServerFile;
    auto* handedOver = new NDocument();
    handedOver->ReadFromFile(QStringLiteral("/nonexistent/job.kestrow"),
                             QStringLiteral("Kestrow Server Info"));
    handedOver->MakeWindowControllers();
    NMain::PendingServerFile = pending;
    main->SetReady(ready);

    defaults.SetObject(key, 7);
    // The first close does not write because the second document still counts; the second close
    // writes once, although the first document is not yet deleted and the handed-over one still
    // exists.
    documents[0]->WC()->Window()->close();
    EXPECT_FALSE(written().isValid());
    documents[1]->WC()->Window()->close();
    EXPECT_EQ(written().toInt(), 7);

    // Windows delete their documents through deferred deletion, so those events are flushed before
    // the QPointers are checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<NDocument>& document : documents)
        EXPECT_TRUE(document.isNull());
    EXPECT_TRUE(main->Documents().isEmpty());
    QGuiApplication::setQuitOnLastWindowClosed(quits);
    defaults.RemoveObject(key);
    defaults.Synchronize();
}

} // namespace
