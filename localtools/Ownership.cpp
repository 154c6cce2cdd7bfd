#include "localtools/Ownership.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kToolsFolder[] = "/../libexec/kestrow/";
constexpr qsizetype kToolPathMax = 1024;
constexpr size_t kDatabaseBuffer = 16 * 1024;

// Every name of the user or group database in its order, each once (a database joined from several
// sources may list a name twice).
template <class Entry>
QStringList AllNames(void (*rewind)(), Entry* (*next)(), void (*close)(), char* Entry::*name) {
    QStringList names;
    QSet<QString> seen;
    rewind();
    while (const Entry* entry = next()) {
        const QString text = QString::fromUtf8(entry->*name);
        if (!text.isEmpty() && !seen.contains(text)) {
            seen.insert(text);
            names.append(text);
        }
    }
    close();
    return names;
}

// One entry of the user or group database through its reentrant lookup, given to take while its buffer
// lives; none when the database has no such entry.
template <class Result, class Entry, class Key, class Take>
std::optional<Result> Lookup(int (*lookup)(Key, Entry*, char*, size_t, Entry**), Key key, Take take) {
    std::vector<char> buffer(kDatabaseBuffer);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(key, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return take(*found);
}

QString UserName(uid_t id) {
    return Lookup<QString>(getpwuid_r, id, [](const passwd& e) { return QString::fromUtf8(e.pw_name); })
        .value_or(QString::number(id));
}

QString GroupName(gid_t id) {
    return Lookup<QString>(getgrgid_r, id, [](const group& e) { return QString::fromUtf8(e.gr_name); })
        .value_or(QString::number(id));
}

// Waits for the child in a local event loop, so the windows keep painting while the user answers the
// authentication agent; the user's input to this program waits, so nothing starts a second change meanwhile.
// Without an event loop to run (or a descriptor to watch the child through), waits blocking.
int WaitForChild(pid_t child) {
    const int pidFd = QCoreApplication::instance() != nullptr ? int(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (pidFd >= 0) {
        QEventLoop loop;
        QSocketNotifier ended(pidFd, QSocketNotifier::Read);
        QObject::connect(&ended, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        close(pidFd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int RunAndWait(const QByteArray& program, const QList<QByteArray>& arguments) {
    std::vector<QByteArray> texts;
    texts.push_back(program);
    for (const QByteArray& argument : arguments)
        texts.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return WaitForChild(child);
}

} // namespace

QStringList GetAllUserNames() {
    return AllNames(setpwent, getpwent, endpwent, &passwd::pw_name);
}

QStringList GetAllGroupNames() {
    return AllNames(setgrent, getgrent, endgrent, &group::gr_name);
}

std::optional<uid_t> GetUserIdForUserName(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray bytes = name.toUtf8();
    return Lookup<uid_t>(getpwnam_r, bytes.constData(), [](const passwd& e) { return e.pw_uid; });
}

std::optional<gid_t> GetGroupIdForGroupName(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray bytes = name.toUtf8();
    return Lookup<gid_t>(getgrnam_r, bytes.constData(), [](const group& e) { return e.gr_gid; });
}

bool ReadOwnerGroup(const QByteArray& path, QString* owner, QString* group) {
    struct stat st {};
    if (path.isEmpty() || lstat(path.constData(), &st) != 0)
        return false;
    if (owner != nullptr)
        *owner = UserName(st.st_uid);
    if (group != nullptr)
        *group = GroupName(st.st_gid);
    return true;
}

QByteArray WithRealFolders(const QByteArray& path) {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // A folder named by a path ending in "/", "." or "..": all of it is folders.
    const bool folderOnly = name.isEmpty() || name == "." || name == "..";
    const QByteArray folders = folderOnly ? path : path.left(path.size() - name.size());
    char* real = folders.isEmpty() ? nullptr : realpath(folders.constData(), nullptr);
    if (real == nullptr)
        return path;
    QByteArray resolved(real);
    free(real);
    if (folderOnly)
        return resolved;
    return resolved.endsWith('/') ? resolved + name : resolved + '/' + name;
}

bool PathForTool(const QString& tool, QString* path) {
    // Only the install's own folder: a program of the same name elsewhere, beside the executable in a shared
    // bin folder say, is never the one pkexec runs as root.
    const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
    const QString found = QDir::cleanPath(folder + QLatin1String(kToolsFolder) + tool);
    if (tool.isEmpty() || tool.contains(QLatin1Char('/')) || !QFileInfo(found).isExecutable() ||
        QFile::encodeName(found).size() > kToolPathMax)
        return false;
    if (path != nullptr)
        *path = found;
    return true;
}

int PerformSuperCommand(const QList<QByteArray>& arguments, const QString& tool) {
    QString path;
    if (!PathForTool(tool, &path))
        return -1;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return -1;
    return RunAndWait(QFile::encodeName(pkexec), QList<QByteArray>{QFile::encodeName(path)} + arguments);
}
