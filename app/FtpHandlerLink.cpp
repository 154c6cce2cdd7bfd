// The default ftp handler switch the menus reach through a link.
#include "app/FtpHandlerLink.h"

#include "app/DefaultHandlers.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/MainLinks.h"

namespace {

class FtpHandlerLink : public NCommandLink {
public:
    void Perform(int argument) override {
        const QByteArray id = argument != 0 ? NAppHelp::AppDesktopId().toUtf8() : QByteArray("");
        SetDefaultHandler(id.constData(), "ftp", nullptr);
    }
};

} // namespace

NCommandLink* DefaultFtpHandlerLink() {
    static FtpHandlerLink link;
    return &link;
}
