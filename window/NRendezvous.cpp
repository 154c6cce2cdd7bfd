/*
 * Runs the Bonjour browser window: a pop-up of service kinds drives one Bonjour search at a time,
 * whose found and removed hosts arrive through AddFoundHost and are kept in iNodes, which RdvModel
 * shows straight from that list after each Reload. One NRendezvous at a time is reached through
 * the static RendezvousLink, whose guarded pointer becomes null once the object deletes itself.
 * Show must come first, since it builds the widgets. Closing the window saves the chosen kind for
 * the next Show, stops the search and the volume poll, and schedules the object's deletion. Double
 * clicks hand a row to quick connect, to the AFP URL handler or to a connection to another
 * computer running the program.
 */
#include "window/NRendezvous.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/PlainText.h"
#include "platform/bonjour/RdvSpec.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QPalette>
#include <QStorageInfo>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The defaults key under which WindowWillClose stores the last kind and Show reads it back; a
// stored value of 0 or less leaves the pop-up's current item.
const QString kLastKindKey = QStringLiteral("RdvLast");
// The spec of an announcement that a host is gone; AddFoundHost then removes that host's row by
// name alone.
const QString kRemovedSpec = QStringLiteral("rmv_addr");
constexpr int kIconSize = 16;
// While the window is open, the mounted volumes are compared at this interval, and only a change
// redraws the list.
constexpr auto kVolumePollInterval = std::chrono::seconds(2);

struct KindItem {
    int tag;
    const char* title;
};
// In the pop-up's order; the own type comes third.
constexpr KindItem kKinds[] = {{NRendezvous::kAfp, "AFP File Servers"},
                               {NRendezvous::kFtp, "FTP Servers"},
                               {NRendezvous::kOwn, "Computers Running Kestrow"},
                               {NRendezvous::kSftp, "SFTP Servers"},
                               {NRendezvous::kPrinter, "Printers"}};

QString DottedAddress(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

QIcon ApplicationIcon() {
    const QIcon named = NamedImages::ImageNamed(QStringLiteral("Kest40"));
    if (!named.isNull())
        return named;
    return QApplication::windowIcon().isNull() ? NSWorkspace::iconForFileType(NSWorkspace::FourCC("APPL"))
                                               : QApplication::windowIcon();
}

// Root paths of the mounted volumes in the order the system lists them, so a change of order alone
// also counts as a change in the poll.
QStringList MountedVolumes() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        roots << volume.rootPath();
    return roots;
}

// The rows of the window as a three-column list: name with icon, domain, address.
class RdvModel : public QAbstractTableModel {
public:
    // The model keeps no rows of its own and reads the owner's iNodes on every call, so any change
    // to that list must be followed by Reset, which Reload calls.
    explicit RdvModel(NRendezvous* owner) : QAbstractTableModel(owner), owner(owner) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(owner->iNodes.size());
    }
    int columnCount(const QModelIndex&) const override { return 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Rows beyond the list, which the view may still ask for until the next Reset, answer
        // nothing.
        if (!index.isValid() || index.row() >= owner->iNodes.size())
            return {};
        const NRdvRow& row = owner->iNodes.at(index.row());
        if (role == Qt::DecorationRole && index.column() == 0)
            return row.iIcon;
        if (role == Qt::ForegroundRole && index.column() == 0)
            return row.iEnabled ? QVariant() : QVariant(QPalette().color(QPalette::Disabled, QPalette::Text));
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            return row.iName;
        case 1:
            // The own kind's placeholder carries the account marker as its domain and shows an
            // empty cell here.
            return row.iDomain == QLatin1String(kCtCAccountMarker) ? QString() : row.iDomain;
        case 2:
            return row.iIPAddr;
        default:
            return QString();
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* const titles[] = {"Name", "Domain", "Address"};
        return section >= 0 && section < 3 ? LoadLocalized(QString::fromLatin1(titles[section])) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Disabled rows take no flags, so they cannot be selected.
        if (!index.isValid() || index.row() >= owner->iNodes.size() ||
            !owner->iNodes.at(index.row()).iEnabled)
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    NRendezvous* owner;
};

class RendezvousLink : public NCommandLink {
public:
    // Argument 1 asks for the computers running the program. The guarded pointer becomes null once
    // the window object deletes itself, so the next command makes a new one.
    void Perform(int argument) override {
        if (window == nullptr)
            window = new NRendezvous;
        window->Show(argument == 1);
    }
    QPointer<NRendezvous> window;
};

} // namespace

// If the local address cannot be found, iMyIPAddress stays empty, and then only a host with an
// empty address is marked as not enabled.
NRendezvous::NRendezvous() {
    uint32_t address = 0;
    if (NAppHelp::GetMyIPAddress(&address))
        iMyIPAddress = DottedAddress(address);
    iBonjour.SetDelegate(this);
    // The default opener uses the desktop's URL handler; it can be replaced, and MountAFP shows an
    // alert whenever it returns false.
    iOpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    iVolumePoll.setInterval(kVolumePollInterval);
    // Ticks come only after Show starts the timer; the new list is stored before RefreshVolumes,
    // so later ticks compare against it.
    connect(&iVolumePoll, &QTimer::timeout, this, [this] {
        const QStringList now = MountedVolumes();
        if (now != iVolumes) {
            iVolumes = now;
            RefreshVolumes();
        }
    });
}

// The search is ended before the rows and the window go. The window has no parent, so it is
// deleted here; when it is already gone the guarded pointer is null and the delete does nothing.
NRendezvous::~NRendezvous() {
    iBonjour.Terminate();
    iNodes.clear();
    delete iWindow.data();
}

namespace {
// One link for the program's lifetime, made on first use; its window pointer is the only record of
// the open NRendezvous.
RendezvousLink& TheLink() {
    static RendezvousLink link;
    return link;
}
} // namespace

NCommandLink* NRendezvous::Link() {
    return &TheLink();
}

NRendezvous* NRendezvous::Shown() {
    return TheLink().window.data();
}

// Maps a pop-up tag to its Bonjour service type; kAfp, and any tag not listed (0 included), give
// the AFP type.
QString NRendezvous::ServiceTypeForTag(int tag) {
    switch (tag) {
    case kFtp:
        return QStringLiteral("_ftp._tcp.");
    case kSftp:
        return QStringLiteral("_sftp-ssh._tcp.");
    case kPrinter:
        return QStringLiteral("_printer._tcp.");
    case kOwn:
        return QString::fromLatin1(kRdvOwnServiceType);
    default:
        return QStringLiteral("_afpovertcp._tcp.");
    }
}

// The own kind gets the program's icon. Other types are matched by mapping each tag to its service
// type and comparing, so a type that matches no tag gets a null icon.
QIcon NRendezvous::IconForType(const QString& type) const {
    if (type == QLatin1String(kRdvOwnServiceType))
        return ApplicationIcon();
    const std::pair<int, uint32_t> codes[] = {{kAfp, NSWorkspace::FourCC("afps")},
                                              {kFtp, NSWorkspace::FourCC("ftps")},
                                              {kSftp, NSWorkspace::FourCC("atlk")},
                                              {kPrinter, NSWorkspace::FourCC("atzn")}};
    for (const auto& [tag, code] : codes)
        if (ServiceTypeForTag(tag) == type)
            return NSWorkspace::iconForFileType(code);
    return QIcon();
}

// Built once for each NRendezvous, with the pop-up holding all five kinds; Show later removes the
// kinds that are not wanted.
void NRendezvous::BuildWindow() {
    iWindow = new QWidget(nullptr, Qt::Window);
    iWindow->setObjectName(QStringLiteral("Rendezvous"));
    iWindow->setWindowTitle(LoadLocalized(QStringLiteral("Bonjour")));
    // Closing does not delete the window: the event filter turns the close into WindowWillClose,
    // and the window is deleted with this object.
    iWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(iWindow);
    iMenu = new QComboBox(iWindow);
    iMenu->setIconSize(QSize(kIconSize, kIconSize));
    for (const KindItem& kind : kKinds)
        iMenu->addItem(IconForType(ServiceTypeForTag(kind.tag)),
                       LoadLocalized(QString::fromLatin1(kind.title)), kind.tag);
    iOutline = new QTreeView(iWindow);
    iOutline->setRootIsDecorated(false);
    iOutline->setItemsExpandable(false);
    iOutline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    iOutline->setSelectionMode(QAbstractItemView::SingleSelection);
    iModel = new RdvModel(this);
    iOutline->setModel(iModel);
    iOutline->header()->setStretchLastSection(true);
    iOutline->header()->resizeSection(0, 220);
    layout->addWidget(iMenu);
    layout->addWidget(iOutline);
    iWindow->resize(460, 300);
    // activated fires only on a user's choice, so when Show sets the index from code it does not
    // start a second search.
    connect(iMenu, &QComboBox::activated, this,
            [this](int index) { ChooseSrv(iMenu->itemData(index).toInt()); });
    connect(iOutline, &QTreeView::doubleClicked, this, &NRendezvous::DoubleClick);
    iWindow->installEventFilter(this);
}

void NRendezvous::Show(bool own) {
    // A second Show while the window is open, even minimized, only brings it forward and keeps its
    // kind and rows.
    if (iWindow != nullptr && (iWindow->isVisible() || iWindow->isMinimized())) {
        iWindow->showNormal();
        iWindow->raise();
        iWindow->activateWindow();
        iOutline->setFocus();
        return;
    }
    if (iWindow == nullptr)
        BuildWindow();
    iNodes.clear();
    // own forces kOwn; otherwise the stored kind is used. A kind of 0 or less, or one not in the
    // pop-up, leaves the current item, which on a new window is the first one, AFP.
    const int kind = own ? kOwn : static_cast<int>(UserDefaults::Standard().IntegerForKey(kLastKindKey));
    const int item = kind > 0 ? iMenu->findData(kind) : -1;
    if (item >= 0)
        iMenu->setCurrentIndex(item);
    // Starts a search for whichever item is now current, even when it did not change.
    ChooseSrv(iMenu->currentData().toInt());
    iVolumes = MountedVolumes();
    iVolumePoll.start();
    // These kinds are reached through their own menu item, not the pop-up; a search already started on one
    // keeps running.
    for (int tag : {kSftp, kOwn})
        if (const int index = iMenu->findData(tag); index >= 0 && index != iMenu->currentIndex())
            iMenu->removeItem(index);
    iWindow->show();
    iWindow->raise();
    iOutline->setFocus();
}

// Every change of kind empties the rows and restarts the search. The own kind begins with a
// disabled placeholder row on port 0, whose domain is the account marker.
void NRendezvous::ChooseSrv(int tag) {
    iKind = tag;
    iServiceType = ServiceTypeForTag(tag);
    iNodes.clear();
    if (iServiceType == QLatin1String(kRdvOwnServiceType))
        iNodes.append(NRdvRow(LoadLocalized(QStringLiteral("PABOther")),
                              QString::fromLatin1(kCtCAccountMarker),
                              LoadLocalized(QStringLiteral("AnyAddr")), 0,
                              NSWorkspace::iconForFileType(NSWorkspace::FourCC("gnet")), false));
    // The view is reset before the old search stops, so it shows the new list at once.
    Reload();
    iBonjour.Stop();
    iBonjour.SearchForServicesOfType(iServiceType);
}

void NRendezvous::Reload() {
    if (iModel != nullptr)
        static_cast<RdvModel*>(iModel)->Reset();
}

// Looks up by name only and skips the placeholder by its marker domain; when two hosts share a
// name, the first match wins.
qsizetype NRendezvous::GetRowIndexNamed(const QString& name) const {
    for (qsizetype i = 0; i < iNodes.size(); ++i)
        if (iNodes.at(i).iName == name && iNodes.at(i).iDomain != QLatin1String(kCtCAccountMarker))
            return i;
    return -1;
}

// Like the lookup above, but the address must match too, so two hosts with one name on different
// addresses are told apart.
qsizetype NRendezvous::GetRowIndexNamed(const QString& name, const QString& addr) const {
    for (qsizetype i = 0; i < iNodes.size(); ++i)
        if (iNodes.at(i).iName == name && iNodes.at(i).iIPAddr == addr &&
            iNodes.at(i).iDomain != QLatin1String(kCtCAccountMarker))
            return i;
    return -1;
}

// Called by the search for each announcement. Announcements without addr or port are ignored. For
// the own kind, the port and the authorize flag come from the spec's parameters 2 and 3.
void NRendezvous::AddFoundHost(const QVariantMap& host, void*) {
    const QString name = host.value(QStringLiteral("name")).toString();
    const QString spec = host.value(QStringLiteral("spec")).toString();
    if (spec == kRemovedSpec) {
        if (const qsizetype index = GetRowIndexNamed(name); index >= 0) {
            iNodes.removeAt(index);
            Reload();
        }
        return;
    }
    if (!host.contains(QStringLiteral("addr")) || !host.contains(QStringLiteral("port")))
        return;
    const QString addr = host.value(QStringLiteral("addr")).toString();
    const bool own = iServiceType == QLatin1String(kRdvOwnServiceType);
    int port = host.value(QStringLiteral("port")).toInt();
    if (own) {
        port = GetRdvParam(spec, 2);
        // A computer whose server has stopped announces port 0: it goes from the list.
        if (port == 0) {
            if (const qsizetype index = GetRowIndexNamed(name, addr); index >= 0) {
                iNodes.removeAt(index);
                Reload();
            }
            return;
        }
    }
    // A host is enabled unless its address equals this computer's own.
    NRdvRow row(name, host.value(QStringLiteral("doma")).toString(), addr, port, IconForType(iServiceType),
                addr != iMyIPAddress);
    if (own)
        row.iAuthorize = GetRdvParam(spec, 3) != 0;
    // A row that ContainsRdvObject finds is replaced in place, so a repeated announcement updates
    // the row instead of adding a second one.
    if (const qsizetype index = ContainsRdvObject(iNodes, &row); index >= 0) {
        iNodes[index] = row;
    } else {
        iNodes.append(row);
        // The placeholder stays last.
        if (own && iNodes.size() >= 2)
            iNodes.swapItemsAt(iNodes.size() - 1, iNodes.size() - 2);
    }
    Reload();
}

void NRendezvous::DoubleClick(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= iNodes.size())
        return;
    const NRdvRow& row = iNodes.at(index.row());
    // The action follows the current kind; a double click on a printer does nothing.
    if (iKind == kFtp || iKind == kSftp)
        NMain::Shared()->OpenQuickConnectFor(row.iIPAddr);
    else if (iKind == kAfp)
        MountAFP(row);
    else if (iKind == kOwn)
        ConnectToComputer(row);
}

void NRendezvous::ConnectToComputer(const NRdvRow& row) {
    // The placeholder and this computer itself have no shared server to log in to.
    if (!row.IsServer() || row.iPort <= 0 || row.iIPAddr.isEmpty())
        return;
    CServerInfo server;
    // The computer's name titles the tab and the window.
    CFStringRef name = CFStringCreateWithQString(row.iName);
    server.name = CString(name);
    CFRelease(name);
    server.addr = QStringLiteral("%1:%2").arg(row.iIPAddr).arg(row.iPort).toUtf8().constData();
    // The marker makes a refused login ask for the user and password the sharing computer set.
    server.acc = kCtCAccountMarker;
    // A sharing computer always asks for TLS, so the login never travels in the clear.
    server.protocol = kServerProtocolFtpTls;
    NMain::Shared()->MakeConnection(&server, QString(), true, false);
}

void NRendezvous::MountAFP(const NRdvRow& row) {
    if (row.iIPAddr.isEmpty())
        return;
    const QUrl url(QStringLiteral("afp://") + row.iIPAddr);
    // A missing opener counts as a failure, as does a false result.
    if (iOpenUrl && iOpenUrl(url))
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, LoadLocalized(QStringLiteral("Bonjour")),
                                  LoadLocalized(QStringLiteral("RdvMountFailed")).arg(url.toString()),
                                  QMessageBox::Ok, iWindow);
    // The alert opens without blocking and deletes itself when dismissed; as a child of the
    // window, it also goes when the window goes.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("RdvMountFailedAlert"));
    ShowPlainText(alert);
    alert->open();
}

// Reload redraws every row; a current row that is not enabled then loses the selection.
void NRendezvous::RefreshVolumes() {
    Reload();
    if (iOutline == nullptr)
        return;
    const QModelIndex current = iOutline->currentIndex();
    if (current.isValid() && current.row() < iNodes.size() && !iNodes.at(current.row()).iEnabled)
        iOutline->clearSelection();
}

// Only the window's close is acted on, and the event is still passed on, so the close itself goes
// ahead.
bool NRendezvous::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iWindow && event->type() == QEvent::Close)
        WindowWillClose();
    return QObject::eventFilter(watched, event);
}

// The kind is saved before iServiceType is cleared. The main window is told before this object is
// scheduled for deletion, and the destructor then deletes the window.
void NRendezvous::WindowWillClose() {
    iBonjour.Stop();
    iVolumePoll.stop();
    UserDefaults::Standard().SetObject(kLastKindKey, iKind);
    iServiceType.clear();
    NMain::Shared()->RendezvousWillClose();
    deleteLater();
}
