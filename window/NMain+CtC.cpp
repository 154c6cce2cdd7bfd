// The delegate's side of sharing this computer: the state the preferences window asks about, the restart
// its button asks for, and the stop at quit (a server exposing the user's folder never outlives Kestrow).
#include "document/CtCServer.h"
#include "window/NMain.h"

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
    server.Start();
}

void NMain::StopSharingAtQuit() {
    CtCServer::Shared().Stop();
}
