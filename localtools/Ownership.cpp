#include "localtools/Ownership.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kToolName[] = "kestrow-authtool";
constexpr char kInstalledTool[] = "/../libexec/kestrow/kestrow-authtool";
constexpr size_t kDatabaseBuffer = 16 * 1024;

void AppendOnce(QStringList* names, QSet<QString>* seen, const char* name) {
    const QString text = QString::fromUtf8(name);
    if (!text.isEmpty() && !seen->contains(text)) {
        seen->insert(text);
        names->append(text);
    }
}

QString UserName(uid_t id) {
    std::vector<char> buffer(kDatabaseBuffer);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromUtf8(found->pw_name);
    return QString::number(id);
}

QString GroupName(gid_t id) {
    std::vector<char> buffer(kDatabaseBuffer);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromUtf8(found->gr_name);
    return QString::number(id);
}

int RunAndWait(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> texts;
    texts.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        texts.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

} // namespace

QStringList GetAllUserNames() {
    QStringList names;
    QSet<QString> seen;
    setpwent();
    while (const passwd* entry = getpwent())
        AppendOnce(&names, &seen, entry->pw_name);
    endpwent();
    return names;
}

QStringList GetAllGroupNames() {
    QStringList names;
    QSet<QString> seen;
    setgrent();
    while (const group* entry = getgrent())
        AppendOnce(&names, &seen, entry->gr_name);
    endgrent();
    return names;
}

std::optional<uid_t> GetUserIdForUserName(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(kDatabaseBuffer);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.toUtf8().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

std::optional<gid_t> GetGroupIdForGroupName(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(kDatabaseBuffer);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.toUtf8().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

bool ReadOwnerGroup(const QString& path, QString* owner, QString* group) {
    struct stat st {};
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (owner != nullptr)
        *owner = UserName(st.st_uid);
    if (group != nullptr)
        *group = GroupName(st.st_gid);
    return true;
}

QString SuperToolPath() {
    const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
    const QString beside = folder + QLatin1Char('/') + QLatin1String(kToolName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(folder + QLatin1String(kInstalledTool));
}

int PerformSuperCommand(const QStringList& arguments) {
    const QString tool = SuperToolPath();
    if (!QFileInfo(tool).isExecutable())
        return -1;
    if (geteuid() == 0)
        return RunAndWait(tool, arguments);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return -1;
    return RunAndWait(pkexec, QStringList{tool} + arguments);
}
