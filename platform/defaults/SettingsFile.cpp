#include "platform/defaults/SettingsFile.h"

#include "platform/defaults/PropertyList.h"
#include "platform/files/SetAside.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An advisory lock held for the life of the object. The lock lives on a file of its own: the settings
// file is replaced by a rename at every write, so a lock on it would guard a file nobody reads any more.
class SettingsFileLock {
public:
    explicit SettingsFileLock(const QString& target) {
        if (!MakePrivateFolder(QFileInfo(target).path()))
            return;
        const QByteArray native = QFile::encodeName(target + QStringLiteral(".lock"));
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~SettingsFileLock() {
        if (fd >= 0)
            ::close(fd);
    }
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

// Reads the file at target (no link). A damaged file is renamed aside only when mayMove, which the caller
// sets while it holds the file's lock: read without it, the damage may already be another instance's
// business, and the name may by now hold the good file that instance wrote. Unmoved, it answers Failed and
// *damaged is set.
SettingsFileRead ReadTarget(const QString& target, QVariantMap* map, QString* asidePath, bool mayMove,
                            bool* damaged) {
    map->clear();
    // Opened without waiting: a FIFO or a device put where the file belongs must neither stall the start
    // nor be replaced by the next write.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? SettingsFileRead::Missing : SettingsFileRead::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        qWarning().noquote() << QStringLiteral("Settings file %1 is no regular file; left alone").arg(target);
        return SettingsFileRead::Failed;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return SettingsFileRead::Failed;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return SettingsFileRead::Failed;
    file.close();
    if (bytes.isEmpty())
        return SettingsFileRead::Missing;
    QVariant root;
    if (ParsePropertyList(bytes, &root) && root.typeId() == QMetaType::QVariantMap) {
        *map = root.toMap();
        return SettingsFileRead::Read;
    }
    if (!mayMove) {
        *damaged = true;
        return SettingsFileRead::Failed;
    }
    const QString aside = FreeSetAsidePath(target);
    if (!QFile::rename(target, aside)) {
        qWarning().noquote()
            << QStringLiteral("Settings file %1 is damaged and cannot be set aside").arg(target);
        return SettingsFileRead::Failed;
    }
    qWarning().noquote() << QStringLiteral(
                                "Settings file %1 is damaged; set aside as %2, starting from defaults")
                                .arg(target, aside);
    if (asidePath)
        *asidePath = aside;
    return SettingsFileRead::SetAside;
}

} // namespace

SettingsFileRead ReadSettingsFile(const QString& path, QVariantMap* map, QString* asidePath) {
    map->clear();
    const QString target = PropertyListFileTarget(path);
    if (target.isEmpty())
        return SettingsFileRead::Failed;
    bool damaged = false;
    const SettingsFileRead read = ReadTarget(target, map, asidePath, false, &damaged);
    if (!damaged)
        return read;
    SettingsFileLock lock(target);
    if (!lock.held())
        return SettingsFileRead::Failed;
    return ReadTarget(target, map, asidePath, true, &damaged);
}

bool UpdateSettingsFile(const QString& path, const std::function<void(QVariantMap* map, bool found)>& change,
                        QVariantMap* written) {
    const QString target = PropertyListFileTarget(path);
    if (target.isEmpty())
        return false;
    SettingsFileLock lock(target);
    if (!lock.held())
        return false;
    QVariantMap map;
    bool damaged = false;
    const SettingsFileRead read = ReadTarget(target, &map, nullptr, true, &damaged);
    if (read == SettingsFileRead::Failed)
        return false;
    change(&map, read == SettingsFileRead::Read);
    if (!WritePropertyListFile(target, map))
        return false;
    if (written)
        *written = std::move(map);
    return true;
}
