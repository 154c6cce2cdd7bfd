// A pane's archive object asks its questions (the archive's password, a target that exists) through its own
// port; they show as the document's sheets and the answers go back to the archive's worker.

#include "document/tests/DocumentTestPane.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/WaitUntil.h"
#include "window/NZIP.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Reads the whole file, or gives "<missing>" when it cannot be opened, so a failed comparison
// shows an absent file rather than an empty one.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ArchiveQuestions : public ::testing::Test {
protected:
    // The archive and the pane are joined in both directions: InitWithBrowser hands the archive
    // the pane, and iZip hands the pane the archive, so the archive's questions can reach the
    // pane's window.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        pane.SetType(kPaneLocal);
        zip.InitWithBrowser(&pane);
        pane.iZip = &zip;
        // A locked archive of the test's own.
        QFile text(temp.filePath(QStringLiteral("a.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("inside");
        text.close();
        QProcess tool;
        tool.setWorkingDirectory(temp.path());
        // The command-line zip tool builds the archive with the password "pw", the answer the
        // first test types; a tool that fails to start or takes over 30 s fails the setup.
        tool.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"),
                                           QStringLiteral("locked.zip"), QStringLiteral("a.txt")});
        ASSERT_TRUE(tool.waitForFinished(30000));
        zip.SetFile(temp.filePath(QStringLiteral("locked.zip")), nullptr);
        zip.iType = kZipZip;
        // The member list names one member per line; the QFile goes out of scope at the end of
        // SetUp, which closes and flushes it before a test hands it to UnpackFile.
        QFile list(temp.filePath(QStringLiteral("list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("a.txt\n");
        out = temp.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
    }
    void TearDown() override {
        // Any question still showing is answered No, so a failed test leaves no sheet waiting; the
        // warnExisting default the second test set is removed again.
        CloseSheets(Window(), kSheetNo);
        // Members are destroyed in reverse order, so zip goes before t: the pane must not keep a
        // pointer to it.
        pane.iZip = nullptr;
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }
    QWidget* Window() { return t.controller->Window(); }
    // Polls for up to 10 s and returns null when no sheet came, leaving the assertion to the
    // caller.
    QDialog* WaitForSheet() {
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 10s);
        return NSApplication::attachedSheet(Window());
    }

    // t comes first because pane binds to *t.pane in its initializer and needs t already built.
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    NZIP zip;
    QTemporaryDir temp;
    QString out;
};

TEST_F(ArchiveQuestions, ThePasswordIsAskedInAHiddenFieldAndTheAnswerExtracts) {
    // UnpackFile returns while the worker runs; the password question comes later, so the sheet is
    // waited for.
    ASSERT_TRUE(zip.UnpackFile(temp.filePath(QStringLiteral("list")), out, kZipUnpackToFolder));
    QDialog* sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr) << "the question reached no sheet";
    EXPECT_EQ(sheet->objectName(), QStringLiteral("NewEntry"));
    EXPECT_TRUE(SheetText(Window()).contains(LoadLocalized(QStringLiteral("PassReqArch"))));
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("iSecText"));
    ASSERT_NE(field, nullptr) << "a field that hides what is typed";
    field->setText(QStringLiteral("pw"));
    // The button tagged Yes sends the typed password back to the worker, which goes on extracting.
    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
        if (SheetPanel::Tag(button) == kSheetYes)
            button->click();
    // Extraction finishes in the background, so the member's appearance is polled for.
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFile::exists(out + QStringLiteral("/a.txt")); }, 10s));
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "inside");
}

TEST_F(ArchiveQuestions, AnExistingTargetIsAskedAboutAndStoppingKeepsIt) {
    // With warnExisting on, a member whose target already exists raises a question instead of
    // being written.
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    QFile old(out + QStringLiteral("/a.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ASSERT_TRUE(zip.UnpackFile(temp.filePath(QStringLiteral("list")), out, kZipUnpackToFolder));
    QDialog* sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr) << "the question reached no sheet";
    EXPECT_TRUE(SheetText(Window()).contains(QStringLiteral("a.txt")));
    // Answering No stops the extraction.
    NSApplication::endSheet(sheet, kSheetNo);
    // The job has ended and its temporary destination is gone, so nothing half-written is left
    // beside the old file.
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return !zip.IsRunning() && !QFileInfo::exists(zip.iTmpDest); }, 10s));
    EXPECT_EQ(ReadFile(out + QStringLiteral("/a.txt")), "old");
}

} // namespace
