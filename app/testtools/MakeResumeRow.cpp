// Records a half-done download of the file at TARGET in the segmented-download store of the environment's
// folders, as a download stopped half-way leaves it, for the script tests:
//   kestrow_test_resume_row TARGET ADDRESS USER PASSWORD REMOTE-FOLDER ITEM SIZE [#|*]
#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/ClientStores.h"
#include "engine/stores/SegmentsStore.h"
#include "foundation/FoundationInitialize.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    // TARGET through SIZE are required; the marker is the only optional argument, so eight entries
    // of argv are the least accepted.
    if (argc < 8) {
        std::fprintf(stderr, "usage: kestrow_test_resume_row TARGET ADDRESS USER PASSWORD REMOTE-FOLDER ITEM "
                             "SIZE [#|*]\n");
        // Status 2 marks a usage error, apart from the 1 that every later failure returns.
        return 2;
    }
    QCoreApplication app(argc, argv);
    FoundationInitialize();
    const QFileInfo target(QString::fromLocal8Bit(argv[1]));
    CServerInfo server;
    server.addr = argv[2];
    server.user = argv[3];
    server.pass = argv[4];
    server.remote = CString::Adopt(CFStringCreateWithQString(QString::fromLocal8Bit(argv[5])));
    server.passive = true;
    // The marker defaults to "#" and is put before ITEM in the server's name: "#" and "data.bin"
    // give "#data.bin".
    const QString marker = QString::fromLatin1(argc > 8 ? argv[8] : "#");
    server.name = CString::Adopt(CFStringCreateWithQString(marker + QString::fromLocal8Bit(argv[6])));
    // A non-zero result ends with status 1 before the segments store is opened.
    if (FSMakeFSSpec(target.absolutePath().toUtf8().constData(), target.fileName().toUtf8().constData(),
                     &server.local) != noErr)
        return 1;
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    // One segment from offset 0 spanning the whole SIZE, whose progress is the bytes the target
    // already holds: SIZE 1000 and a 400-byte TARGET record 400 of 1000 done.
    const QVariantMap info{
        {QString::fromLatin1(kSegmentKeyServerInfo), server.CreateDictionary()},
        {QString::fromLatin1(kSegmentKeySrcFileSize), QString::fromLocal8Bit(argv[7]).toLongLong()},
        {QStringLiteral("offset0"), 0},
        {QStringLiteral("size0"), QString::fromLocal8Bit(argv[7]).toLongLong()},
        {QStringLiteral("current0"), target.size()}};
    // Status 0 only when the store opened and the row, keyed by the target's absolute path, was
    // saved.
    return db != nullptr && SaveSegmentsInfo(db, info, target.absoluteFilePath().toUtf8().constData()) ? 0
                                                                                                       : 1;
}
