/*
 * Turns an Internet Location file into its address. ReadInternetLocationURL picks a reader by the
 * file's suffix: desktop entry or property list. When that yields nothing and the file exists, it
 * reads the AppleDouble sidecar beside the file, takes its resource fork with
 * AppleDoubleResourceFork and looks up the URL resource with FindURLResource. Every file read goes
 * through ReadSmallFile, so no file over the size cap is loaded. Every header field goes through
 * ReadBigEndian, which refuses any range that leaves the buffer, so a truncated sidecar ends in
 * false.
 */
#include "app/InternetLocation.h"

#include "platform/defaults/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// Location files are a few hundred bytes; anything far larger is not one, and is not read whole.
constexpr qint64 kMaxLocationFileSize = 1 << 20;

constexpr quint32 kAppleDoubleMagic = 0x00051607;
constexpr quint32 kAppleDoubleResourceFork = 2;
constexpr int kAppleDoubleHeaderSize = 26;
constexpr int kAppleDoubleEntrySize = 12;
constexpr int kResourceMapTypeListOffset = 24;
constexpr int kURLResourceId = 256;

// False for anything but a regular file and for files over kMaxLocationFileSize (1 << 20, that is
// 1,048,576 bytes); `bytes` is only changed on success.
bool ReadSmallFile(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxLocationFileSize)
        return false;
    *bytes = file.readAll();
    return true;
}

// Reads `size` bytes (at most 4, since the result is a quint32) at `offset` as a big-endian
// number: bytes 01 02 with size 2 give 0x0102, which is 258. Negative or out-of-range offsets,
// such as those taken from corrupt fields, return false and leave `value` unchanged.
bool ReadBigEndian(const QByteArray& bytes, qint64 offset, int size, quint32* value) {
    if (offset < 0 || offset + size > bytes.size())
        return false;
    quint32 result = 0;
    for (int i = 0; i < size; ++i)
        result = (result << 8) | quint8(bytes[int(offset) + i]);
    *value = result;
    return true;
}

QString DesktopEntryValue(const QByteArray& value) {
    QString text;
    const QString raw = QString::fromUtf8(value);
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
            text += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        text += next == QLatin1Char('s')   ? QStringLiteral(" ")
                : next == QLatin1Char('n') ? QStringLiteral("\n")
                : next == QLatin1Char('t') ? QStringLiteral("\t")
                : next == QLatin1Char('r') ? QStringLiteral("\r")
                                           : QString(next);
    }
    return text;
}

// The URL of a desktop entry whose type is Link; keys of other groups do not count.
bool DesktopLinkURL(const QByteArray& bytes, QByteArray* url) {
    // Any other [group] line switches inEntry off. When Type or URL appears more than once, the
    // last one wins.
    bool inEntry = false;
    bool link = false;
    QByteArray found;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inEntry || line.startsWith('#') || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Type")
            link = value == "Link";
        else if (key == "URL")
            found = DesktopEntryValue(value).toUtf8();
    }
    if (!link || found.isEmpty())
        return false;
    *url = found;
    return true;
}

bool PropertyListURL(const QByteArray& bytes, QByteArray* url) {
    QVariant root;
    if (!ParsePropertyList(bytes, &root) || root.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant value = root.toMap().value(QStringLiteral("URL"));
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return false;
    *url = value.toString().toUtf8();
    return true;
}

QString SidecarPath(const QString& path) {
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/._") + info.fileName();
}

} // namespace

// Reads a 4-byte magic number at 0 and a 2-byte entry count at 24; entry i's 12-byte descriptor
// (id, offset, length) starts at 26 + 12 * i. The first resource-fork entry is used, and if it
// runs past the buffer the call fails without trying later entries.
bool AppleDoubleResourceFork(const QByteArray& sidecar, QByteArray* fork) {
    quint32 magic = 0, count = 0;
    if (!ReadBigEndian(sidecar, 0, 4, &magic) || magic != kAppleDoubleMagic ||
        !ReadBigEndian(sidecar, 24, 2, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        const qint64 entry = kAppleDoubleHeaderSize + qint64(i) * kAppleDoubleEntrySize;
        quint32 id = 0, offset = 0, length = 0;
        if (!ReadBigEndian(sidecar, entry, 4, &id) || !ReadBigEndian(sidecar, entry + 4, 4, &offset) ||
            !ReadBigEndian(sidecar, entry + 8, 4, &length))
            return false;
        if (id != kAppleDoubleResourceFork)
            continue;
        if (qint64(offset) + length > sidecar.size())
            return false;
        *fork = sidecar.mid(int(offset), int(length));
        return true;
    }
    return false;
}

// The fork keeps its data-area offset at 0 and its map offset at 4. Its type list, located 24
// bytes into the map and relative to it, holds a 2-byte count and then 8-byte entries: code,
// reference count and reference-list offset. Both loops run count + 1 times, so each stored count
// is read as one less than its entries.
bool FindURLResource(const QByteArray& fork, QByteArray* url) {
    quint32 dataOffset = 0, mapOffset = 0, typeListOffset = 0, typeCount = 0;
    if (!ReadBigEndian(fork, 0, 4, &dataOffset) || !ReadBigEndian(fork, 4, 4, &mapOffset) ||
        !ReadBigEndian(fork, qint64(mapOffset) + kResourceMapTypeListOffset, 2, &typeListOffset) ||
        !ReadBigEndian(fork, qint64(mapOffset) + typeListOffset, 2, &typeCount))
        return false;
    const qint64 typeList = qint64(mapOffset) + typeListOffset;
    for (quint32 t = 0; t <= typeCount && t < 0xFFFF; ++t) {
        const qint64 type = typeList + 2 + qint64(t) * 8;
        quint32 code = 0, refCount = 0, refOffset = 0;
        if (!ReadBigEndian(fork, type, 4, &code) || !ReadBigEndian(fork, type + 4, 2, &refCount) ||
            !ReadBigEndian(fork, type + 6, 2, &refOffset))
            return false;
        if (code != 0x75726C20) // 'url '
            continue;
        // Each 12-byte reference has a 2-byte id and, at byte 5, a 3-byte offset into the data
        // area, where the data is a 4-byte length and then the text; dataOffset 256 and dataAt 16
        // put the length at 272 and the text at 276.
        for (quint32 r = 0; r <= refCount; ++r) {
            const qint64 ref = typeList + refOffset + qint64(r) * 12;
            quint32 id = 0, dataAt = 0, length = 0;
            if (!ReadBigEndian(fork, ref, 2, &id) || !ReadBigEndian(fork, ref + 5, 3, &dataAt))
                return false;
            if (id != kURLResourceId)
                continue;
            const qint64 data = qint64(dataOffset) + dataAt;
            if (!ReadBigEndian(fork, data, 4, &length) || data + 4 + length > fork.size())
                return false;
            *url = fork.mid(int(data + 4), int(length));
            return true;
        }
    }
    return false;
}

bool ReadInternetLocationURL(const QString& path, QByteArray* url) {
    QByteArray bytes, found;
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool read = false;
    if (suffix == QLatin1String("desktop")) {
        read = ReadSmallFile(path, &bytes) && DesktopLinkURL(bytes, &found);
    } else if (suffix == QLatin1String("webloc") || suffix == QLatin1String("inetloc")) {
        read = ReadSmallFile(path, &bytes) && PropertyListURL(bytes, &found);
    }
    QByteArray fork;
    // A file whose reader found nothing, or with any other suffix, falls back to its sidecar.
    if (!read && QFileInfo::exists(path))
        read = ReadSmallFile(SidecarPath(path), &bytes) && AppleDoubleResourceFork(bytes, &fork) &&
               FindURLResource(fork, &found);
    // The resource was a zero-filled buffer of 1000 bytes: its text ends at the first zero byte.
    const int zero = found.indexOf('\0');
    if (zero >= 0)
        found.truncate(zero);
    if (!read || found.isEmpty())
        return false;
    *url = found.left(kInternetLocationMaxURL);
    return true;
}
