// Draws the address book's server editor offscreen and writes PNG files for a person to look at: the details
// view of an Amazon S3 server, and the question before two servers are removed.
//   kestrow_editorshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings of the user are read or written.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "platform/appkit/NSApplication.h"
#include "tools/windowshots/ShotsHome.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>

namespace {

Shots gShots;

NServerNode AddServer(NNewAddrBook& book, const char* name, const char* address, const char* user) {
    NServerNode server = NServerNode::Insert(NGroupNode(book.GetEntryFromTable(ab::kGroupEntity, ab::kGroupMyServers)));
    server.setName(QString::fromUtf8(name));
    server.setAddress(QString::fromUtf8(address));
    server.setValue(ab::kKeyUser, QString::fromUtf8(user));
    return server;
}

int RowOfGroup(const NNewAddrBook& book, qint64 sortIndex) {
    const auto& rows = book.iGroupController.arrangedObjects();
    for (size_t i = 0; i < rows.size(); ++i)
        if (NABArrayController::RowValue(rows[i], ab::kKeySortIndex).toLongLong() == sortIndex)
            return int(i);
    return -1;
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
        NNewAddrBook book;
        book.PrepareDB();
        book.iSlideDownTime = std::chrono::milliseconds(0);
        // A plain window stands for the address book's own.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Address Book"));
        window.resize(620, 460);
        book.PrepareDetailsView(&window);
        window.show();

        NServerNode s3 = AddServer(book, "Backups", "ftp.example.org", "AKIAEXAMPLEKEY");
        AddServer(book, "Web site", "www.example.org", "webmaster");
        s3.SetPass("secret");
        s3.setValue(ab::kKeyRFolder, QStringLiteral("backups-2026"));
        book.QuickSave();
        book.iGroupController.setSelectionIndexes({RowOfGroup(book, ab::kGroupMyServers)});
        book.iServerController.setSelectionIndexes({0});
        book.EditServer(0);
        const int s3Item = book.iProtocolCombo->findData(int(kServerProtocolAmazonS3));
        book.iProtocolCombo->setCurrentIndex(s3Item);
        emit book.iProtocolCombo->activated(s3Item);
        gShots.Shoot(&window, "server-editor-s3");

        book.EditServer(3);
        book.iServerController.setSelectionIndexes({0, 1});
        book.RemoveServer();
        QDialog* question = NSApplication::attachedSheet(&window);
        gShots.Shoot(question, "server-editor-remove-two");
        if (question != nullptr)
            question->reject();
    }
    FoundationTerminate();
    return gShots.ExitCode();
}
