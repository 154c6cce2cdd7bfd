// Puts one FTP server into the address book of the XDG folders of the environment, for the script tests:
//   kestrow_test_bookmark NAME ADDRESS USER PASSWORD FOLDER [DROPLET-KEY]
// With a droplet key the droplet index records the server under it with that folder.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: kestrow_test_bookmark NAME ADDRESS USER PASSWORD FOLDER [DROPLET-KEY]\n");
        return 2;
    }
    QApplication app(argc, argv);
    NPrefs::Initialize();
    NNewAddrBook book;
    book.PrepareDB();
    NServerNode server = NServerNode::Insert(book.NewGroupWithName(QStringLiteral("Script tests")));
    if (server.isNull())
        return 1;
    server.setValue(ab::kKeyName, QString::fromLocal8Bit(argv[1]));
    server.setAddress(QString::fromLocal8Bit(argv[2]));
    server.setValue(ab::kKeyUser, QString::fromLocal8Bit(argv[3]));
    server.SetPass(QString::fromLocal8Bit(argv[4]));
    server.setValue(ab::kKeyRFolder, QString::fromLocal8Bit(argv[5]));
    server.setValue(ab::kKeyPassive, true);
    if (book.QuickSave().has_value())
        return 1;
    if (argc > 6 && !NAppHelp::SaveDroplet(QString::fromLocal8Bit(argv[6]), server.uriRepresentation(),
                                           QString::fromLocal8Bit(argv[5])))
        return 1;
    return 0;
}
