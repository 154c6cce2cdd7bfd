// Draws the quick-connect sheet offscreen and writes PNG files for a person to look at: an FTP server of
// the "Quick Connect" group with a Bonjour host in the pop-up (and the pop-up open), and an S3 server.
//   kestrow_quickshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings or address book of the user are touched.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NQuickConn.h"
#include "platform/appkit/SheetPanel.h"
#include "tools/windowshots/ShotsHome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>

namespace {

Shots gShots;

void AddServers(NNewAddrBook& book) {
    const NGroupNode quick(book.GetEntryFromTable(ab::kGroupEntity, ab::kGroupQuickConnect));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const struct {
        const char* address;
        const char* user;
        int protocol;
    } servers[] = {{"ftp.example.com", "ann", 0}, {"s3.amazonaws.com", "AKIAEXAMPLE", 11}};
    int i = 0;
    for (const auto& s : servers) {
        NServerNode server = NServerNode::Insert(quick);
        server.setValue(ab::kKeyName, QString(""));
        server.setValue(ab::kKeyDate, start.addSecs(i++));
        server.setAddress(QString::fromUtf8(s.address));
        server.setValue(ab::kKeyUser, QString::fromUtf8(s.user));
        server.setValue(ab::kKeyProtocol, qint64(s.protocol));
    }
    book.QuickSave();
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
        AddServers(*book);
        auto* sheet = new NQuickConn();
        sheet->InitWithNib();
        sheet->StopRdv(); // the pop-up shows the host below, not whatever the network has
        sheet->AddFoundHost({{"name", "Office NAS"}, {"spec", ""}, {"addr", "192.168.1.20"}}, nullptr);
        SheetPanel* panel = sheet->Window();
        panel->show();
        Settle(300);
        gShots.Shoot(panel, "quickconnect-ftp");
        sheet->iRdv->showPopup();
        Settle(200);
        gShots.Shoot(sheet->iRdv->view()->window(), "quickconnect-bonjour-popup");
        sheet->iRdv->hidePopup();
        sheet->iHost->setCurrentIndex(1);
        emit sheet->iHost->activated(1);
        gShots.Shoot(panel, "quickconnect-s3");
        delete panel;
    }
    FoundationTerminate();
    return gShots.ExitCode();
}
