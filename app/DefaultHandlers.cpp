// Default applications through the desktop's MIME associations, and the batch forms that apply lists of them.
#include "app/DefaultHandlers.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/defaults/PropertyList.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/launch/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxSettingsLine = 2048; // 2047 bytes and the terminating zero
// Room for a folder path, a "/" and an entry name in dirsethandler, with the terminating zero.
constexpr int kMaxPath = 1024;
// Matched with startsWith, so a header line with trailing text or a "\r" still counts as this
// group.
const char* const kDefaultGroup = "[Default Applications]";

// The desktop keeps one default a type whatever a handler may do with it, so the roles only tell a known role
// from a mistyped one.
constexpr const char* kRoles[] = {"none", "viewer", "editor", "shell", "all"};

// One row of the table below: a type identifier and the MIME type it is written as.
struct TypeIdentifier {
    const char* identifier;
    const char* mimeType;
};
// The common uniform type identifiers that lists of handler settings name.
constexpr TypeIdentifier kTypeIdentifiers[] = {
    {"public.plain-text", "text/plain"},
    {"public.text", "text/plain"},
    {"public.utf8-plain-text", "text/plain"},
    {"public.html", "text/html"},
    {"public.xml", "application/xml"},
    {"public.css", "text/css"},
    {"public.json", "application/json"},
    {"public.rtf", "text/rtf"},
    {"public.comma-separated-values-text", "text/csv"},
    {"public.source-code", "text/plain"},
    {"public.c-source", "text/x-csrc"},
    {"public.c-header", "text/x-chdr"},
    {"public.c-plus-plus-source", "text/x-c++src"},
    {"public.shell-script", "application/x-shellscript"},
    {"public.python-script", "text/x-python"},
    {"public.perl-script", "application/x-perl"},
    {"public.php-script", "application/x-php"},
    {"com.netscape.javascript-source", "application/javascript"},
    {"net.daringfireball.markdown", "text/markdown"},
    {"public.jpeg", "image/jpeg"},
    {"public.png", "image/png"},
    {"com.compuserve.gif", "image/gif"},
    {"public.tiff", "image/tiff"},
    {"public.svg-image", "image/svg+xml"},
    {"com.adobe.pdf", "application/pdf"},
    {"public.zip-archive", "application/zip"},
    {"org.gnu.gnu-zip-archive", "application/gzip"},
    {"public.tar-archive", "application/x-tar"},
    {"public.mp3", "audio/mpeg"},
    {"public.mpeg-4", "video/mp4"},
    {"com.apple.quicktime-movie", "video/quicktime"},
    {"public.folder", "inode/directory"},
    {"public.directory", "inode/directory"},
};

// A linear search without regard to case. The first row that matches wins, so several identifiers
// can share one MIME type; an identifier not in the table gives an empty result.
QString TypeIdentifierMime(const QString& identifier) {
    for (const TypeIdentifier& entry : kTypeIdentifiers)
        if (identifier.compare(QLatin1String(entry.identifier), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(entry.mimeType);
    return QString();
}

// Strict UTF-8: on an invalid sequence it answers false and leaves *out as it was, rather than
// handing back replacement characters.
bool Utf8(const char* text, QString* out) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString converted = decoder(QByteArrayView(text));
    if (decoder.hasError())
        return false;
    *out = converted;
    return true;
}

// A byte string as text; false (with the message) when it is null or not UTF-8.
bool c2cf(const char* text, QString* out, const HandlerOutput& io) {
    if (text == nullptr) {
        std::fprintf(io.err, "%s: null C String\n", "c2cf");
        return false;
    }
    if (!Utf8(text, out)) {
        std::fprintf(io.err, "Failed to convert C string to CFStringRef\n");
        return false;
    }
    return true;
}

// The desktop-file id a bundle identifier names; empty for the empty one.
QString DesktopId(const QString& bundleId) {
    // "org.example.Editor" becomes "org.example.Editor.desktop". An id already ending in
    // ".desktop" is returned unchanged, and so is the empty id, which later means removal.
    if (bundleId.isEmpty() || bundleId.endsWith(QLatin1String(".desktop")))
        return bundleId;
    return bundleId + QLatin1String(".desktop");
}

QString ConfigHome() {
    return QString::fromStdString(UserConfigFolder());
}

QString MimeAppsPath() {
    return ConfigHome() + QLatin1String("/mimeapps.list");
}

// Every desktop entry by its id, the first found of an id (the user's) hiding the others.
QList<QPair<QString, QString>> DesktopEntries() {
    QList<QPair<QString, QString>> entries;
    QSet<QString> seen;
    for (const QString& dir : desktop_entries::DataDirs()) {
        const QString folder = dir + QLatin1String("/applications");
        QStringList files;
        // Entries in subfolders count too; the walk's order is not fixed, which is why the list is
        // sorted.
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        std::sort(files.begin(), files.end());
        for (const QString& path : files) {
            // The id is the path below "applications" with each "/" turned into "-":
            // "kde/editor.desktop" gives "kde-editor.desktop".
            QString id = QDir(folder).relativeFilePath(path);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // The folders are visited in the order DataDirs gives them, so an id already taken
            // from an earlier folder hides the same id in later ones.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            entries.append({id, path});
        }
    }
    return entries;
}

// The ids of the desktop entries that declare a MIME type, in the order the desktop finds them.
QStringList DeclaringEntries(const QString& mimeType) {
    QStringList ids;
    for (const auto& [id, path] : DesktopEntries()) {
        const QHash<QString, QString> keys =
            desktop_entries::ReadIni(path).value(QStringLiteral("Desktop Entry"));
        // Entries marked Hidden=true are left out as if deleted.
        if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
            continue;
        const QStringList types =
            keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Types in MimeType are compared trimmed and without regard to case; the break keeps each
        // id in the list at most once.
        for (const QString& type : types)
            if (type.trimmed().compare(mimeType, Qt::CaseInsensitive) == 0) {
                ids << id;
                break;
            }
    }
    return ids;
}

// The lines of the user's mimeapps.list as bytes, each with its "\r" when it ends in "\r\n": the lines of
// other programs go back exactly as they were, whatever their encoding; false when it exists and can't be
// read.
bool ReadMimeApps(QList<QByteArray>* lines, int* error) {
    QFile file(MimeAppsPath());
    // A missing file is not an error: *lines stays empty and the callers build the file from
    // nothing.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.error();
        return false;
    }
    QByteArray text = file.readAll();
    // The final line end is dropped before splitting so that it gives no empty last line. A file
    // holding only "\n" thus gives one empty line, while an empty file gives none.
    if (text.endsWith('\n'))
        text.chop(1);
    if (!text.isEmpty() || file.size() > 0)
        *lines = text.split('\n');
    return true;
}

bool WriteMimeApps(const QList<QByteArray>& lines, int* error) {
    // QSaveFile writes a temporary file and renames it over mimeapps.list on commit, so a failed
    // write leaves the old file in place. Each line ends in "\n", the last one too.
    QSaveFile file(MimeAppsPath());
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.error();
        return false;
    }
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

// A line without its "\r".
QByteArray LineText(const QByteArray& line) {
    // Used wherever a line's content is compared or parsed; the original line keeps its "\r" for
    // writing back.
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// The ids of a default line's value ("a.desktop;b.desktop;") but `id`; `removed` tells whether it was there.
QList<QByteArray> IdsWithout(const QByteArray& value, const QByteArray& id, bool* removed = nullptr) {
    QList<QByteArray> ids;
    // Empty pieces, such as the one after the final ";", are dropped. Ids are compared trimmed and
    // without regard to case but kept as written, and every copy of `id` is removed.
    for (const QByteArray& other : value.split(';')) {
        if (other.isEmpty())
            continue;
        if (other.trimmed().compare(id, Qt::CaseInsensitive) != 0)
            ids << other;
        else if (removed != nullptr)
            *removed = true;
    }
    return ids;
}

// Sets "<type>=<id>" in the default group as xdg-mime does: the first line of the type there is replaced
// (keeping its earlier ids after the new one), else the line ends the group, and a missing group is added at
// the end. New lines end as the file's first line does.
bool SetMimeAppsDefault(const QString& mimeType, const QString& desktopId, int* error) {
    QList<QByteArray> lines;
    if (!ReadMimeApps(&lines, error))
        return false;
    // New lines copy the file's line end: "\r" is appended to each one when the file's first line
    // ends in "\r\n".
    const QByteArray cr = !lines.isEmpty() && lines.first().endsWith('\r') ? "\r" : "";
    const QByteArray prefix = mimeType.toUtf8() + '=';
    const QByteArray id = desktopId.toUtf8();
    QList<QByteArray> result;
    bool inDefault = false;
    bool added = false;
    bool found = false;
    // Blank lines are held back and written only before the next non-blank line. A line added at
    // the end of the group therefore lands before the blank lines that separate it from the next
    // group, and trailing blank lines still end the file.
    int blanks = 0;
    for (QByteArray line : lines) {
        bool suppress = false;
        if (line.startsWith(kDefaultGroup)) {
            inDefault = true;
            found = true;
        } else if (line.startsWith('[')) {
            // The next group starts while the default group is still open and has no line for the
            // type: the new line closes the default group.
            if (!added && inDefault) {
                result << prefix + id + cr;
                added = true;
            }
            inDefault = false;
        } else if (LineText(line).isEmpty()) {
            suppress = true;
            ++blanks;
        } else if (inDefault && !added && line.startsWith(prefix)) {
            // The applications chosen before stay behind the new one, so that taking it away gives the
            // user's previous choice back.
            const QList<QByteArray> previous = IdsWithout(LineText(line).mid(prefix.size()), id);
            // Example: "text/plain=a.desktop;b.desktop;" set to b.desktop gives
            // "text/plain=b.desktop;a.desktop;". With no earlier ids the line is just
            // "text/plain=b.desktop".
            line = prefix + id;
            if (!previous.isEmpty())
                line += ';' + previous.join(';') + ';';
            line += cr;
            // Once `added` is set, later lines for the same type in the group stay as they are;
            // only the first one is rewritten.
            added = true;
        }
        if (!suppress) {
            for (; blanks > 0; --blanks)
                result << cr;
            result << line;
        }
    }
    if (!added) {
        // There is no default group anywhere: a blank line and the header are appended before the
        // new line.
        if (!found)
            result << cr << kDefaultGroup + cr;
        result << prefix + id + cr;
    }
    for (; blanks > 0; --blanks)
        result << cr;
    return WriteMimeApps(result, error);
}

// Takes this application's id out of the type's defaults; a line left without ids goes.
bool RemoveOwnMimeAppsDefault(const QString& mimeType, int* error) {
    QList<QByteArray> lines;
    if (!ReadMimeApps(&lines, error))
        return false;
    const QByteArray prefix = mimeType.toUtf8() + '=';
    QList<QByteArray> result;
    bool inDefault = false;
    bool changed = false;
    for (const QByteArray& line : lines) {
        // Each group header decides anew whether the lines after it are in the default group.
        if (line.startsWith('['))
            inDefault = line.startsWith(kDefaultGroup);
        else if (inDefault && line.startsWith(prefix)) {
            const QByteArray value = LineText(line).mid(prefix.size());
            bool removed = false;
            // Every occurrence of this application's id is removed, from every line of the type in
            // the group.
            const QList<QByteArray> ids = IdsWithout(value, NAppHelp::AppDesktopId().toUtf8(), &removed);
            if (removed) {
                changed = true;
                // The remaining ids keep a trailing ";" and the line's original "\r", if it had
                // one. A line with no id left is dropped by the continue.
                if (!ids.isEmpty())
                    result << prefix + ids.join(';') + ';' + line.mid(LineText(line).size());
                continue;
            }
        }
        result << line;
    }
    // When nothing was removed the file is not written at all and keeps its bytes.
    return !changed || WriteMimeApps(result, error);
}

// The texts that reach a default line stand there as one key or one id: a line end, a ";" or a "=" would
// write ids or lines of their own into the user's file, and what is no scheme or MIME type no program reads.
bool IsDesktopIdText(const QString& id) {
    // The empty id passes because it has no character to reject, and SetOrRemoveDefault takes it
    // as removal. A "/" is refused too, so an id never names a path.
    return std::none_of(id.begin(), id.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace() || c == QLatin1Char(';') ||
               c == QLatin1Char('=') || c == QLatin1Char('/');
    });
}

// A letter, then letters, digits, "+", "-" or ".".
bool IsSchemeText(const QString& scheme) {
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    // Only ASCII letters count as letters, and the first character must be one: "svn+ssh" passes,
    // while "1http" and the empty text do not.
    return !scheme.isEmpty() && letter(scheme.front()) &&
           std::all_of(scheme.begin(), scheme.end(), [&](QChar c) {
               return letter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
           });
}

// A type and a subtype of MIME's token characters around one "/".
bool IsMimeTypeText(const QString& type) {
    const qsizetype slash = type.indexOf(QLatin1Char('/'));
    // A slash at either end, or no slash at all, is not a type/subtype pair.
    if (slash <= 0 || slash == type.size() - 1)
        return false;
    for (qsizetype i = 0; i < type.size(); ++i) {
        const char16_t c = type.at(i).unicode();
        // The slash found above is the only one allowed: "/" is among the excluded characters at
        // every other position, so "text/a/b" fails and "text/x-c++src" passes. The zero character
        // is caught by c <= 0x20 before strchr is asked.
        if (i != slash && (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr))
            return false;
    }
    return true;
}

// Held while the file is read, changed and written back, so that two of our programs changing defaults at
// once (a list applied while the menu item is ticked) keep each other's lines. The file is replaced by a
// rename, so the lock is on its folder.
class ConfigFolderLock {
public:
    // The lock is on a read-only descriptor of the configuration folder itself, because
    // mimeapps.list is replaced by a new file and a lock on the old file would not be seen by the
    // other program.
    ConfigFolderLock()
        : fd(::open(QFile::encodeName(ConfigHome()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // flock waits for the exclusive lock. Only an interrupting signal makes it try again; any
        // other failure leaves the loop.
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Closing the descriptor releases the lock, so the lock lasts for this object's scope.
    ~ConfigFolderLock() {
        if (fd >= 0)
            ::close(fd);
    }
    ConfigFolderLock(const ConfigFolderLock&) = delete;
    ConfigFolderLock& operator=(const ConfigFolderLock&) = delete;

private:
    int fd;
};

bool SetOrRemoveDefault(const QString& mimeType, const QString& id, int* error) {
    // The id is checked before anything touches the file, so a rejected id leaves the file as it
    // was.
    if (!IsDesktopIdText(id)) {
        *error = EINVAL;
        return false;
    }
    // Removal does not create the folder: without the folder there is no file, ReadMimeApps gives
    // an empty list and nothing is written.
    if (id.isEmpty()) {
        const ConfigFolderLock lock;
        return RemoveOwnMimeAppsDefault(mimeType, error);
    }
    // The folder must exist before the lock, which opens it, and before the write.
    if (!QDir().mkpath(ConfigHome())) {
        *error = ENOENT;
        return false;
    }
    const ConfigFolderLock lock;
    return SetMimeAppsDefault(mimeType, id, error);
}

QString SchemeMime(const QString& scheme) {
    // A scheme's handler is recorded under a MIME type of its own: "HTTPS" gives
    // "x-scheme-handler/https".
    return QLatin1String("x-scheme-handler/") + scheme.toLower();
}

bool SetSchemeDefault(const QString& scheme, const QString& id, int* error) {
    if (!IsSchemeText(scheme)) {
        *error = EINVAL;
        return false;
    }
    return SetOrRemoveDefault(SchemeMime(scheme), id, error);
}

// A type text with a leading "." is an extension, with a "/" a MIME type, with another "." a uniform type
// identifier; a bare word is an extension too. `tag` gets the text without the leading dot.
enum class TypeForm { Extension, Mime, Identifier };
TypeForm ClassifyType(const QString& type, QString* tag) {
    // The checks run in this order: ".txt" is the extension "txt", "text/plain" a MIME type,
    // "public.html" an identifier and "txt" an extension. A text with both "/" and "." counts as a
    // MIME type.
    if (type.startsWith(QLatin1Char('.'))) {
        *tag = type.mid(1);
        return TypeForm::Extension;
    }
    *tag = type;
    if (type.contains(QLatin1Char('/')))
        return TypeForm::Mime;
    if (type.contains(QLatin1Char('.')))
        return TypeForm::Identifier;
    return TypeForm::Extension;
}

QString ExtensionMime(const QString& extension) {
    // The extension is looked up through a made-up file name, by extension alone. The database's
    // default type counts as no answer and gives an empty result.
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QLatin1String("file.") + extension, QMimeDatabase::MatchExtension);
    return mime.isValid() && !mime.isDefault() ? mime.name() : QString();
}

// Reads a line with its line end, at most size - 1 bytes, as fgets does, but gives its length too: a NUL
// byte in it does not cut it short. False at the end of the file.
bool ReadSettingsLine(FILE* file, char* line, size_t size, size_t* length) {
    *length = 0;
    // The test at the top stops the loop once the "\n" has been stored, or when only the
    // terminator's byte is left.
    for (int c = 0; *length + 1 < size && c != '\n';) {
        c = std::getc(file);
        if (c == EOF)
            break;
        line[(*length)++] = static_cast<char>(c);
    }
    line[*length] = '\0';
    // Zero bytes read means the end of the file or a read error; fsethandler tells the two apart
    // afterwards.
    return *length > 0;
}

} // namespace

QString DesktopEntryName(const QString& desktopId) {
    // The Name key of the Desktop Entry group of the entry that FindEntry finds for the id. Empty
    // when the id is empty or no entry is found.
    const QString path = desktopId.isEmpty() ? QString() : desktop_entries::FindEntry(DesktopId(desktopId));
    if (path.isEmpty())
        return QString();
    return desktop_entries::ReadIni(path)
        .value(QStringLiteral("Desktop Entry"))
        .value(QStringLiteral("Name"));
}

// Answers 0 when the handler is set, 2 for a bad role, type or bundle id or a failed write, and 1
// when the type is null or not UTF-8. Without a role the type is a URL scheme; with a role it is
// an extension, a MIME type or a type identifier.
int SetDefaultHandler(const char* bundleId, const char* type, const char* role, const HandlerOutput& io) {
    QString mimeType;
    TypeForm form = TypeForm::Mime;
    QString tag;
    if (role != nullptr) {
        bool known = false;
        // Role names are compared without regard to case.
        for (const char* name : kRoles)
            known = known || strcasecmp(role, name) == 0;
        if (!known) {
            std::fprintf(io.err, "role \"%s\" unrecognized\n", role);
            return 2;
        }
        // "." alone would classify as an extension with an empty name.
        if (type != nullptr && std::strcmp(type, ".") == 0) {
            std::fprintf(io.err, "duti_handler_set: invalid empty type\n");
            return 2;
        }
        QString typeText;
        // A type that is not text is told once, where it is converted below.
        if (type != nullptr && Utf8(type, &typeText)) {
            form = ClassifyType(typeText, &tag);
            // MIME types are told without regard to case and are written in lower case.
            if (form == TypeForm::Extension)
                mimeType = ExtensionMime(tag);
            else if (form == TypeForm::Mime && IsMimeTypeText(tag))
                mimeType = tag.toLower();
            // An extension the MIME database does not know, or a malformed MIME type, stops here.
            // An identifier is looked up only further down, after the bundle id has been checked.
            if (form != TypeForm::Identifier && mimeType.isEmpty()) {
                std::fprintf(io.err, "failed to create preferred identifier for type %s\n", type);
                return 2;
            }
        }
    }
    QString id;
    if (!c2cf(bundleId, &id, io))
        return 2;
    // An empty bundle id stays empty, and the later call then removes this application's own
    // default instead of setting one.
    id = DesktopId(id);
    QString text;
    if (!c2cf(type, &text, io))
        return 1;
    int error = 0;
    // Without a role the type text is a URL scheme. SetSchemeDefault checks it and reports a bad
    // scheme as error EINVAL.
    if (role == nullptr) {
        if (io.verbose)
            std::fprintf(io.out, "setting %s as handler for %s:// URLs\n", bundleId, type);
        if (!SetSchemeDefault(text, id, &error)) {
            std::fprintf(io.err, "failed to set %s as handler for %s:// (error %d)\n", bundleId, type, error);
            return 2;
        }
        return 0;
    }
    // Only identifiers in the fixed table are accepted; "public.html" becomes "text/html".
    if (form == TypeForm::Identifier) {
        mimeType = TypeIdentifierMime(tag);
        if (mimeType.isEmpty()) {
            std::fprintf(io.err, "%s does not conform to any UTI hierarchy\n", type);
            return 2;
        }
    }
    if (io.verbose)
        std::fprintf(io.out, "setting %s as handler for %s\n", bundleId, mimeType.toUtf8().constData());
    if (!SetOrRemoveDefault(mimeType, id, &error)) {
        std::fprintf(io.err, "failed to set %s as handler for %s (error %d)\n", bundleId,
                     mimeType.toUtf8().constData(), error);
        return 2;
    }
    return 0;
}

int QueryDefaultHandlers(const char* type, bool all, char* buffer, const HandlerOutput& io) {
    if (type == nullptr || *type == '\0') {
        std::fprintf(io.err, "Invalid UTI.\n");
        return 2;
    }
    QString text;
    if (!c2cf(type, &text, io))
        return 2;
    // First as a document type, then as a URL scheme.
    QStringList candidates;
    // Examples: "TEXT/HTML" asks only for "text/html"; "public.html" asks for "text/html" and then
    // for "x-scheme-handler/public.html"; "https" asks only for "x-scheme-handler/https".
    if (text.contains(QLatin1Char('/')))
        candidates << text.toLower();
    else {
        if (const QString mime = TypeIdentifierMime(text); !mime.isEmpty())
            candidates << mime;
        candidates << SchemeMime(text);
    }
    if (!all) {
        QString handler;
        // The first candidate that has a default wins, and later candidates are not asked.
        for (const QString& mime : candidates)
            if (handler.isEmpty())
                handler = NAppHelp::DefaultDesktopHandler(mime);
        if (handler.isEmpty()) {
            std::fprintf(io.err, "%s: no default handler\n", type);
            return 1;
        }
        if (io.verbose)
            std::fprintf(io.out, "Default handler for %s: ", type);
        const QByteArray bytes = handler.toUtf8();
        if (buffer != nullptr) {
            // The id is cut to kHandlerIdBufferSize - 1 bytes so the terminator fits. With a
            // buffer the id is not printed, and in verbose mode the label printed above only gets
            // its line end.
            const qsizetype length = std::min<qsizetype>(bytes.size(), kHandlerIdBufferSize - 1);
            std::memcpy(buffer, bytes.constData(), static_cast<size_t>(length));
            buffer[length] = '\0';
            if (io.verbose)
                std::fprintf(io.out, "\n");
        } else {
            std::fprintf(io.out, "%s\n", bytes.constData());
        }
        return 0;
    }
    QStringList handlers;
    // Likewise, the first candidate that any desktop entry declares gives the whole list, in the
    // order DeclaringEntries finds them.
    for (const QString& mime : candidates)
        if (handlers.isEmpty())
            handlers = DeclaringEntries(mime);
    if (handlers.isEmpty()) {
        std::fprintf(io.err, "%s: no handlers\n", type);
        return 1;
    }
    if (io.verbose)
        std::fprintf(io.out, "All handlers for %s:\n", type);
    for (const QString& handler : handlers)
        std::fprintf(io.out, "%s\n", handler.toUtf8().constData());
    return 0;
}

int QueryExtensionDefault(const char* name, const HandlerOutput& io) {
    QString text;
    if (!c2cf(name, &text, io))
        return 2;
    // A trailing dot means an empty extension.
    if (text.endsWith(QLatin1Char('.'))) {
        std::fprintf(io.err, "no extension provided\n");
        return 2;
    }
    // Everything after the last dot: "archive.tar.gz" gives "gz". A name without a dot is taken
    // whole as the extension, since lastIndexOf gives -1.
    const QString extension = text.mid(text.lastIndexOf(QLatin1Char('.')) + 1);
    const QByteArray extensionBytes = extension.toUtf8();
    const QString mime = ExtensionMime(extension);
    const QString id = mime.isEmpty() ? QString() : NAppHelp::DefaultDesktopHandler(mime);
    // Each step runs only if the one before it found something, so one message covers an unknown
    // extension, a missing default and a missing entry.
    const QString path = id.isEmpty() ? QString() : desktop_entries::FindEntry(id);
    if (path.isEmpty()) {
        std::fprintf(io.err, "Failed to get default application for extension '%s'\n",
                     extensionBytes.constData());
        return 2;
    }
    const desktop_entries::IniGroups groups = desktop_entries::ReadIni(path);
    if (groups.isEmpty()) {
        std::fprintf(io.err, "Failed to copy info dictionary from %s\n", path.toUtf8().constData());
        return 2;
    }
    const QString displayName = groups.value(QStringLiteral("Desktop Entry")).value(QStringLiteral("Name"));
    if (displayName.isEmpty()) {
        std::fprintf(io.err, "Failed to get display name\n");
        return 2;
    }
    // Three lines: the entry's name, the path of its desktop file and its id.
    std::fprintf(io.out, "%s\n%s\n%s\n", displayName.toUtf8().constData(), path.toUtf8().constData(),
                 id.toUtf8().constData());
    return 0;
}

// Answers 0 and stores the parsed value in *plist when plist is given; otherwise it answers -1
// after a message. A null plist only checks the file.
int read_plist(const char* path, QVariant* plist, const HandlerOutput& io) {
    const char* const self = "read_plist";
    if (path == nullptr) {
        std::fprintf(io.err, "%s: Invalid plist path\n", self);
        return -1;
    }
    char resolved[PATH_MAX];
    // realpath resolves links in the path and fails for a file that does not exist, before any
    // open is tried.
    if (realpath(path, resolved) == nullptr) {
        std::fprintf(io.err, "%s: realpath failed: %s\n", self, std::strerror(errno));
        return -1;
    }
    QFile file(QString::fromLocal8Bit(resolved));
    if (!file.open(QIODevice::ReadOnly)) {
        // errno is read before any message is printed, since printing may change it.
        const int error = errno;
        std::fprintf(io.err, "%s: failed to open read stream\n", self);
        std::fprintf(io.err, "%s: %s\n", resolved, std::strerror(error));
        return -1;
    }
    QVariant value;
    if (!ParsePropertyList(file.readAll(), &value)) {
        std::fprintf(io.err, "%s: failed to read plist\n", self);
        return -1;
    }
    if (!value.isValid()) {
        std::fprintf(io.err, "%s: invalid plist\n", self);
        return -1;
    }
    if (plist != nullptr)
        *plist = value;
    return 0;
}

// Splits into at most three fields. The first two end at whitespace; the third is the rest of the
// line without its trailing whitespace, so it may hold spaces. "a  b c d\n" gives "a", "b" and "c
// d", and a blank line gives no field.
std::vector<std::string> SplitSettingsLine(const std::string& line) {
    std::vector<std::string> fields;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t at = 0;
    while (fields.size() < 3) {
        while (at < line.size() && space(line[at]))
            ++at;
        if (at >= line.size())
            break;
        size_t end = at;
        if (fields.size() == 2) {
            end = line.size();
            while (end > at && space(line[end - 1]))
                --end;
        } else {
            while (end < line.size() && !space(line[end]))
                ++end;
        }
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

int fsethandler(const char* path, const HandlerOutput& io) {
    FILE* file = stdin;
    if (path != nullptr) {
        file = std::fopen(path, "r");
        if (file == nullptr) {
            std::fprintf(io.err, "fopen %s: %s\n", path, std::strerror(errno));
            return 1;
        }
    }
    int result = 0;
    char line[kMaxSettingsLine];
    int number = 0;
    for (size_t length = 0; ReadSettingsLine(file, line, sizeof line, &length);) {
        ++number;
        // The line did not end in "\n". 2047 bytes fill the buffer, so such a line counts as cut
        // off even if it is the last one; a shorter line counts as the unterminated last line only
        // when the stream has reached its end or failed.
        if (line[length - 1] != '\n') {
            // The last line of a file may end without its line end; a full buffer is a line cut off.
            if (length == sizeof line - 1 || (!std::feof(file) && !std::ferror(file))) {
                std::fprintf(io.err, "line %d: line too long\n", number);
                result = 2;
                // A line that is too long stops the whole file with 2, and dirsethandler then
                // stops as well.
                break;
            }
        }
        // Comment lines and empty lines, with "\n" or "\r\n", are skipped. A line of only spaces
        // is not skipped; it fails later for having fewer than two fields.
        if (line[0] == '#' || line[0] == '\n' || (line[0] == '\r' && line[1] == '\n'))
            continue;
        // An embedded zero would cut the fields short once they are handed on as C strings, so
        // such a line is refused.
        if (std::memchr(line, '\0', length) != nullptr) {
            std::fprintf(io.err, "line %d: parsing failed\n", number);
            result = 1;
            continue;
        }
        const std::vector<std::string> fields = SplitSettingsLine(line);
        if (fields.size() < 2) {
            std::fprintf(io.err, "line %d: parsing failed\n", number);
            result = 1;
            continue;
        }
        // Two fields set a URL scheme's handler; three set a type's handler, with the third field
        // as the role.
        SetDefaultHandler(fields[0].c_str(), fields[1].c_str(),
                          fields.size() == 3 ? fields[2].c_str() : nullptr, io);
    }
    // A read error ends the loop just as the end of the file does. It is reported here unless a
    // line that was too long already set the result.
    if (result != 2 && std::ferror(file)) {
        std::fprintf(io.err, "fgets: %s\n", std::strerror(errno));
        result = 1;
    }
    // Standard input is never closed. A failing close raises the result to 1 but keeps a 2.
    if (file != stdin && std::fclose(file) != 0) {
        std::fprintf(io.err, "fclose: %s\n", std::strerror(errno));
        result = std::max(result, 1);
    }
    return result;
}

int psethandler(const char* path, const HandlerOutput& io) {
    if (path == nullptr) {
        std::fprintf(io.err, "%s: invalid argument supplied\n", "psethandler");
        return 1;
    }
    QVariant plist;
    if (read_plist(path, &plist, io) != 0) {
        std::fprintf(io.err, "%s: failed to read plist\n", path);
        return 1;
    }
    // The file must be a dictionary whose "DUTISettings" key holds an array; each element is read
    // as a dictionary.
    if (plist.typeId() != QMetaType::QVariantMap) {
        std::fprintf(io.err, "%s: Invalid plist\n", path);
        return 1;
    }
    const QVariant settings = plist.toMap().value(QStringLiteral("DUTISettings"));
    if (settings.typeId() != QMetaType::QVariantList) {
        std::fprintf(io.err, "%s is missing the settings array\n", path);
        return 1;
    }
    int result = 0;
    const QVariantList entries = settings.toList();
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        // A key whose value is not a string counts as absent, because the QByteArray() given back
        // for it is null.
        const auto text = [&entry](const char* key) {
            const QVariant value = entry.value(QLatin1String(key));
            return value.typeId() == QMetaType::QString ? value.toString().toUtf8() : QByteArray();
        };
        const QByteArray bundleId = text("DUTIBundleIdentifier");
        const QByteArray scheme = text("DUTIURLScheme");
        const QByteArray identifier = text("DUTIUniformTypeIdentifier");
        const QByteArray role = text("DUTIRole");
        // When an entry has both, a URL scheme wins over a type identifier, and an identifier
        // needs a role. A bad entry sets the result to 1 without stopping the others; messages
        // count the entries from 0.
        if (bundleId.isNull()) {
            std::fprintf(io.err, "Entry %d missing bundle ID\n", i);
            result = 1;
        } else if (!scheme.isNull()) {
            if (SetDefaultHandler(bundleId.constData(), scheme.constData(), nullptr, io) != 0)
                result = 1;
        } else if (!identifier.isNull()) {
            if (role.isNull()) {
                std::fprintf(io.err, "Entry %d missing role\n", i);
                result = 1;
            } else if (SetDefaultHandler(bundleId.constData(), identifier.constData(), role.constData(),
                                         io) != 0) {
                result = 1;
            }
        } else {
            std::fprintf(io.err, "Entry %d invalid\n", i);
            result = 1;
        }
    }
    return result;
}

int dirsethandler(const char* path, const HandlerOutput& io) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        std::fprintf(io.err, "opendir %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    int result = 0;
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
        // Names that start with a dot, "." and ".." among them, are skipped.
        if (entry->d_name[0] == '.')
            continue;
        char file[kMaxPath];
        // snprintf answers the full length, which shows whether the path was cut; such an entry is
        // reported and skipped.
        if (std::snprintf(file, sizeof file, "%s/%s", path, entry->d_name) >= static_cast<int>(sizeof file)) {
            std::fprintf(io.err, "%s/%s: path too long\n", path, entry->d_name);
            result = 1;
            continue;
        }
        struct stat status {};
        // stat follows links, so a link to a regular file is applied too; only regular files are
        // kept.
        if (stat(file, &status) != 0) {
            std::fprintf(io.err, "stat %s: %s\n", file, std::strerror(errno));
            result = 1;
            continue;
        }
        if (S_ISREG(status.st_mode))
            files.emplace_back(file);
    }
    if (closedir(dir) != 0) {
        std::fprintf(io.err, "closedir: %s\n", std::strerror(errno));
        result = 1;
    }
    // Files are applied in sorted path order, so for the same type a later file's setting replaces
    // an earlier one's.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (io.verbose)
            std::fprintf(io.out, "Applying settings from %s\n", file.c_str());
        // A name ending in ".plist" goes to psethandler and any other to fsethandler. Only
        // fsethandler answers 2, for a line that is too long, and that ends the run at once.
        const bool plist = file.size() >= 6 && file.compare(file.size() - 6, 6, ".plist") == 0;
        const int applied = plist ? psethandler(file.c_str(), io) : fsethandler(file.c_str(), io);
        if (applied == 2)
            return 2;
        if (applied != 0)
            result = 1;
    }
    return result;
}
