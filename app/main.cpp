// The kestrow program: prints its version with --version; hands its arguments to the running instance when
// there is one; otherwise opens one main window. Closing the last main window ends the program.
#include "app/ArgumentEvents.h"
#include "app/StartupEvents.h"
#include "askpass/CoreDumps.h"
#include "document/NDocument.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"
#include "protocols/s3/S3Api.h"
#include "protocols/sftp/SftpChild.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Login and firewall passwords live in this process's memory.
    DisableCoreDumps();
    // Before any thread runs: the environment is never changed afterwards.
    setenv("SSH_ASKPASS", QuilletPath().c_str(), 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrow %s\n", KESTROW_VERSION);
            return 0;
        }
    }
    // If another instance runs, it gets the arguments as events and this start ends here.
    if (int exitStatus = 0; SendArgumentsToRunningInstance(argc, argv, &exitStatus))
        return exitStatus;
    for (int step : {5, 10, 15})
        InstallStartupEventHandlers(step);
    // Once, before any thread can make an S3 request; a failure leaves S3 unusable but the rest working.
    const S3Status s3Status = S3_initialize("Kestrow/" KESTROW_VERSION, S3_INIT_ALL);
    if (s3Status != S3StatusOK)
        std::fprintf(stderr, "libs3 initialization error: %d - %s\n", s3Status, S3_get_status_name(s3Status));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    FoundationInitialize();
    NPrefs::Initialize();
    int status = 0;
    {
        NPrefs prefs;
        NMain* main = NMain::Shared();
        main->iUserNewDocument = 1;
        auto* document = new NDocument();
        document->MakeWindowControllers();
        main->iUserNewDocument = 0;
        if (WndController* controller = document->WC()) {
            controller->iDeleteDocumentOnClose = true;
            controller->Window()->show();
        }
        main->SetReady(true);
        DispatchQueuedArgumentEvents();
        status = QApplication::exec();
        // Documents whose windows did not close (the program was told to quit) go before the preferences.
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
    }
    FoundationTerminate();
    S3_deinitialize();
    return status;
}
