// The document's actions that share this computer with other computers over FTP. There is one sharing server
// for the whole program, whichever window started it; the application's delegate is told its port.
#include "document/CtCServer.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "window/NMain.h"

namespace {

void AnnounceToDelegate(int port) {
    if (NMain* main = NMain::Shared())
        main->AnnounceCtCServer(port);
}

} // namespace

void NDocument::StartCtCServer() {
    CtCServer& server = CtCServer::Shared();
    if (!server.iAnnounce)
        server.iAnnounce = AnnounceToDelegate;
    if (!server.Start() && Window() != nullptr)
        NQuestion::ShowSheetFromRes(QStringLiteral("CtCNotStarted"), server.LastError(), kQuestionOK, 0,
                                    Window());
}

void NDocument::StopCtCServer() {
    CtCServer::Shared().Stop();
}
