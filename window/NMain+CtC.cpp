// The delegate's side of sharing this computer: the state the preferences window asks about, the restart
// its button asks for, and the stop at quit (a server exposing the user's folder never outlives Kestrow).
#include "document/CtCServer.h"
#include "window/NMain.h"

namespace {

void Announce(int port) {
    if (NMain* main = NMain::Shared())
        main->AnnounceCtCServer(port);
}

} // namespace

bool NMain::CtCStarted() const {
    return CtCServer::Shared().Started();
}

int NMain::CurrentCtCPort() const {
    return CtCServer::Shared().Port();
}

void NMain::RestartCtCServer() {
    CtCServer& server = CtCServer::Shared();
    if (!server.Started())
        return;
    if (!server.iAnnounce)
        server.iAnnounce = Announce;
    server.Start();
}

void NMain::StopSharingAtQuit() {
    CtCServer::Shared().Stop();
}
