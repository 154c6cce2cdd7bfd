// The dictionary form of a file entry.
#include "foundation/files/FileInfoClass.h"

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"

#include <QByteArray>
#include <cstring>

namespace {

// Text without characters is stored as empty bytes rather than left out, so every text key is
// always written.
QByteArray BytesOf(const XString& text) {
    return QByteArray(text.Text() != nullptr ? text.Text() : "");
}

// The value's own bytes in machine order, e.g. four bytes for attrib, which the dictionary
// constructor copies back with memcpy.
template <typename T> QByteArray RawBytes(const T& value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copies the value only when the key exists and holds exactly the given type; a QString under a
// byte key counts as absent, so the field keeps its default.
bool Typed(const QVariantMap& map, const char* key, QMetaType::Type type, QVariant* value) {
    const auto it = map.find(QString::fromLatin1(key));
    if (it == map.end() || it->typeId() != type)
        return false;
    *value = *it;
    return true;
}

} // namespace

// The numbers go in as raw bytes rather than as numbers, and cname is left out when empty, so a
// read-back entry keeps the empty cname of its initialiser list.
QVariantMap FileInfoClass::CreateDictionary() const {
    QVariantMap map;
    QString path;
    if (spec != nullptr)
        path = QString::fromStdString(FSSpecPath(*spec));
    map.insert("path", path);
    map.insert("name", BytesOf(name));
    if (!cname.IsEmpty())
        map.insert("cname", CFStringGetQString(cname.Get()));
    map.insert("attrib", RawBytes(attrib));
    map.insert("size", RawBytes(size));
    map.insert("time", RawBytes(time));
    map.insert("user", BytesOf(user));
    map.insert("group", BytesOf(group));
    map.insert("perm", BytesOf(perm));
    return map;
}

// A path gives spec only when PathToFSSpec resolves it now; each number copies at most its field's
// width, so a short array fills only the first bytes and a longer one is cut.
FileInfoClass::FileInfoClass(const QVariant& dictionary) : name(""), user(" "), group(" "), perm("") {
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = dictionary.toMap();
    QVariant value;
    if (Typed(map, "path", QMetaType::QString, &value) && !value.toString().isEmpty()) {
        CFStringRef path = CFStringCreateWithQString(value.toString());
        FSSpec found;
        if (path != nullptr && PathToFSSpec(path, &found))
            SetFSSpec(&found);
        if (path != nullptr)
            CFRelease(path);
    }
    if (Typed(map, "name", QMetaType::QByteArray, &value))
        name = value.toByteArray().constData();
    if (Typed(map, "cname", QMetaType::QString, &value)) {
        CFStringRef text = CFStringCreateWithQString(value.toString());
        cname = text;
        if (text != nullptr)
            CFRelease(text);
    }
    struct Number {
        const char* key;
        void* field;
        size_t width;
    } numbers[] = {
        {"attrib", &attrib, sizeof attrib}, {"size", &size, sizeof size}, {"time", &time, sizeof time}};
    for (const Number& n : numbers)
        if (Typed(map, n.key, QMetaType::QByteArray, &value)) {
            const QByteArray bytes = value.toByteArray();
            std::memcpy(n.field, bytes.constData(), std::min(static_cast<size_t>(bytes.size()), n.width));
        }
    for (auto [key, field] : {std::pair{"user", &user}, std::pair{"group", &group}, std::pair{"perm", &perm}})
        if (Typed(map, key, QMetaType::QByteArray, &value))
            *field = value.toByteArray().constData();
}
