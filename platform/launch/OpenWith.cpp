/*
 * Finds the desktop's application entries and the applications that can open a file, and turns an
 * entry's Exec line into an argument vector. DataDirs, ReadIni and FindEntry locate and parse the
 * .desktop files and the association lists. ApplicationsFor gathers candidate ids from the
 * mimeapps.list files, then from mimeinfo.cache and a scan of each data folder's applications
 * tree, and reads each surviving id through FindEntry and ReadEntry. Launch passes an entry's
 * expanded Exec line, built by ExecArguments, to a detached process.
 */
#include "platform/launch/OpenWith.h"

#include "platform/launch/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unset or empty variable gives the fallback, and empty pieces are dropped, so "a::b" gives two
// folders.
QStringList EnvList(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return (value.isEmpty() ? fallback : value).split(':', Qt::SkipEmptyParts);
}

QString EnvPath(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

namespace desktop_entries {

QStringList DataDirs() {
    return QStringList{EnvPath("XDG_DATA_HOME", QDir::homePath() + "/.local/share")} +
           EnvList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

// Checked against the size fstat reports before anything is read.
constexpr qint64 kMaxIniBytes = 4 * 1024 * 1024;

IniGroups ReadIni(const QString& path) {
    IniGroups groups;
    // Only a plain file of a sane size is read: a pipe would hold the menu up until someone writes to it,
    // a device or a huge file would never end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK lets the open of a pipe return at once, so the type check below can refuse it.
    if (fd < 0)
        return groups;
    struct stat st {};
    // The QFile owns the descriptor only once its open succeeds (AutoCloseHandle), so every
    // failure above closes it by hand.
    QFile file;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniBytes ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return groups;
    }
    QString group;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Lines before any "[group]" header land in the group named "".
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // The first value of a key wins: "Name=A" then "Name=B" keeps A. A line with no "=", or
        // one starting with "=", is skipped.
        if (eq > 0 && !groups[group].contains(line.left(eq).trimmed()))
            groups[group].insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return groups;
}

QString FindEntry(const QString& id) {
    for (const QString& dir : DataDirs()) {
        QString relative = id;
        // "vendor-app.desktop" may live at vendor/app.desktop.
        for (int dash = -1;;) {
            const QString candidate = dir + "/applications/" + relative;
            if (QFileInfo::exists(candidate))
                return candidate;
            dash = static_cast<int>(relative.indexOf('-', dash + 1));
            if (dash < 0)
                break;
            // The replacement keeps the length, so dash stays a valid index for the next search.
            relative[dash] = '/';
        }
    }
    return {};
}

} // namespace desktop_entries

namespace {

using namespace desktop_entries;

QStringList ConfigDirs() {
    return QStringList{EnvPath("XDG_CONFIG_HOME", QDir::homePath() + "/.config")} +
           EnvList("XDG_CONFIG_DIRS", "/etc/xdg");
}

// A trailing ";" gives no empty id, but ids are not trimmed.
QStringList Ids(const QString& value) {
    return value.split(';', Qt::SkipEmptyParts);
}

// \s, \n and \t become their characters, any other escaped character stands for itself ("\\" gives
// "\"), and a lone trailing backslash is kept.
QString UnescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar c = value[++i];
            out += c == 's' ? QChar(' ') : c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

bool OpenWith::ReadEntry(const QString& path, const QString& id, DesktopApp* app) {
    // An empty path, as FindEntry gives for an unknown id, yields no groups and so no application.
    const IniGroups groups = ReadIni(path);
    const auto& entry = groups.value("Desktop Entry");
    if (entry.value("Type") != "Application" || entry.value("Hidden") == "true" ||
        entry.value("Exec").isEmpty())
        return false;
    // An entry whose program is not installed would launch nothing: it is no application for the menu.
    const QString tryExec = UnescapeValue(entry.value("TryExec"));
    // An absolute TryExec must be executable itself, and a bare name must be found on PATH.
    if (!tryExec.isEmpty() && (tryExec.startsWith('/') ? !QFileInfo(tryExec).isExecutable()
                                                       : QStandardPaths::findExecutable(tryExec).isEmpty()))
        return false;
    app->id = id;
    app->path = path;
    // The id stands in for the name when the entry has no Name key.
    app->name = entry.value("Name", id);
    app->exec = UnescapeValue(entry.value("Exec"));
    app->icon = entry.value("Icon");
    return true;
}

std::vector<DesktopApp> OpenWith::ApplicationsFor(const QString& file, DesktopApp* def) {
    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(file);
    // The file's own type comes first, so the most specific type's default and associations are
    // met first.
    QStringList types{type.name()};
    types += type.allAncestors();

    QStringList listFiles;
    // Config lists come before data lists, and within each the user's folder comes before the
    // system's, which sets the precedence used below.
    for (const QString& dir : ConfigDirs())
        listFiles << dir + "/mimeapps.list";
    for (const QString& dir : DataDirs())
        listFiles << dir + "/applications/mimeapps.list";

    QStringList candidates; // in order of preference
    QSet<QString> removed;
    QSet<QString> addedAbove; // by the lists read so far, which take precedence over the ones that follow
    QString defaultId;
    for (const QString& list : listFiles) {
        const IniGroups groups = ReadIni(list);
        QSet<QString> addedHere;
        // For each type, a list's removals are applied before its additions, so a list that
        // removes and adds the same id drops it, unless an earlier list added it.
        for (const QString& mime : types) {
            // A system list's removal does not undo what the user's own list added.
            for (const QString& id : Ids(groups.value("Removed Associations").value(mime)))
                if (!addedAbove.contains(id))
                    removed.insert(id);
            for (const QString& id : Ids(groups.value("Added Associations").value(mime)))
                if (!removed.contains(id)) {
                    candidates << id;
                    addedHere.insert(id);
                }
            // The default is the first id, over all lists and types in that order, that has a
            // .desktop file and was not removed by then.
            if (defaultId.isEmpty())
                for (const QString& id : Ids(groups.value("Default Applications").value(mime)))
                    if (!removed.contains(id) && !FindEntry(id).isEmpty()) {
                        defaultId = id;
                        break;
                    }
        }
        // Merged only after the whole list, so a list's additions do not shield ids from that same
        // list's removals.
        addedAbove.unite(addedHere);
    }
    for (const QString& dir : DataDirs()) {
        const IniGroups cache = ReadIni(dir + "/applications/mimeinfo.cache");
        for (const QString& mime : types)
            candidates += Ids(cache.value("MIME Cache").value(mime));
        // Entries the cache does not know yet.
        QDirIterator it(dir + "/applications", {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QStringList declared = Ids(ReadIni(path).value("Desktop Entry").value("MimeType"));
            if (std::any_of(types.begin(), types.end(),
                            [&](const QString& mime) { return declared.contains(mime); }))
                candidates << QDir(dir + "/applications").relativeFilePath(path).replace('/', '-');
        }
    }
    // Prepended so the default is read even when no added association or cache lists it.
    if (!defaultId.isEmpty())
        candidates.prepend(defaultId);

    std::vector<DesktopApp> apps;
    QSet<QString> seen;
    for (const QString& id : std::as_const(candidates)) {
        // An id is read once; since FindEntry returns the first folder that has it, the user's
        // entry wins over a system one.
        if (seen.contains(id) || removed.contains(id))
            continue;
        seen.insert(id);
        DesktopApp app;
        if (ReadEntry(FindEntry(id), id, &app))
            apps.push_back(app);
    }
    // def keeps an empty id when the default entry was not readable as an application.
    if (def != nullptr) {
        *def = DesktopApp();
        for (const DesktopApp& app : apps)
            if (app.id == defaultId && !defaultId.isEmpty())
                *def = app;
    }
    // std::sort is not stable, so the order of entries with equal names is unspecified.
    std::sort(apps.begin(), apps.end(), [](const DesktopApp& a, const DesktopApp& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return apps;
}

QStringList OpenWith::ExecArguments(const DesktopApp& app, const QString& file) {
    // Split as the desktop-entry rules say: blanks separate, double quotes group, a backslash in quotes
    // takes the next character as is.
    QStringList tokens;
    QList<bool> tokenQuoted;
    QString token;
    // any marks a token that had quotes, so "" still yields an empty argument: prog "" x gives
    // prog, an empty string and x.
    bool quoted = false, any = false;
    const QString& line = app.exec;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // Outside quotes a backslash is kept as an ordinary character.
            if (c == '\\' && i + 1 < line.size())
                token += line[++i];
            else if (c == '"')
                quoted = false;
            else
                token += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c.isSpace()) {
            if (any || !token.isEmpty()) {
                tokens << token;
                tokenQuoted << any;
            }
            token.clear();
            any = false;
        } else {
            token += c;
        }
    }
    // An unclosed quote makes the whole line unusable.
    if (quoted)
        return {};
    if (any || !token.isEmpty()) {
        tokens << token;
        tokenQuoted << any;
    }
    // The program is named by the entry itself: a field code there would run the chosen file.
    if (tokens.isEmpty() || tokens.first().isEmpty() || tokens.first().contains('%'))
        return {};

    QStringList args;
    for (qsizetype n = 0; n < tokens.size(); ++n) {
        const QString& t = tokens[n];
        // A single file is given, so %F and %U yield just that one argument.
        if (t == "%f" || t == "%F") {
            args << file;
        } else if (t == "%u" || t == "%U") {
            args << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        } else if (t == "%i") {
            // %i yields two arguments, or none when the entry has no icon.
            if (!app.icon.isEmpty())
                args << "--icon" << app.icon;
        } else if (t == "%d" || t == "%D" || t == "%n" || t == "%N" || t == "%v" || t == "%m") {
            // deprecated codes: dropped
        } else {
            QString expanded;
            for (qsizetype i = 0; i < t.size(); ++i) {
                // A lone "%" at the end of a token is kept as is. Unknown codes add nothing, so
                // "--x=%z" becomes "--x=".
                if (t[i] != '%' || i + 1 >= t.size()) {
                    expanded += t[i];
                    continue;
                }
                const QChar code = t[++i];
                if (code == '%')
                    expanded += '%';
                else if (code == 'c')
                    expanded += app.name;
                else if (code == 'k')
                    expanded += app.path;
                // Quoted text around the file is a command line of its own for the program (sh -c "...
                // %f"): the file's name would be read as code there. Such an entry launches nothing.
                else if (tokenQuoted[n] && (code == 'f' || code == 'F' || code == 'u' || code == 'U'))
                    return {};
                else if (code == 'f' || code == 'F')
                    expanded += file;
                else if (code == 'u' || code == 'U')
                    expanded += QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
            }
            // A token that expanded to nothing is still passed on as an empty argument.
            args << expanded;
        }
    }
    return args;
}

bool OpenWith::Launch(const DesktopApp& app, const QString& file) {
    QStringList args = ExecArguments(app, file);
    if (args.isEmpty())
        return false;
    // The first element is the program itself. startDetached does not wait for it, and the result
    // is false when the Exec line was unusable or the process could not start.
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}
