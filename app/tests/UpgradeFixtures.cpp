/*
 * Builds fixtures for upgrade tests: an Ed25519 key pair as PEM text, a detached raw signature
 * beside a file, a gzip-compressed pax tar built from a list of Entry values, the same list laid
 * out as a real folder, and a sorted text listing of a folder for comparing trees. The functions
 * share only the Entry list and the PEM text: an archive from MakeTar can be signed by Sign with
 * the private PEM from MakeKeyPair. Each function reports failure through its return value rather
 * than throwing.
 */
#include "app/tests/UpgradeFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace upgradetest {

// When key generation fails both PEM fields stay empty.
KeyPair MakeKeyPair() {
    KeyPair pair;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr)
        return pair;
    BIO* pub = BIO_new(BIO_s_mem());
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into QByteArray
    // before BIO_free releases it.
    long size = BIO_get_mem_data(pub, &data);
    pair.publicPem = QByteArray(data, size);
    size = BIO_get_mem_data(priv, &data);
    pair.privatePem = QByteArray(data, size);
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return pair;
}

bool Sign(const QString& path, const QByteArray& privatePem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    BIO* bio = BIO_new_mem_buf(privatePem.constData(), int(privatePem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes; EVP_DigestSign signs the whole message in one call with no
    // separate digest, and sets length to the size written.
    unsigned char signature[64];
    size_t length = sizeof signature;
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   size_t(bytes.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    // The .sig file holds the raw signature bytes and is not opened at all when signing failed.
    QFile sig(path + QStringLiteral(".sig"));
    return ok && sig.open(QIODevice::WriteOnly) &&
           sig.write(reinterpret_cast<const char*>(signature), qint64(length)) == qint64(length);
}

bool MakeTar(const QString& path, const std::vector<Entry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    if (archive_write_open_filename(out, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(out);
        return false;
    }
    bool ok = true;
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        archive_entry_set_perm(entry, e.mode);
        // A Hardlink is stored as a regular-file header whose data field names the link target and
        // which carries no size; a Symlink takes its target from data as well.
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.data.size());
            break;
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            break;
        case Entry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.constData());
            break;
        }
        ok = ok && archive_write_header(out, entry) == ARCHIVE_OK;
        // Only File entries carry content, and empty ones skip the write call.
        if (e.kind == Entry::File && !e.data.isEmpty())
            ok = ok && archive_write_data(out, e.data.constData(), size_t(e.data.size())) == e.data.size();
        archive_entry_free(entry);
    }
    // archive_write_close is evaluated first so it always runs, flushing the gzip stream even
    // after an earlier failure.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

std::vector<Entry> InstallTree(const QString& version, const QByteArray& script) {
    // For version "2.0" the script prints the program name and "2.0" and exits 0 when its first
    // argument is --version, otherwise it runs the given script text; the libexec file holds
    // "quillet 2.0".
    const QByteArray program = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"Kestrow " + version.toUtf8() +
                               "\"; exit 0; fi\n" + script;
    return {{Entry::Folder, QStringLiteral("bin"), {}, 0755},
            {Entry::File, QStringLiteral("bin/kestrow"), program, 0755},
            {Entry::Folder, QStringLiteral("libexec"), {}, 0755},
            {Entry::Folder, QStringLiteral("libexec/kestrow"), {}, 0755},
            {Entry::File, QStringLiteral("libexec/kestrow/quillet"), "quillet " + version.toUtf8(), 0755},
            {Entry::Folder, QStringLiteral("share"), {}, 0755},
            {Entry::Symlink, QStringLiteral("share/kestrow-program"), "../bin/kestrow", 0777}};
}

// Entries are handled in list order and parents are not created for files, so a folder must come
// before its contents; Hardlink entries fall through to the else branch and become regular files
// whose content is the target name. It returns false at the first failure, leaving a partial tree.
bool MakeTree(const QString& root, const std::vector<Entry>& entries) {
    QDir().mkpath(root);
    for (const Entry& e : entries) {
        const QString path = QDir(root).filePath(e.name);
        if (e.kind == Entry::Folder) {
            if (!QDir().mkpath(path))
                return false;
        } else if (e.kind == Entry::Symlink) {
            if (!QFile::link(QString::fromUtf8(e.data), path))
                return false;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(e.data) != e.data.size())
                return false;
            file.close();
            file.setPermissions(QFileDevice::Permissions(0x7755));
        }
    }
    return true;
}

QString TreeListing(const QString& root) {
    QStringList lines;
    // Hidden entries are included; symlinks are listed, not descended into.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = QDir(root).relativeFilePath(path);
        // isSymLink is tested before isFile because isFile follows the link; symLinkTarget gives
        // the resolved absolute path.
        if (info.isSymLink())
            line += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // A file holding "ab" gives the line "name: 6162", so any byte difference shows up in
            // a comparison.
            line += QStringLiteral(": ") + QString::fromUtf8(file.readAll().toHex());
        }
        lines << line;
    }
    // Sorting makes the listing independent of the directory iteration order.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

} // namespace upgradetest
