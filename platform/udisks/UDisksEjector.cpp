/*
 * Ejects a volume through UDisks2 on the system bus with blocking calls. Eject finds the managed
 * object whose Filesystem interface lists the mount point, then reads its Block's Drive to learn
 * whether that drive is ejectable or removable. It then unmounts the file system and, for an
 * ejectable drive, ejects it. Property and CallWithOptions are the two D-Bus helpers, each waiting
 * at most kCallTimeoutMs, and Eject stops at the first call that fails.
 */
#include "platform/udisks/VolumeEjector.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QVariantMap>

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Unmounting a disk with unwritten data can take a while; a dead service must not hold the window longer.
constexpr int kCallTimeoutMs = 25000;

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// A mount point of the "aay" property, without its terminating NUL.
QByteArray MountPointText(QByteArray bytes) {
    // Mount points arrive as NUL-terminated byte arrays; without the chop, none would equal the
    // path.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

QVariant Property(const QString& path, const char* interface, const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, "Get");
    call << QString::fromLatin1(interface) << QString::fromLatin1(name);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    // An error reply, or one with no arguments, gives an invalid QVariant, which reads as false or
    // as an empty path below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get returns the value wrapped in a variant, which is unwrapped here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool CallWithOptions(const QString& path, const char* interface, const char* method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
    // The UDisks methods called here take a dictionary of options; an empty one is passed.
    call << QVariantMap();
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The object of the file system mounted at the path; empty when the service does not manage it.
QString FilesystemAt(const std::string& mountPoint) {
    // The map types must be registered before QDBusReply can demarshal the reply into them.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath,
                                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    const QDBusReply<ManagedObjects> reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return {};
    const QByteArray wanted = QByteArray::fromStdString(mountPoint);
    const ManagedObjects objects = reply.value();
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        // Only objects with a Filesystem interface have mount points to compare.
        if (!it.value().contains(kFilesystem))
            continue;
        const QString path = it.key().path();
        // One more call for each file system: the mount points are read afresh rather than taken
        // from the GetManagedObjects reply.
        const QVariant points = Property(path, kFilesystem, "MountPoints");
        QList<QByteArray> list;
        // The value may arrive still marshalled as a QDBusArgument or already as a list of byte
        // arrays; both end up in list.
        if (points.canConvert<QDBusArgument>())
            points.value<QDBusArgument>() >> list;
        else
            list = points.value<QList<QByteArray>>();
        for (const QByteArray& point : list)
            if (MountPointText(point) == wanted)
                return path;
    }
    return {};
}

class UDisksEjector : public VolumeEjector {
public:
    Result Eject(const std::string& mountPoint) override {
        const QString filesystem = FilesystemAt(mountPoint);
        if (filesystem.isEmpty())
            return Result::kNotEjectable;
        // An object path of "/" or an empty path has size at most 1, so the checks below treat
        // either as no drive.
        const QString drive = Property(filesystem, kBlock, "Drive").value<QDBusObjectPath>().path();
        const bool ejectable = drive.size() > 1 && Property(drive, kDrive, "Ejectable").toBool();
        const bool removable = drive.size() > 1 && Property(drive, kDrive, "Removable").toBool();
        // A fixed disk's file system is no volume the user hands back; it stays mounted.
        if (!ejectable && !removable)
            return Result::kNotEjectable;
        if (!CallWithOptions(filesystem, kFilesystem, "Unmount"))
            return Result::kFailed;
        // A drive that is removable but not ejectable is only unmounted, and that still counts as
        // ejected.
        if (ejectable && !CallWithOptions(drive, kDrive, "Eject"))
            return Result::kFailed;
        return Result::kEjected;
    }
};

} // namespace

std::unique_ptr<VolumeEjector> NewUDisksEjector() {
    return std::make_unique<UDisksEjector>();
}
