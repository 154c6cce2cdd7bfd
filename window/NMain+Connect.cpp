// NMain: requests to open a server or a local folder that arrive from outside a pane (URLs, droplets, the
// computer-to-computer login), the pending URL request, and the small facts of this machine.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NCtCAuthorize.h"
#include "foundation/strings/KestString.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <optional>
#include <unistd.h>

namespace {

// Passed as the style argument to the remote path splitters when MakeConnection splits a remote
// file path into its folder and its name.
constexpr int kGuessPathStyle = 0;

// The programs a creator code stands for; a code not listed belongs to no program of this system.
struct CreatorProgram {
    const char* creator;
    const char* program;
};
// Only one creator code is listed. WasLaunchedByProcess looks up the entry for the code it is
// given and compares the parent program's file name with that entry's program.
constexpr CreatorProgram kCreatorPrograms[] = {{"dplt", "kestrow-droplet"}};

// Gives null both for a null pane and for a pane whose delegate is not an NDocument, so callers
// need to test only the result.
NDocument* DocumentOf(NFileBrowser* pane) {
    return pane != nullptr ? dynamic_cast<NDocument*>(pane->Delegate()) : nullptr;
}

// The short name wins whenever it is non-empty. Example: short name "m1" and name "Main" give
// "m1", and an empty short name with name "Main" gives "Main".
QString TabTitleFor(const CServerInfo& server) {
    const QString shortName = document::CStringText(server.shortname);
    return shortName.isEmpty() ? document::CStringText(server.name) : shortName;
}

// Turns a local folder path into an FSSpec by way of an FSRef. An empty path, or a failure in
// either conversion, gives no value, and MakeConnection then returns the pane without refreshing
// it.
std::optional<FSSpec> SpecOfFolder(const QString& path) {
    FSRef ref;
    FSSpec spec{};
    if (path.isEmpty() || FSPathMakeRef(QFile::encodeName(path).constData(), &ref, nullptr) != noErr ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return std::nullopt;
    return spec;
}

} // namespace

// Finds or makes a pane. With a server it starts an FTP login there; with a null server it shows a
// local folder, or selects a file inside its folder. Without createNew the windows are asked in
// turn, and the first that accepts the connection is used. Otherwise a tab is opened beside a
// pane, or a new window is made. Returns the pane used, or null before launch or when no pane can
// be had.
NFileBrowser* NMain::MakeConnection(const CServerInfo* server, const QString& path, bool folder,
                                    bool createNew, NFileBrowser* browser) {
    NDocument* document = nullptr;
    if (!createNew) {
        // Each StartWindowEnumerator needs its ReleaseWindowEnumerator. The break only leaves the
        // loop, so the release still follows on both paths.
        StartWindowEnumerator();
        while (NDocument* candidate = GetLastEnumeratedDocument()) {
            // A given pane is taken only by the window that holds it.
            if ((browser == nullptr || DocumentOf(browser) == candidate) &&
                candidate->AllowNewConnection(browser)) {
                document = candidate;
                break;
            }
        }
        ReleaseWindowEnumerator();
    }
    // Tested after the enumerator has been released. Until StartFirstNewDocument sets iReady,
    // nothing is opened.
    if (!iReady)
        return nullptr;

    // A null server means path names something on this computer, either a folder or a file.
    const bool local = server == nullptr;
    NFileBrowser* target = nullptr;
    // A new tab beside a pane: titled by the server's short name (else its name), or by the local path.
    const auto tabBeside = [&](NFileBrowser* pane) -> NFileBrowser* {
        NDocument* owner = DocumentOf(pane);
        if (owner == nullptr)
            return nullptr;
        // Moving document to the pane's owner makes the connect or refresh below run in the window
        // that holds the new tab. For a local file the tab is rooted at the file's folder:
        // "/home/a/x.txt" gives "/home/a".
        document = owner;
        return owner->CreateNewTab(local ? path : TabTitleFor(*server), pane->iTabs, local,
                                   local ? (folder ? path : QFileInfo(path).absolutePath()) : QString());
    };
    if (document != nullptr) {
        document->MakeCurrent();
        // The order of choice is the given pane, then the pane the window picks for address-book
        // connects, then its left pane.
        target = browser;
        if (target == nullptr)
            target = document->GetBrowserForConnectFromAB();
        if (target == nullptr)
            target = document->LeftBrowser();
    } else {
        bool newWindow = false;
        if (!DropletWindowFlag) {
            // A droplet window has no tabs to open another server in: the front ordinary window is meant. A
            // window asking something on a sheet is passed over too: a new tab would hide the pane the sheet
            // asks about, and the answer would go to a pane no longer shown.
            NDocument* frontDocument = nullptr;
            // The first window in front-to-back order that is neither a droplet window nor showing
            // a sheet is used.
            for (NDocument* candidate : MainWindowsFrontToBack()) {
                const WndController* wc = candidate->WC();
                if (wc != nullptr && (wc->iDroplet || NSApplication::attachedSheet(wc->Window()) != nullptr))
                    continue;
                frontDocument = candidate;
                break;
            }
            NFileBrowser* beside = browser;
            if (beside == nullptr && frontDocument != nullptr)
                beside = frontDocument->GetBrowserForConnectFromAB();
            if (beside != nullptr) {
                target = tabBeside(beside);
                // A pane with no NDocument owner, or a tab that could not be made, ends the
                // request with null. It does not fall back to a new window.
                if (target == nullptr)
                    return nullptr;
            } else {
                newWindow = true;
            }
        } else {
            // A droplet asks for its own window; a pane it names is not to be touched.
            if (browser != nullptr)
                return nullptr;
            newWindow = true;
        }
        if (newWindow) {
            // The new window is taken as the front entry of MainWindowsFrontToBack, not from
            // NewDocument's return value.
            NewDocument();
            // Cleared as soon as the window exists, so a later request is handled as an ordinary
            // one.
            DropletWindowFlag = false;
            const QList<NDocument*> front = MainWindowsFrontToBack();
            document = front.isEmpty() ? nullptr : front.first();
            if (document == nullptr)
                return nullptr;
            target = document->GetBrowserForConnectFromAB();
            if (target == nullptr)
                target = document->LeftBrowser();
        }
    }
    if (target == nullptr || document == nullptr)
        return nullptr;

    // For a remote file, the pane is told to select the last component after login and to change
    // into its parent. Example: "/pub/a/readme" selects "readme" inside "/pub/a". A null path
    // leaves changeTo null.
    if (!local) {
        QString changeTo = path;
        if (!path.isNull() && !folder) {
            target->SetSelectRemoteOn(LastRemotePathComponent(path, kGuessPathStyle));
            target->iUseSelectRemoteOn = true;
            changeTo = SuperRemotePathComponent(path, kGuessPathStyle);
        }
        target->SetChangeDirAfterLogin(changeTo);
        document->ConnectFtpClient(target, server, kConnectNew);
        return target;
    }
    const QFileInfo item(path);
    // For a file, its folder is the one shown and its name is passed on. For a folder, an empty
    // name is passed.
    const std::optional<FSSpec> spec = SpecOfFolder(folder ? path : item.absolutePath());
    if (spec && document->RefreshBrowserAndCombo(target, &*spec, folder ? QString() : item.fileName()) &&
        !folder)
        // A pane already showing that folder is not listed again, so the file is selected here.
        target->SelectItem(item.fileName());
    return target;
}

// Ends the login sheet of a computer-to-computer connection. On code 1 it copies the typed user
// and password into the server record and sets the account to kCtCAccountMarker. It then logs in
// the sheet's pane, or opens a new connection when the sheet had no pane. Any other code with a
// sheet puts the pane into the disconnected state. A non-null context is disposed at the end on
// every path.
void NMain::UserPassAuthorize(int returnCode, std::unique_ptr<SheetContext> context) {
    if (context == nullptr)
        return;
    auto* server = static_cast<CServerInfo*>(context->object1.get());
    const auto* sheet = dynamic_cast<const NCtCAuthorize*>(context->sheet.data());
    NFileBrowser* pane = context->browser.data();
    NDocument* document = DocumentOf(pane);
    if (returnCode == 1 && sheet != nullptr && server != nullptr) {
        // A text field the sheet holds is read; without one, the sheet's stored string is used.
        // The same holds for the password.
        const QByteArray user = sheet->iUser ? sheet->iUser->text().toUtf8() : sheet->iUserS.toUtf8();
        const QByteArray password = sheet->iPassword ? sheet->iPassword->text().toUtf8() : sheet->iPassS.toUtf8();
        server->user = XString(user.constData());
        server->pass = XString(password.constData());
        server->acc = XString(kCtCAccountMarker);
        if (document != nullptr) {
            // The pane's own record takes the typed login too: the transfers and refreshes that look for
            // the pane by its server and user find it then.
            if (pane->iConnectInfo != nullptr) {
                pane->iConnectInfo->user = server->user;
                pane->iConnectInfo->pass = server->pass;
                pane->iConnectInfo->acc = server->acc;
            }
            // The three strings are passed by address, in the order user, password, account.
            const SCommandStrings login{&server->user, &server->pass, &server->acc};
            document->BeginAsyncCommand(kCmdLogin, &login, pane);
        } else if (pane == nullptr) {
            MakeConnection(server, QString(), true, false);
        }
    } else if (returnCode != 1 && sheet != nullptr && document != nullptr) {
        document->SetDisconnectedState(pane);
    }
    DisposeSheetContext(context.get());
}

// Asks the windows in enumeration order. Returns the first pane reported as connected and ready
// for this server and path, or null.
NFileBrowser* NMain::FindActiveConnection(const CServerInfo* server, const QString& path) {
    NFileBrowser* found = nullptr;
    StartWindowEnumerator();
    while (NDocument* document = GetLastEnumeratedDocument())
        if ((found = document->IsConnectedWithReady(server, path)) != nullptr)
            break;
    ReleaseWindowEnumerator();
    return found;
}

// Compares client addresses against each window's left and right panes only. The inner break
// leaves the pane loop, and the found test then leaves the window loop.
NFileBrowser* NMain::FindBrowserOfSavedBBEdit(const CFtpClient* client) {
    if (client == nullptr)
        return nullptr;
    NFileBrowser* found = nullptr;
    StartWindowEnumerator();
    while (NDocument* document = GetLastEnumeratedDocument()) {
        for (NFileBrowser* pane : {document->LeftBrowser(), document->RightBrowser()})
            if (pane != nullptr && pane->iFtp.get() == client) {
                found = pane;
                break;
            }
        if (found != nullptr)
            break;
    }
    ReleaseWindowEnumerator();
    return found;
}

// Only the front main window is told. Nothing happens when the name is null or no main window is
// open.
void NMain::CorrectToolbarAfterServerRemoving(const QString* server) {
    const QList<NDocument*> front = MainWindowsFrontToBack();
    if (server != nullptr && !front.isEmpty())
        front.first()->CorrectToolbarAfterServerRemoving(*server);
}

void NMain::CorrectToolbarAfterServerRenaming(const QString* server, const QString& newName) {
    const QList<NDocument*> front = MainWindowsFrontToBack();
    if (server != nullptr && !front.isEmpty())
        front.first()->CorrectToolbarAfterServerRenaming(*server, newName);
}

std::function<bool(const QString&)> NMain::LocationFileOpener;
std::function<bool(const QString&)> NMain::ServerFileOpener;

// Takes ownership of the request's server record; any earlier record is freed by the move
// assignment. The path and the folder flag are stored with it.
void NMain::SetURLParameters(std::unique_ptr<CServerInfo> server, const QString& path, bool folder) {
    iServerInfo = std::move(server);
    iFavor = path;
    iIsFolder = folder;
}

void NMain::DeleteServerInfo() {
    iServerInfo.reset();
}

// Uses the parent of this process as the possible launcher.
bool NMain::WasLaunchedByProcess(const QString& creator) {
    return WasLaunchedByProcess(creator, getppid());
}

// Reads the parent's program through its /proc exe link, so the check works only where /proc
// exists. An empty or unlisted creator, a pid of 0 or below, or an unreadable link gives false.
// Example: "dplt" with a parent running /usr/bin/kestrow-droplet gives true.
bool NMain::WasLaunchedByProcess(const QString& creator, pid_t parent) {
    if (creator.isEmpty() || parent <= 0)
        return false;
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(parent)).symLinkTarget();
    if (program.isEmpty())
        return false;
    for (const CreatorProgram& known : kCreatorPrograms)
        if (creator == QLatin1String(known.creator))
            return QFileInfo(program).fileName() == QLatin1String(known.program);
    return false;
}

// Gives 0 when there are no shared preferences.
int NMain::CurrentCtC1Port() const {
    return NPrefs::Shared() != nullptr ? NPrefs::Shared()->CtC1Port() : 0;
}

// The address is read on the first call only and cached after that. A failed read is cached as 0
// and is not tried again.
uint32_t NMain::MyIPAddress() {
    if (!iIPAddressRead) {
        iIPAddressRead = true;
        if (!NAppHelp::GetMyIPAddress(&iMyIPAddress))
            iMyIPAddress = 0;
    }
    return iMyIPAddress;
}

// Returns VERSION_ID from /etc/os-release with its quotes removed; mid(11) skips the eleven
// characters of "VERSION_ID=". Example: VERSION_ID="22.04" gives 22.04. A missing file or key
// gives an empty string.
QString NMain::OSVersionString() {
    QFile release(QStringLiteral("/etc/os-release"));
    if (!release.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : release.readAll().split('\n'))
        if (line.startsWith("VERSION_ID="))
            return QString::fromUtf8(line.mid(11)).remove(QLatin1Char('"'));
    return {};
}
