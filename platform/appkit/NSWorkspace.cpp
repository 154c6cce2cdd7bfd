/*
 * Maps file-type codes and file paths to icons from the current style and the platform's icon
 * provider. It also reveals an item in the desktop's file manager over the D-Bus session bus, or
 * falls back to opening the folder.
 */
#include "platform/appkit/NSWorkspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStyle>

QIcon NSWorkspace::iconForFileType(uint32_t type) {
    QStyle::StandardPixmap which = QStyle::SP_FileIcon;
    // Each listed code picks a standard icon of the current style; any other code keeps the plain
    // file icon.
    switch (type) {
    case FourCC("stop"):
        which = QStyle::SP_MessageBoxCritical;
        break;
    case FourCC("note"):
        which = QStyle::SP_MessageBoxInformation;
        break;
    case FourCC("caut"):
        which = QStyle::SP_MessageBoxWarning;
        break;
    case FourCC("fldr"):
        which = QStyle::SP_DirIcon;
        break;
    case FourCC("trsh"):
    case FourCC("tdel"):
        which = QStyle::SP_TrashIcon;
        break;
    case FourCC("APPL"):
        which = QStyle::SP_DesktopIcon;
        break;
    // Servers on the network: file sharing, FTP, other transfer services, any network.
    case FourCC("afps"):
    case FourCC("srvr"):
    case FourCC("ftps"):
    case FourCC("atlk"):
    case FourCC("gnet"):
        which = QStyle::SP_DriveNetIcon;
        break;
    case FourCC("atzn"):
        which = QStyle::SP_ComputerIcon;
        break;
    default:
        break;
    }
    return QApplication::style()->standardIcon(which);
}

QIcon NSWorkspace::iconForFile(const QString& path) {
    // One provider is made on first use and shared by every later call.
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}

void NSWorkspace::selectFile(const QUrl& item, const QUrl& folder) {
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only when a session bus is connected and a file manager has registered the service.
    if (bus.isConnected() && bus.interface() != nullptr && bus.interface()->isServiceRegistered(service)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which is sent empty here.
        call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
        // Does not wait for a reply, so a failed call goes unseen and the folder fallback is not
        // used.
        bus.call(call, QDBus::NoBlock);
        return;
    }
    // Without the service the folder opens in its default handler, and the item is not selected
    // there.
    QDesktopServices::openUrl(folder);
}
