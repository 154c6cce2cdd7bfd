// NAppHelp: typed readers of preference dictionaries and the stored forms of colours and folders.
#include "foundation/prefs/NAppHelp.h"

#include "foundation/util/PasswordScramble.h"
#include "platform/defaults/PropertyList.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"

#include <QFile>

namespace {
// A colour is three numbers stored under its name with one of these letters appended: "Back" gives
// "BackR", "BackG" and "BackB".
const QString kRed = QStringLiteral("R");
const QString kGreen = QStringLiteral("G");
const QString kBlue = QStringLiteral("B");
// The older folder form: name, volume reference and parent folder id under name + these letters.
const QString kOldName = QStringLiteral("N");
const QString kOldVolume = QStringLiteral("V");
const QString kOldParent = QStringLiteral("P");
// An older stored name is copied through a 63-byte length-prefixed buffer: 62 characters at most.
constexpr qsizetype kOldNameMax = 62;
} // namespace

bool NAppHelp::GetBoolFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, bool def) {
    const QVariant v = prefs.value(key);
    // Any property-list number counts, 0 as false and anything else as true; a missing key or a
    // string such as "1" gives def.
    return IsPropertyListNumber(v) ? v.toDouble() != 0 : def;
}

int32_t NAppHelp::GetIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, int32_t def) {
    const QVariant v = prefs.value(key);
    if (!IsPropertyListNumber(v))
        return def;
    // Floating values are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return static_cast<int32_t>(v.toDouble());
    return static_cast<int32_t>(v.toLongLong());
}

uint32_t NAppHelp::GetUIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, uint32_t def) {
    const QVariant v = prefs.value(key);
    if (!IsPropertyListNumber(v))
        return def;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return static_cast<uint32_t>(static_cast<int64_t>(v.toDouble()));
    return static_cast<uint32_t>(v.toLongLong());
}

float NAppHelp::GetFloatFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, float def) {
    const QVariant v = prefs.value(key);
    return IsPropertyListNumber(v) ? static_cast<float>(v.toDouble()) : def;
}

QString NAppHelp::GetStringFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                             const QString& def) {
    const QVariant v = prefs.value(key);
    // Only a string value is taken; a number under the key gives def, not its text.
    return v.typeId() == QMetaType::QString ? v.toString() : def;
}

QString NAppHelp::GetPasswordFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                               const QString& def) {
    const QVariant v = prefs.value(key);
    if (v.typeId() != QMetaType::QString)
        return def;
    const QString text = v.toString();
    std::string bytes;
    // A value starting with the marker becomes bytes by keeping each character's low byte; any
    // other value is taken as its UTF-8 bytes. Either way the bytes are then unscrambled in place.
    if (!text.isEmpty() && text[0] == QLatin1Char(kScrambledBase64Marker)) {
        bytes = ConvertNotBase64PassToString(text);
    } else {
        const QByteArray utf8 = text.toUtf8();
        bytes.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    }
    UnscramblePasswordBytes(&bytes);
    // Passwords are written as UTF-8, so they are read back as UTF-8 (plain ASCII reads the same).
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

PrefsColor NAppHelp::GetColorFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                               const PrefsColor& def) {
    const QVariant r = prefs.value(key + kRed), g = prefs.value(key + kGreen), b = prefs.value(key + kBlue);
    // All three must be numbers: one missing or of another type gives def, even if the other two
    // are present.
    if (!IsPropertyListNumber(r) || !IsPropertyListNumber(g) || !IsPropertyListNumber(b))
        return def;
    return PrefsColor{static_cast<float>(r.toDouble()), static_cast<float>(g.toDouble()),
                      static_cast<float>(b.toDouble())};
}

void NAppHelp::SetColorToPrefs(QVariantMap* prefs, const PrefsColor& color, const QString& name) {
    if (prefs == nullptr)
        return;
    prefs->insert(name + kRed, static_cast<double>(color.red));
    prefs->insert(name + kGreen, static_cast<double>(color.green));
    prefs->insert(name + kBlue, static_cast<double>(color.blue));
}

bool NAppHelp::GetSpecFromPrefs(const QVariantMap& prefs, FSSpec* spec, const QString& name,
                                QString* fullPath) {
    if (spec == nullptr)
        return false;
    // Set before anything can fail, so a key missing in both forms still leaves spec marking the
    // disks view.
    spec->vRefNum = kDisksViewRefNum;
    if (fullPath)
        fullPath->clear();
    const QVariant value = prefs.value(name);
    // With the new key absent, the older three-key form is tried; only its name has to be a
    // string.
    if (!value.isValid()) {
        const QVariant oldName = prefs.value(name + kOldName);
        if (oldName.typeId() != QMetaType::QString)
            return false;
        // Parent folder ids mean nothing on this file system: the older form keeps its name and volume, and
        // a caller that needs the folder's path finds none.
        spec->name = oldName.toString().left(kOldNameMax).toUtf8().toStdString();
        spec->parent.clear();
        // A missing or non-number volume gives 0.
        spec->vRefNum = static_cast<SInt16>(GetIntFromPrefsOrSetDef(prefs, name + kOldVolume, 0));
        if (fullPath) {
            // The path is rebuilt from name and volume alone and must be absolute; otherwise a
            // caller asking for it gets false though spec is already filled.
            const std::string path = FSSpecPath(*spec);
            if (path.empty() || path[0] != '/')
                return false;
            *fullPath = QFile::decodeName(QByteArray::fromStdString(path));
        }
        return true;
    }
    const QString text = value.toString();
    if (fullPath)
        *fullPath = text;
    // Any stored text equal to the localized disks-view title reads as the disks view, and
    // fullPath still receives that title.
    if (text == LocalizedText("MsgDisksView")) {
        spec->vRefNum = kDisksViewRefNum;
        spec->parent.clear();
        spec->name.clear();
        return true;
    }
    FSRef ref;
    // Anything else is taken as a path; an empty one, or one FSPathMakeRef rejects, gives false.
    if (text.isEmpty() || FSPathMakeRef(QFile::encodeName(text).constData(), &ref, nullptr) != noErr)
        return false;
    return FSRefMakeFSSpec(&ref, spec) == noErr;
}

bool NAppHelp::SetSpecIntoPrefs(QVariantMap* prefs, const FSSpec& spec, const QString& name) {
    if (prefs == nullptr)
        return false;
    // The disks view is stored as the same localized title that GetSpecFromPrefs compares against.
    if (spec.vRefNum == kDisksViewRefNum) {
        prefs->insert(name, LocalizedText("MsgDisksView"));
        return true;
    }
    FSRef ref;
    if (FSpMakeFSRef(&spec, &ref) != noErr || ref.path.empty())
        return false;
    // The new form is one path string under name; the older keys stay until RemoveOldSpecFormat
    // removes them, and are read only while this key is absent.
    prefs->insert(name, QFile::decodeName(QByteArray::fromStdString(ref.path)));
    return true;
}

void NAppHelp::RemoveOldSpecFormat(QVariantMap* prefs, const QString& name) {
    if (prefs == nullptr)
        return;
    prefs->remove(name + kOldName);
    prefs->remove(name + kOldVolume);
    prefs->remove(name + kOldParent);
}

void NAppHelp::SetString(QString* slot, const QString& value) {
    if (slot != nullptr)
        *slot = value;
}

std::string NAppHelp::ConvertNotBase64PassToString(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    // Keeps only the low 8 bits of each UTF-16 unit: U+00E9 stays 0xE9, while U+0141 becomes 0x41.
    for (QChar c : text)
        out.push_back(static_cast<char>(c.unicode() & 0xFF));
    return out;
}

QString NAppHelp::LocalizedText(const char* key) {
    return LoadLocalized(QString::fromUtf8(key));
}
