#include "app/upgrade/UpgradeInstall.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A name inside the tree: relative, no "..", not empty once "." parts are gone.
bool InsideName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    bool any = false;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
        if (part != QLatin1String("."))
            any = true;
    }
    return any;
}

// A link's target, read from the folder of the link, stays in the tree.
bool TargetInside(const QString& linkName, const QString& target) {
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts = linkName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeLast();
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts << part;
        }
    }
    return true;
}

// Where a link in the unpacked tree leads once the links on its way are followed: a chain of links, each
// inside by its own text, can still lead out ("d/a" -> "..", "d/b" -> "a/.."). The part of the way that does
// not exist has no links in it and is followed by its text.
bool LeadsInside(const QString& folder, const QString& link) {
    char target[4096];
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1);
    if (size <= 0)
        return false;
    const QString way =
        QFileInfo(link).path() + QLatin1Char('/') + QFile::decodeName(QByteArray(target, size));
    const QStringList parts = way.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype known = parts.size(); known >= 0; --known) {
        const QString prefix = QLatin1Char('/') + parts.mid(0, known).join(QLatin1Char('/'));
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(prefix).constData(), resolved) == nullptr)
            continue;
        const QString end = QDir::cleanPath(QFile::decodeName(resolved) + QLatin1Char('/') +
                                            parts.mid(known).join(QLatin1Char('/')));
        return end == folder || end.startsWith(folder + QLatin1Char('/'));
    }
    return false;
}

// Opens every folder of a tree to its owner, so that a folder the tree made read-only does not keep its
// entries when the tree is removed.
void OpenFolders(const QString& path) {
    ::chmod(QFile::encodeName(path).constData(), 0700);
    const QDir folder(path);
    for (const QString& name :
         folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        OpenFolders(folder.filePath(name));
}

bool RemoveTree(const QString& path) {
    OpenFolders(path);
    return QDir(path).removeRecursively();
}

// One installation at a time beside an install folder: a lock on its parent folder itself, so that no
// lock file is ever left behind.
class ParentLock {
public:
    explicit ParentLock(const QString& parent)
        : fd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ParentLock() {
        if (fd >= 0)
            ::close(fd);
    }
    ParentLock(const ParentLock&) = delete;
    ParentLock& operator=(const ParentLock&) = delete;
    bool Take() { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd;
};

// What an installation that never ended (a crash, a power cut) left beside the install folder: its
// staging folder or the old tree waiting to be removed. Only while the parent is locked: then no other
// installation is using them.
void RemoveLeftovers(const QString& parent) {
    const QDir folder(parent);
    const QStringList names =
        folder.entryList({QStringLiteral(".kestrow-new-??????"), QStringLiteral(".kestrow-old-??????")},
                         QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names)
        RemoveTree(folder.filePath(name));
}

QString MakeTempFolder(const QString& parent, const char* stem) {
    QByteArray pattern = QFile::encodeName(parent) + '/' + stem + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    ::chmod(pattern.constData(), 0700);
    return QFile::decodeName(pattern);
}

// The install folder is replaced whole, so it must hold nothing but Kestrow: a shared prefix (~/.local,
// /usr/local) or a build folder would lose every other file in it. Anything the new tree does not bring back
// is refused, except what lies in Kestrow's own folders, which a new version may leave out.
QString ForeignEntry(const QString& oldRoot, const QString& newRoot, const QString& relative = {}) {
    const QDir folder(relative.isEmpty() ? oldRoot : oldRoot + QLatin1Char('/') + relative);
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString name = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        if (name == QLatin1String("libexec/kestrow") || name == QLatin1String("share/kestrow"))
            continue;
        const QFileInfo counterpart(newRoot + QLatin1Char('/') + name);
        const bool folderHere = entry.isDir() && !entry.isSymLink();
        if (!counterpart.exists() && !counterpart.isSymLink())
            return name;
        if (folderHere != (counterpart.isDir() && !counterpart.isSymLink()))
            return name;
        if (folderHere)
            if (QString inner = ForeignEntry(oldRoot, newRoot, name); !inner.isEmpty())
                return inner;
    }
    return {};
}

InstallResult Fail(const QString& why) {
    InstallResult result;
    result.why = why;
    return result;
}

bool VerifyBytes(const QByteArray& bytes, const QString& sigPath, const QByteArray& publicKeyPem) {
    if (publicKeyPem.isEmpty())
        return false;
    QFile sig(sigPath);
    if (!sig.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = sig.read(1024);
    if (signature.size() != 64)
        return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                            size_t(bytes.size())) == 1;
}

bool Unpack(const std::function<int(archive*)>& open, const QString& into, QString* why) {
    const QString folder = QFileInfo(into).canonicalFilePath();
    auto fail = [why](const QString& text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_zip(in.get());
    if (open(in.get()) != ARCHIVE_OK)
        return fail(QString::fromUtf8(archive_error_string(in.get())));
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    // The names were checked above and are written below the folder by its absolute path; libarchive still
    // refuses ".." and writing through a link the archive made.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return fail(QString::fromUtf8(archive_error_string(in.get())));
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        if (!InsideName(name))
            return fail(QStringLiteral("name outside the tree: ") + name);
        const mode_t type = archive_entry_filetype(entry);
        if (const char* hard = archive_entry_hardlink(entry)) {
            if (!InsideName(QString::fromUtf8(hard)))
                return fail(QStringLiteral("link outside the tree: ") + name);
            archive_entry_set_hardlink(entry, QFile::encodeName(folder + QLatin1Char('/') +
                                                                QString::fromUtf8(hard)).constData());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !TargetInside(name, QString::fromUtf8(target)))
                return fail(QStringLiteral("link outside the tree: ") + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(QStringLiteral("not a file or folder: ") + name);
        }
        archive_entry_set_pathname(entry, QFile::encodeName(folder + QLatin1Char('/') + name).constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(QString::fromUtf8(archive_error_string(out.get())));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int d = archive_read_data_block(in.get(), &block, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d != ARCHIVE_OK)
                return fail(QString::fromUtf8(archive_error_string(in.get())));
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                return fail(QString::fromUtf8(archive_error_string(out.get())));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(QString::fromUtf8(archive_error_string(out.get())));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(QString::fromUtf8(archive_error_string(out.get())));
    QDirIterator links(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (links.hasNext()) {
        const QString path = links.next();
        if (QFileInfo(path).isSymLink() && !LeadsInside(folder, path))
            return fail(QStringLiteral("link outside the tree: ") + QDir(folder).relativeFilePath(path));
    }
    return true;
}

} // namespace

bool VerifySignature(const QString& path, const QString& sigPath, const QByteArray& publicKeyPem) {
    QFile data(path);
    // Ed25519 signs the message whole, in one call: the archive is read into memory.
    return data.open(QIODevice::ReadOnly) && VerifyBytes(data.readAll(), sigPath, publicKeyPem);
}

bool UnpackArchive(const QString& archivePath, const QString& into, QString* why) {
    return Unpack(
        [&archivePath](archive* in) {
            return archive_read_open_filename(in, QFile::encodeName(archivePath).constData(), 65536);
        },
        into, why);
}

QString LevelDigits(const QString& version) {
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.size() > 3)
        return {};
    QString digits;
    for (const QString& part : parts) {
        if (part.size() != 1 || !part.at(0).isDigit())
            return {};
        digits += part;
    }
    if (parts.size() == 2)
        digits += QLatin1Char('0');
    return digits;
}

QString RunningInstallRoot() {
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(QFileInfo(program).path() + QStringLiteral("/..")).canonicalFilePath();
}

InstallResult InstallArchive(const QString& archivePath, const QString& root, const QString& level,
                             const QByteArray& publicKeyPem, const std::function<bool()>& duringSwap) {
    const QString parent = QFileInfo(root).absolutePath();
    if (root.isEmpty() || ::access(QFile::encodeName(root).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(parent).constData(), W_OK) != 0) {
        InstallResult result = Fail(QStringLiteral("install folder not writable"));
        result.notWritable = true;
        return result;
    }
    ParentLock lock(parent);
    if (!lock.Take())
        return Fail(QStringLiteral("another installation is running"));
    // The install folder exists here (it is writable): a tree left aside by a swap that could not be undone
    // is never removed while the install folder is missing.
    RemoveLeftovers(parent);
    // The archive is read once: the bytes unpacked are the bytes whose signature was checked, whatever
    // happens to the file in between.
    QFile file(archivePath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    if (!VerifyBytes(bytes, archivePath + QStringLiteral(".sig"), publicKeyPem))
        return Fail(QStringLiteral("signature does not verify"));
    const QString stage = MakeTempFolder(parent, ".kestrow-new-");
    if (stage.isEmpty())
        return Fail(QStringLiteral("no staging folder"));
    QString why;
    const bool unpacked = Unpack(
        [&bytes](archive* in) {
            return archive_read_open_memory(in, bytes.constData(), size_t(bytes.size()));
        },
        stage, &why);
    if (!unpacked) {
        RemoveTree(stage);
        return Fail(why);
    }
    // The new program must run and be the version that was offered before it replaces anything.
    QProcess probe;
    probe.start(stage + QStringLiteral("/bin/kestrow"), {QStringLiteral("--version")});
    const bool ran = probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
                     probe.exitCode() == 0;
    if (!ran)
        probe.kill();
    const QStringList words = QString::fromUtf8(probe.readAllStandardOutput()).split(
        QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (!ran || words.isEmpty() || LevelDigits(words.last()) != level.left(3)) {
        RemoveTree(stage);
        return Fail(QStringLiteral("the new program is not the offered version"));
    }
    if (const QString foreign = ForeignEntry(root, stage); !foreign.isEmpty()) {
        RemoveTree(stage);
        return Fail(QStringLiteral("the install folder holds more than Kestrow: ") + foreign);
    }
    // The installed tree is as open as the one it replaces, not the staging folder's 0700.
    struct stat rootStat {};
    if (::stat(QFile::encodeName(root).constData(), &rootStat) == 0)
        ::chmod(QFile::encodeName(stage).constData(), rootStat.st_mode & 07777);
    const QByteArray rootName = QFile::encodeName(root), stageName = QFile::encodeName(stage);
    const QString notSwapped = QStringLiteral("the new tree could not take the install folder's place");
    // Where the old tree waits to be removed once the new one holds the install folder's name.
    QString aside;
    // One exchange of the two names: at no moment, not even if this process dies, is the install folder
    // missing. The old tree then waits under the staging name.
    if (::renameat2(AT_FDCWD, stageName.constData(), AT_FDCWD, rootName.constData(), RENAME_EXCHANGE) == 0) {
        if (duringSwap && !duringSwap()) {
            // When the exchange cannot be undone the staging name holds the old tree: it is kept, and the
            // new tree, already verified, keeps the install folder.
            if (::renameat2(AT_FDCWD, stageName.constData(), AT_FDCWD, rootName.constData(), RENAME_EXCHANGE) != 0)
                return Fail(notSwapped + QStringLiteral("; the old tree is kept at ") + stage);
            RemoveTree(stage);
            return Fail(notSwapped);
        }
        aside = stage;
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        RemoveTree(stage);
        return Fail(notSwapped);
    } else {
        // A file system without the exchange: two renames, the old tree back in place when the second
        // fails. rename() replaces an empty folder: the old tree goes to a private name of its own.
        aside = MakeTempFolder(parent, ".kestrow-old-");
        const QByteArray asideName = QFile::encodeName(aside);
        if (aside.isEmpty() || ::rename(rootName.constData(), asideName.constData()) != 0) {
            if (!aside.isEmpty())
                ::rmdir(asideName.constData());
            RemoveTree(stage);
            return Fail(QStringLiteral("the install folder could not be moved aside"));
        }
        if ((duringSwap && !duringSwap()) || ::rename(stageName.constData(), rootName.constData()) != 0) {
            // Neither tree is removed while the old one cannot come back: the user is told where it is.
            if (::rename(asideName.constData(), rootName.constData()) != 0)
                return Fail(notSwapped + QStringLiteral("; the old tree is kept at ") + aside);
            RemoveTree(stage);
            return Fail(notSwapped);
        }
    }
    RemoveTree(aside);
    InstallResult result;
    result.ok = true;
    result.newProgram = root + QStringLiteral("/bin/kestrow");
    return result;
}

} // namespace upgrade
