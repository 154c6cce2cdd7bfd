// Draws the favourites' windows offscreen and writes PNG files for a person to look at: the name sheet of a
// folder dropped on a pane's favourites button, and the favourites menu of a server with a folder, a link
// and a file among its favourites.
//   kestrow_favshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings or address book of the user are touched.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NFavorites.h"
#include "addressbook/NNewAddrBook.h"
#include "document/NDocument.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFavorButton.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Output folder, set in main before any shot.
QString gFolder;
// Counted by Shoot and by a favourites button that fails. Any count above zero makes main return
// 1.
int gFailures = 0;

// Runs the event loop for at least ms milliseconds, each pass waiting at most 10 ms. For example,
// Settle(200) keeps going for 200 ms however many passes that takes, so timers and deferred layout
// get to run.
void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Settles for 100 ms first. A null window is counted as a failure with the same "cannot write"
// message.
void Shoot(QWidget* window, const char* name) {
    Settle(100);
    const QString path = QDir(gFolder).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    if (window != nullptr && window->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
        ++gFailures;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Every path below lives in this temporary home, which is removed when main returns.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(gFolder);
    // Runs after QApplication and before the block builds its preferences and address book.
    // FoundationTerminate runs after the block.
    FoundationInitialize();
    NPrefs::Initialize();
    {
        NPrefs prefs;
        auto book = std::make_unique<NNewAddrBook>();
        // The database is prepared before any server or favourite is added to it.
        book->PrepareDB();
        // Set before the pane and its favourites button are used, and cleared again before the
        // book is reset.
        NMain::Shared()->iFavorites = NFavorites::Link();
        NDocument document;
        document.MakeWindowControllers();
        WndController* controller = document.WC();
        QMainWindow* window = controller->Window();
        window->resize(1100, 640);
        window->show();
        Settle(200);

        const QString projects = home.path() + QStringLiteral("/Projects for the spring catalogue");
        QDir().mkpath(projects);
        NFileBrowser* pane = controller->iLTab->SelectedTab()->FBrowser();
        // The pane shows the home folder, which now contains the new folder.
        document.RefreshBrowserAndCombo(pane, home.path());
        Settle(200);
        auto* button = dynamic_cast<NFavorButton*>(pane->iFavor.data());
        // If the button is not an NFavorButton, or adding the folder fails, neither sheet shot is
        // taken and one failure is counted.
        if (button != nullptr && button->AddLocalFavor(projects)) {
            Settle(300);
            // The sheet alone, then the window with the sheet on it, before the sheet is ended.
            Shoot(NSApplication::attachedSheet(window), "favourite-name-sheet");
            Shoot(window, "favourite-name-sheet-on-window");
            NSApplication::endSheet(NSApplication::attachedSheet(window), 2);
        } else {
            ++gFailures;
        }

        const NGroupNode mine(book->GetEntryFromTable(ab::kGroupEntity, ab::kGroupMyServers));
        NServerNode server = NServerNode::Insert(mine);
        server.setValue(ab::kKeyName, QStringLiteral("Company FTP"));
        server.setAddress(QStringLiteral("ftp.example.com"));
        // Saved before AddPath, which is given the new server's objectID.
        book->QuickSave();
        // The three entries use the types "D", "L" and "F", for a folder, a link and a file.
        book->AddPath(QStringLiteral("/pub/releases"), QStringLiteral("Releases"), QStringLiteral("D"),
                      server.objectID());
        book->AddPath(QStringLiteral("/latest"), QStringLiteral("Latest build"), QStringLiteral("L"),
                      server.objectID());
        book->AddPath(QStringLiteral("/pub/notes.txt"), QStringLiteral("notes.txt"), QStringLiteral("F"),
                      server.objectID());
        QMenu menu;
        NFavorites::GetRemoteFavorList(&menu, server.objectID(), false);
        // The menu is popped up so it is laid out for grab(), and it is hidden right after the
        // shot.
        menu.popup(window->mapToGlobal(QPoint(40, 80)));
        Shoot(&menu, "remote-favourites-menu");
        menu.hide();

        NMain::Shared()->iFavorites = nullptr;
        // The window is closed and the book freed inside the block, before ReleaseDB runs after
        // it.
        window->close();
        book.reset();
    }
    NNewAddrBook::ReleaseDB();
    FoundationTerminate();
    return gFailures == 0 ? 0 : 1;
}
