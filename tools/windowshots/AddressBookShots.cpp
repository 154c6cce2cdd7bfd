// Draws the address book offscreen and writes PNG files for a person to look at: shown in the left tab of a
// main window, and in its own window, both with a few groups and servers; and the favourites' name sheet
// and a server's favourites menu; the window's mini address-book drawer, and a sample of the list cells.
//   kestrow_abshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings or address book of the user are touched.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NABTableView.h"
#include "addressbook/NFavorites.h"
#include "addressbook/NNewAddrBook.h"
#include "document/NDocument.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "tools/windowshots/ShotsHome.h"
#include "window/ImageAndTextCell.h"
#include "window/N2StateButton.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFavorButton.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

Shots gShots;

void AddServers(NNewAddrBook& book) {
    const NGroupNode mine(book.GetEntryFromTable(ab::kGroupEntity, ab::kGroupMyServers));
    const struct {
        const char* name;
        const char* address;
        int protocol;
    } servers[] = {{"Company FTP", "ftp.example.com", 0},
                   {"Web site", "sftp://www.example.org:2222", 1},
                   {"Backups", "s3.amazonaws.com", 11},
                   {"Intranet files", "dav.intranet.example", 4}};
    for (const auto& s : servers) {
        NServerNode server = NServerNode::Insert(mine);
        server.setValue(ab::kKeyName, QString::fromUtf8(s.name));
        server.setAddress(QString::fromUtf8(s.address));
        server.setValue(ab::kKeyUser, QStringLiteral("ann"));
        server.setValue(ab::kKeyProtocol, qint64(s.protocol));
    }
    book.NewGroupWithName(QStringLiteral("Clients"));
    book.QuickSave();
    book.iGroupController.fetch();
    const auto& groups = book.iGroupController.arrangedObjects();
    for (size_t row = 0; row < groups.size(); ++row)
        if (NABArrayController::RowValue(groups[row], ab::kKeySortIndex).toLongLong() == ab::kGroupMyServers)
            book.iGroupController.setSelectionIndexes({int(row)});
    book.iServerController.setSelectionIndexes({0});
}

// A folder dropped on the left pane's favourites button asks for its name; a server's favourites menu
// shows a folder, a link and a file.
void ShootFavourites(NNewAddrBook& book, NDocument& document, const QString& home) {
    WndController* controller = document.WC();
    QMainWindow* window = controller->Window();
    NMain::Shared()->iFavorites = NFavorites::Link();
    const QString projects = home + QStringLiteral("/Projects for the spring catalogue");
    QDir().mkpath(projects);
    NFileBrowser* pane = controller->iLTab->SelectedTab()->FBrowser();
    document.RefreshBrowserAndCombo(pane, home);
    Settle(200);
    auto* button = dynamic_cast<NFavorButton*>(pane->iFavor.data());
    if (button != nullptr && button->AddLocalFavor(projects)) {
        Settle(300);
        gShots.Shoot(NSApplication::attachedSheet(window), "favourite-name-sheet");
        NSApplication::endSheet(NSApplication::attachedSheet(window), 2);
    } else {
        ++gShots.failures;
    }
    const auto& servers = book.iServerController.arrangedObjects();
    if (servers.empty())
        return;
    const CDObjectID server = std::get<CDObjectID>(servers.front());
    const struct {
        const char* path;
        const char* name;
        const char* type;
    } favourites[] = {{"/pub/releases", "Releases", "D"},
                      {"/latest", "Latest build", "L"},
                      {"/pub/notes.txt", "notes.txt", "F"}};
    for (const auto& f : favourites)
        book.AddPath(QString::fromUtf8(f.path), QString::fromUtf8(f.name), QString::fromUtf8(f.type), server);
    QMenu menu;
    NFavorites::GetRemoteFavorList(&menu, server, false);
    menu.popup(window->mapToGlobal(QPoint(40, 80)));
    gShots.Shoot(&menu, "remote-favourites-menu");
    menu.hide();
    NMain::Shared()->iFavorites = nullptr;
}
// The drawer opened by its toggle in the status strip, on "My Servers" with a server selected.
void ShootMiniDrawer(WndController* controller) {
    controller->iStatus->iToggle2->click();
    Settle(300);
    QComboBox* groups = controller->iABCombo;
    if (groups == nullptr) {
        ++gShots.failures;
        return;
    }
    const int mine = groups->findData(qint64(ab::kGroupMyServers));
    groups->setCurrentIndex(mine);
    emit groups->activated(mine);
    controller->iABTable->selectRow(1);
    Settle(200);
    gShots.Shoot(controller->Window(), "mini-addressbook-drawer");
    controller->iABDrawer->hide();
}

// One row of each cell: a group title without an image, servers with two-line titles (one highlighted),
// the separator, a group with its icon and a folder shortcut.
void ShootCells() {
    QTableView table;
    QStandardItemModel model;
    const QIcon server = NNewAddrBook::IconForProtocol(0);
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    struct Row {
        QIcon icon;
        const char* title;
        QStyledItemDelegate* cell;
    };
    auto* group = new ImageAndTextCellGroup(&table);
    auto* servers = new ImageAndTextCellServer(&table);
    const Row rows[] = {
        {QIcon(), "SERVERS", group},
        {server, "Company FTP\nftp.example.com", servers},
        {server, "Web site\nsftp://www.example.org:2222", servers},
        {QIcon(), "", new NSeparatorCell(&table)},
        {NNewAddrBook::IconForGroup(ab::kGroupRecent), "Recent", group},
        {folder, "Releases\n/pub/releases", new ImageAndTextCellPath(&table)},
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        model.appendRow(new QStandardItem(rows[i].icon, QString::fromUtf8(rows[i].title)));
        table.setItemDelegateForRow(i, rows[i].cell);
    }
    table.setModel(&model);
    table.horizontalHeader()->hide();
    table.horizontalHeader()->setStretchLastSection(true);
    table.verticalHeader()->hide();
    table.verticalHeader()->setDefaultSectionSize(34);
    table.setShowGrid(false);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.selectRow(2);
    table.resize(320, 6 * 34 + 4);
    table.show();
    gShots.Shoot(&table, "list-cells");
}
} // namespace

int main(int argc, char** argv) {
    ShotsHome home;
    if (!home.IsValid())
        return 1;
    QApplication app(argc, argv);
    gShots.folder = ShotsHome::Start(argc, argv);
    {
        NPrefs prefs;
        auto book = std::make_unique<NNewAddrBook>();
        book->PrepareDB();
        book->PrepareLayout();
        AddServers(*book);
        NDocument document;
        document.MakeWindowControllers();
        WndController* controller = document.WC();
        QMainWindow* window = controller->Window();
        window->resize(1100, 640);
        window->show();
        Settle(200);

        ShootFavourites(*book, document, home.Path());
        ShootMiniDrawer(controller);
        ShootCells();

        controller->iLTab->ShowAddressBook();
        Settle(800);
        book->iReachabilityDelay = std::chrono::milliseconds(0);
        book->TestReachabilityOf(nullptr);
        Settle(300);
        gShots.Shoot(window, "addressbook-in-tab");

        book->SwitchWindow();
        Settle(200);
        if (book->iWindow) {
            gShots.Shoot(book->iWindow, "addressbook-window");
            // The first server is the Amazon S3 one: its details down over the lists.
            book->iSlideDownTime = std::chrono::milliseconds(0);
            book->EditServer(1);
            gShots.Shoot(book->iWindow, "addressbook-window-s3-details");
            book->EditServer(3);
        } else {
            ++gShots.failures;
        }
        book->Close();
        window->close();
        book.reset();
    }
    NNewAddrBook::ReleaseDB();
    FoundationTerminate();
    return gShots.ExitCode();
}
