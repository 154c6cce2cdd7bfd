#include "app/UrlEvents.h"

#include "window/NMain.h"

void ConnectOrQueueURLRequest() {
    NMain* main = NMain::Shared();
    const CServerInfo* server = main->GetServerInfo();
    if (server == nullptr)
        return;
    main->MakeConnection(server, main->GetPath(), main->DownloadURLAsFolder(), false);
    main->DeleteServerInfo();
}
