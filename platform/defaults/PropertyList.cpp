/*
 * Converts between property-list bytes (XML or binary, parsed and written through libplist) and Qt
 * values, and writes such files to disk. FromNode and ToNode walk a libplist tree by recursion in
 * each direction. ParsePropertyList first runs a depth and size check on the raw bytes
 * (IsBoundedXmlPropertyList or IsBoundedBinaryPropertyList), so the recursive parse and conversion
 * only ever see a bounded tree. WritePropertyListFile serializes first, resolves a symbolic link
 * chain to its last file, makes any missing folder with mode 0700, then replaces the file through
 * a temporary file and a rename.
 */
#include "platform/defaults/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

// Recursive, one level per container; ParsePropertyList bounds the depth before any tree reaches
// here. Node types with no case below become an invalid QVariant.
QVariant FromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    // An unsigned value above the qint64 range wraps to a negative number in this cast.
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        // Keys and strings share one conversion; each getter hands back a copy that this code
        // frees, and a null copy reads as an empty string.
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        free(s);
        return QVariant(text);
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        QByteArray bytes(d ? d : "", static_cast<qsizetype>(d ? len : 0));
        free(d);
        return QVariant(bytes);
    }
    // Seconds plus the 2001 offset give Unix seconds: sec 0 and usec 250000 become 978307200250
    // ms, which is 2001-01-01 00:00:00.250 UTC.
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return QVariant(
            QDateTime::fromMSecsSinceEpoch((sec + kPlistEpochOffset) * 1000 + usec / 1000, Qt::UTC));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list.append(FromNode(plist_array_get_item(node, i)));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            // The iterator signals the end with a null value; the key returned alongside it is
            // still freed.
            plist_dict_next_item(node, it, &key, &val);
            if (val == nullptr) {
                free(key);
                break;
            }
            map.insert(QString::fromUtf8(key ? key : ""), FromNode(val));
            free(key);
        }
        free(it);
        return QVariant(map);
    }
    default:
        return QVariant();
    }
}

// Recursive like FromNode; a type with no case of its own is stored as its string form.
plist_t ToNode(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Every narrower integer is widened to qint64 and stored as plist_new_uint, reinterpreting
        // the 64 bits as unsigned.
        return plist_new_uint(static_cast<uint64_t>(v.toLongLong()));
    case QMetaType::ULongLong:
        return plist_new_uint(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        // Rounds the seconds toward minus infinity so the microseconds are never negative: ms =
        // -1500 gives sec = -((1500 + 999) / 1000) = -2 and usec = (-1500 + 2000) * 1000 = 500000.
        const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((ms - sec * 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t arr = plist_new_array();
        for (const QVariant& item : v.toList())
            plist_array_append_item(arr, ToNode(item));
        return arr;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), ToNode(it.value()));
        return dict;
    }
    default:
        return plist_new_string(v.toString().toUtf8().constData());
    }
}

} // namespace

// Recursion stops at a folder that exists, or where a folder's parent path equals itself (as "/"
// does). EEXIST counts as success, so a folder that another process makes at the same moment does
// no harm.
bool MakePrivateFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !MakePrivateFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

namespace {

// Reads `size` bytes most significant first; the binary format stores every offset, count and
// reference this way.
quint64 BigEndian(const unsigned char* bytes, int size) {
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The tree the parser makes of an XML list is converted and freed by recursion: its arrays and dictionaries
// are counted from their tags before parsing (a tag spelled inside a comment counts
// too, which only refuses a list no program writes).
bool IsBoundedXmlPropertyList(const QByteArray& bytes, int maxDepth) {
    const char* const text = bytes.constData();
    const qsizetype size = bytes.size();
    const auto startsTag = [&](qsizetype at, const char* name) {
        const qsizetype length = qsizetype(std::strlen(name));
        // `size - at <= length` makes sure one byte follows the name before it is read. A
        // following delimiter makes "<array>" match but not "<arrayx>".
        if (size - at <= length || std::strncmp(text + at, name, size_t(length)) != 0)
            return false;
        const char after = text[at + length];
        return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' ||
               after == '\r';
    };
    int depth = 0;
    for (qsizetype at = bytes.indexOf('<'); at >= 0; at = bytes.indexOf('<', at + 1)) {
        const bool closing = at + 1 < size && text[at + 1] == '/';
        const qsizetype name = at + (closing ? 2 : 1);
        if (!startsTag(name, "array") && !startsTag(name, "dict"))
            continue;
        if (closing) {
            --depth;
            continue;
        }
        const qsizetype end = bytes.indexOf('>', name);
        // A self-closing "<array/>" or "<dict/>" opens no level. When no '>' follows, indexOf
        // gives -1 and the tag still counts as opening.
        if (end > 0 && text[end - 1] == '/')
            continue;
        if (++depth > maxDepth)
            return false;
    }
    return true;
}

} // namespace

bool IsBoundedBinaryPropertyList(const QByteArray& body, int maxDepth, quint64 maxExpanded) {
    const auto* b = reinterpret_cast<const unsigned char*>(body.constData());
    const quint64 size = quint64(body.size());
    if (size < 8 + 32 || !body.startsWith("bplist00"))
        return false;
    // The last 32 bytes form the trailer: byte 6 is the width of each offset, byte 7 the width of
    // each object reference, then three 8-byte numbers give the object count, the top object and
    // where the offset table starts.
    const unsigned char* trailer = b + size - 32;
    const int offsetSize = trailer[6], refSize = trailer[7];
    const quint64 count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8),
                  table = BigEndian(trailer + 24, 8);
    // Checks, before anything is read through them, that the offset table lies between the 8-byte
    // header and the trailer, that `count` offsets fit in it, and that the top object is one of
    // them.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table < 8 || table > size - 32 ||
        count == 0 || count > (size - 32 - table) / quint64(offsetSize) || top >= count)
        return false;
    // The objects a container refers to; false for a container that does not fit in the body.
    const auto children = [&](quint64 object, std::vector<quint64>* out) {
        out->clear();
        const quint64 at = BigEndian(b + table + object * quint64(offsetSize), offsetSize);
        if (at < 8 || at >= table)
            return false;
        // The high nibble of the marker byte is the object kind; only 0xA (array), 0xC (set) and
        // 0xD (dictionary) hold references, and any other kind is a leaf with no children.
        const int kind = b[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        quint64 items = b[at] & 0xF, refs = at + 1;
        // A low nibble of 0xF means the count follows as an integer object, whose marker 0x1n
        // gives a width of 2^n bytes (1, 2, 4 or 8).
        if (items == 0xF) {
            if (refs >= table || (b[refs] >> 4) != 0x1 || (b[refs] & 0xF) > 3)
                return false;
            const int width = 1 << (b[refs] & 0xF);
            if (refs + 1 + quint64(width) > table)
                return false;
            items = BigEndian(b + refs + 1, width);
            refs += 1 + quint64(width);
        }
        // A dictionary lists all its key references and then all its value references, so it holds
        // twice its entry count.
        if (kind == 0xD)
            items *= 2;
        // Because `items` is first held to at most `table`, the product with refSize (at most 8)
        // cannot overflow before it is compared.
        if (items > table || refs + items * quint64(refSize) > table)
            return false;
        for (quint64 i = 0; i < items; ++i) {
            const quint64 ref = BigEndian(b + refs + i * quint64(refSize), refSize);
            if (ref >= count)
                return false;
            out->push_back(ref);
        }
        return true;
    };
    // Depth first without recursion, each object's expanded count worked out once.
    std::vector<quint64> expanded(count, 0);
    // One container being walked: `total` starts at 1 for the object itself and gains each child's
    // expanded count once that child is done.
    struct Frame {
        quint64 object;
        std::vector<quint64> children;
        size_t next = 0;
        quint64 total = 1;
    };
    std::vector<Frame> stack;
    stack.push_back({top, {}});
    if (!children(top, &stack.back().children))
        return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const quint64 child = frame.children[frame.next++];
            // A nonzero entry marks a finished object. An object still on the stack reads as 0 and
            // is pushed again, so a cycle keeps deepening until it reaches maxDepth.
            if (expanded[child] != 0) {
                frame.total += expanded[child];
            } else {
                // A cycle, too, ends here.
                if (stack.size() >= size_t(maxDepth))
                    return false;
                Frame deeper{child, {}};
                if (!children(child, &deeper.children))
                    return false;
                stack.push_back(std::move(deeper));
                continue;
            }
        } else {
            const quint64 done = frame.total;
            // Example: a leaf ends at 1; B holding three leaves ends at 4; an array A that refers
            // to B twice ends at 1 + 4 + 4 = 9.
            expanded[frame.object] = done;
            stack.pop_back();
            if (!stack.empty())
                stack.back().total += done;
        }
        if (!stack.empty() && stack.back().total > maxExpanded)
            return false;
    }
    return expanded[top] <= maxExpanded;
}

// Empty input fails without reaching the parser. A null `value` only tests whether the bytes
// parse.
bool ParsePropertyList(const QByteArray& bytes, QVariant* value) {
    if (bytes.isEmpty())
        return false;
    // A file in binary form comes from anywhere (a link file downloaded with a page): nesting deeper than any
    // settings or link file has, or one list referred to over and over, is refused before the parser follows
    // it.
    constexpr int kMaxDepth = 256;
    // The binary header picks the binary check; any other input gets the XML tag count. Up to 2^24
    // (16777216) expanded objects are allowed.
    if (bytes.startsWith("bplist00") ? !IsBoundedBinaryPropertyList(bytes, kMaxDepth, quint64(1) << 24)
                                     : !IsBoundedXmlPropertyList(bytes, kMaxDepth))
        return false;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr)
        return false;
    if (value)
        *value = FromNode(root);
    plist_free(root);
    return true;
}

bool ReadPropertyListFile(const QString& path, QVariant* value) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return ParsePropertyList(f.readAll(), value);
}

QByteArray SerializePropertyList(const QVariant& value, PropertyListFormat format) {
    plist_t root = ToNode(value);
    char* out = nullptr;
    uint32_t len = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(root, &out, &len);
    else
        plist_to_xml(root, &out, &len);
    QByteArray bytes(out ? out : "", static_cast<qsizetype>(out ? len : 0));
    if (format == PropertyListFormat::Binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    plist_free(root);
    return bytes;
}

// Follows one link per pass, resolving a relative target against the folder of the link that holds
// it. A path that is missing or is no link ends the chain, so the end of a chain need not exist
// yet.
QString PropertyListFileTarget(const QString& path) {
    // As many links as the kernel follows in one path; a longer chain is a loop.
    constexpr int kMaxLinks = 40;
    QString target = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        const QByteArray native = QFile::encodeName(target);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size())
            return QString();
        const QString next = QFile::decodeName(QByteArray(buffer.data(), n));
        target = QDir::isAbsolutePath(next) ? next : QFileInfo(target).path() + QLatin1Char('/') + next;
    }
    return QString();
}

bool WritePropertyListFile(const QString& linkOrPath, const QVariant& value, PropertyListFormat format,
                           int fileMode) {
    const QByteArray bytes = SerializePropertyList(value, format);
    if (bytes.isEmpty())
        return false;
    // The new file replaces the link's target, not the link: a settings file kept elsewhere and linked
    // into place goes on receiving the changes.
    const QString path = PropertyListFileTarget(linkOrPath);
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).path();
    if (!MakePrivateFolder(folder))
        return false;
    // The temporary file sits in the target's own folder, so the rename below stays on one file
    // system and replaces the old file in a single step.
    QByteArray tmpl = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(fileMode)) == 0;
    // Goes on after short writes and after writes interrupted by a signal; a write that returns 0
    // or fails ends the loop with ok false.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The data is forced to disk before the rename, so the name never points at a file whose
    // contents are not yet written. A failed close counts as a failed write.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    // On any failure the temporary file is removed and the old file stays as it was.
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

bool IsPropertyListNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}
