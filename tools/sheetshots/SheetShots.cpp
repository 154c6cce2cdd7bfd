// Draws each standard sheet offscreen and writes it as a PNG file, for a person to look at.
//   kestrow_sheetshots [output folder]   (default: the current folder)
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NAnonymous.h"
#include "foundation/sheets/NDosDrive.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NNewEntry.h"
#include "foundation/sheets/NProxy.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/sheets/NQuestionOW.h"
#include "foundation/threads/CPortComm.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "protocols/youtube/sheet/NUploadFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVariantList>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Folder every PNG file goes to. main sets it once, from the first argument or the current folder,
// before the first shot, and Shoot joins each shot's name to it.
QString gFolder;
// Counts shots that found no sheet or could not be written. A failed shot doesn't stop the run;
// main turns any nonzero count into EXIT_FAILURE only at the end.
int gFailures = 0;

// Lets the sheet the window shows lay itself out, saves it, and ends it.
void Shoot(QWidget* window, const char* name) {
    // The sheet is looked up on the window, not passed in, so each call shoots whatever the step
    // before it attached. When that step attached nothing, the shot is counted as failed and no
    // sheet is ended.
    QDialog* sheet = NSApplication::attachedSheet(window);
    if (sheet == nullptr) {
        std::fprintf(stderr, "%s: no sheet\n", name);
        ++gFailures;
        return;
    }
    // Five passes of the event loop let the new sheet run its pending layout and paint events
    // before grab(). It is a fixed count, not a wait for any condition.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // For example, the name "dosdrive" gives "<folder>/dosdrive.png". A name used twice overwrites
    // the earlier file.
    const QString path = QDir(gFolder).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    // grab() renders only the dialog, not the main window behind it.
    if (sheet->grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else {
        std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
        ++gFailures;
    }
    // Ending the sheet detaches it from the window, so the next step's attachedSheet finds that
    // step's new sheet and not this one.
    NSApplication::endSheet(sheet, 2);
}

// Builds a sheet of type T and calls InitWithNib before fill, so the widgets fill touches already
// exist. It then attaches the sheet to the window with no completion handler, so the shot shows
// the filled values.
template <typename T> T* Input(QWidget* window, const std::function<void(T*)>& fill) {
    auto* sheet = new T();
    sheet->InitWithNib();
    fill(sheet);
    NSApplication::beginSheet(sheet->Window(), window, {});
    return sheet;
}

// The worker's end of a question: the window answers into its pipe, which nobody reads here.
class ShotWorker : public CPortComm {
public:
    // The pipe is created in the constructor, so the questions given this worker have a pipe to
    // answer into from their first use.
    ShotWorker() : CPortComm(kSenderProtocolClient) { CreatePipe(); }

protected:
    // Always answers false, so any code that polls it sees a worker that is not stopping.
    bool ShouldStop() override { return false; }
};

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM the caller already set. Otherwise "offscreen"
    // lets sheets draw without a display. It must be set before QApplication is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The argument is decoded with the local 8-bit encoding because it comes from the command
    // line.
    gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // The result of mkpath isn't checked. A folder that can't be made shows up later as one
    // "cannot write" failure per shot.
    QDir().mkpath(gFolder);

    // One shown main window hosts every sheet in turn, and its 700 by 500 size is what the sheets
    // are placed on.
    QMainWindow window;
    window.resize(700, 500);
    window.show();
    // The same name appears in the formatted messages and as the first value of the conflict list
    // below.
    const QString file = QStringLiteral("annual report 2026.pdf");

    // Five button flags joined with | make the question show its full button set.
    NQuestion::ShowSheet(NQuestion::FormatMessageNS(QStringLiteral("MsgFExistErr"), file),
                         kQuestionOK | kQuestionCancel | kQuestionYesToAll | kQuestionNo | kQuestionNoToAll,
                         -1, &window);
    Shoot(&window, "question-yes-to-all");

    // The same message with another button set and kIconNote, so the two shots can be compared.
    NQuestion::ShowSheet(NQuestion::FormatMessageNS(QStringLiteral("MsgFExistErr"), file),
                         kQuestionOK | kQuestionYesToAll | kQuestionContinue | kQuestionResume, kIconNote,
                         &window);
    Shoot(&window, "question-continue-resume");

    // Passed by address, so it has to outlive the sheet. As a local of main it does.
    bool all = true;
    NQuestion::ShowCheckSheet(QStringLiteral("MsgDExistErr"), kQuestionOK | kQuestionNo, "photos", -1, &all,
                              &window);
    Shoot(&window, "question-check");

    // A literal message rather than a key, for the plain one-button layout.
    NQuestion::ShowSheet(QStringLiteral("The connection was closed by the server."), kQuestionOK, -1,
                         &window);
    Shoot(&window, "question-ok");

    // The text holds a line break, so the shot shows how the error sheet lays out a long first
    // line and a second one.
    NQuestion::ShowErrorSheet(QStringLiteral("550 /pub/incoming/annual report 2026.pdf: Permission denied.\n"
                                             "The server refused to store the file."),
                              QStringLiteral("TitleError"), &window);
    Shoot(&window, "error");

    Input<NDosDrive>(&window, [](NDosDrive* s) { s->iDrive->setText(QStringLiteral("C")); });
    Shoot(&window, "dosdrive");

    Input<NNewEntry>(&window, [](NNewEntry* s) { s->SetNewEntry(QStringLiteral("untitled folder")); });
    Shoot(&window, "newentry");

    // Prompt, password type, then text in iSecText, so the shot shows the hidden field filled in.
    Input<NNewEntry>(&window, [](NNewEntry* s) {
        s->SetPrompt(QStringLiteral("Password for ftp.example.org:"));
        s->SetPasswordType();
        s->iSecText->setText(QStringLiteral("secret"));
    });
    Shoot(&window, "newentry-password");

    Input<NAnonymous>(&window, [](NAnonymous* s) { s->SetPass(QStringLiteral("guest@example.org")); });
    Shoot(&window, "anonymous");

    Input<NLoginFailed>(&window, [](NLoginFailed* s) {
        s->SetUser("anna", "secret");
        s->SetMessage("530 Login authentication failed");
    });
    Shoot(&window, "login-failed");

    Input<NProxy>(&window, [](NProxy* s) { s->SetHost("proxy.example.org:8021", "anna", "secret", 5); });
    Shoot(&window, "proxy-method-5");

    Input<NDownloadItem>(&window, [](NDownloadItem* s) {
        s->SetSrcItem(QStringLiteral("/pub/releases/annual report 2026.pdf"));
        // If either conversion from the home folder fails, the destination is left unset and the
        // sheet is still shot.
        FSSpec spec;
        FSRef ref;
        // The temporary QByteArray lives to the end of the whole condition, so the pointer stays
        // valid through the call.
        if (FSPathMakeRef(QDir::homePath().toUtf8().constData(), &ref, nullptr) == noErr &&
            FSRefMakeFSSpec(&ref, &spec) == noErr)
            s->SetDestFolder(spec);
    });
    Shoot(&window, "download-item");

    Input<NGoToFolder>(&window, [](NGoToFolder* s) {
        s->SetEdit(QStringLiteral("/home/anna/Projects/missing"), LoadLocalized(QStringLiteral("MsgChDir")));
        s->iMessage->setText(LoadLocalized(QStringLiteral("MsgFoldNotFnd")));
    });
    Shoot(&window, "go-to-folder-message");

    Input<NNewEntry>(&window, [](NNewEntry* s) {
        s->SetPrompt(LoadLocalized(QStringLiteral("RenamePrompt")));
        s->SetNewEntry(QStringLiteral("annual report 2026.pdf"));
    });
    Shoot(&window, "rename");

    // Three videos (real files, so the desktop gives them their icons) and the service's categories.
    QTemporaryDir videos;
    // Full paths of the created files, handed to the upload sheet in this order.
    QStringList paths;
    // The names include an extra dot and spaces.
    for (const char* name : {"clip.final.mov", "holiday 2026.mp4", "cat video.avi"}) {
        const QString path = videos.filePath(QString::fromUtf8(name));
        // Opening the file for writing creates it empty, and the temporary QFile closes it at the
        // end of the statement. The files last until `videos` is destroyed when main returns.
        QFile(path).open(QIODevice::WriteOnly);
        paths << path;
    }
    // Set on the class before the sheet is made.
    NUploadFiles::SetCategories({{QStringLiteral("Autos & Vehicles"), QStringLiteral("Autos")},
                                 {QStringLiteral("Comedy"), QStringLiteral("Comedy")},
                                 {QStringLiteral("Film & Animation"), QStringLiteral("Film")},
                                 {QStringLiteral("Pets & Animals"), QStringLiteral("Animals")}});
    auto* upload = new NUploadFiles();
    upload->InitWithFiles(paths, true);
    // Attached directly instead of through Input, because this sheet is set up by InitWithFiles
    // and not InitWithNib.
    NSApplication::beginSheet(upload->Window(), &window, {});
    Shoot(&window, "youtube-upload");

    // Client questions as the window shows them: asked without a pane, as the transfer queue asks.
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    // Lives until main returns, longer than every question that is given its address.
    ShotWorker worker;
    // Handed over as a raw address cast to uintptr_t, so the list must stay alive while the
    // question shows. Being a local of main, it does.
    const QVariantList conflict{file,
                                QStringLiteral("1.2 MB"),
                                QStringLiteral("845 kB"),
                                QStringLiteral("12/3/26 09:14:02"),
                                QStringLiteral("12/5/26 17:40:55"),
                                QStringLiteral("U")};
    // The same question is shot twice, with the "iCheck" box first cleared and then set.
    for (const bool all : {false, true}) {
        NDocument::ShowOverwriteQuestion(nullptr, &window, kFtpFileExistErr,
                                         reinterpret_cast<uintptr_t>(&conflict), &worker,
                                         kQuestionButtonsOneItem | kAnswerResume, false);
        // If there is no sheet or no child named "iCheck", the shot is still taken with the box
        // left as it was.
        if (QDialog* sheet = NSApplication::attachedSheet(&window))
            if (auto* box = sheet->findChild<QCheckBox*>(QStringLiteral("iCheck")))
                box->setChecked(all);
        Shoot(&window, all ? "overwrite-apply-to-all" : "overwrite");
    }
    // This time without kAnswerResume. The "iNewName" field gets a name containing a slash.
    NDocument::ShowOverwriteQuestion(nullptr, &window, kFtpFileExistErr,
                                     reinterpret_cast<uintptr_t>(&conflict), &worker, kQuestionButtonsOneItem,
                                     false);
    if (QDialog* sheet = NSApplication::attachedSheet(&window))
        if (auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("iNewName")))
            name->setText(QStringLiteral("reports/2026.pdf"));
    Shoot(&window, "overwrite-bad-name");

    // A string literal has static storage, so its address stays valid for the question.
    const char* refused = "550 annual report 2026.pdf: Permission denied.";
    NDocument::ShowFtpClientMessage(nullptr, &window, kFtpReplyErr, reinterpret_cast<uintptr_t>(refused),
                                    &worker, kQuestionButtonsOneItem);
    Shoot(&window, "reply-error");
    // Released only after the shot, once Shoot has already ended the sheet that was given it.
    CFStringRef name = CFStringCreateWithQString(file);
    NDocument::ShowFtpClientMessage(nullptr, &window, kFtpDiskFullErr, reinterpret_cast<uintptr_t>(name),
                                    &worker, kQuestionButtonsOneItem);
    Shoot(&window, "disk-full");
    CFRelease(name);

    Input<NNewEntry>(&window, [](NNewEntry* s) {
        s->SetPasswordType();
        s->SetPrompt(LoadLocalized(QStringLiteral("MsgPass")));
        s->SetPromptFont(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont));
        s->iSecText->setText(QStringLiteral("secret"));
    });
    Shoot(&window, "password-prompt");

    // Any failed shot makes the run fail.
    return gFailures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
