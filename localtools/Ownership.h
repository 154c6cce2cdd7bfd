#pragma once
// Owners and groups of local items: the names of the user and group databases, their ids, the names an
// item has now, and the change itself, which only the privileged tool may make.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// Every name of the user database, or of the group database, in database order (each name once).
QStringList GetAllUserNames();
QStringList GetAllGroupNames();

// The id of a name; none when the database does not know it. An unknown name must be refused, never
// taken as id 0, which would give the item to root.
std::optional<uid_t> GetUserIdForUserName(const QString& name);
std::optional<gid_t> GetGroupIdForGroupName(const QString& name);

// The item's owner and group names (of a symbolic link itself, not of what it points to); an id the
// database has no name for is given as its number. False when the item cannot be read. The path is the
// item's own bytes: a name that is no UTF-8 has no text that leads back to it.
bool ReadOwnerGroup(const QByteArray& path, QString* owner, QString* group);

// The path to give the privileged tool: the item's folders by their real path now, without links, since the
// tool passes through none; the item itself keeps its name (a link stays the link). Unchanged when the
// folders cannot be resolved: the tool then reports the failure.
QByteArray WithRealFolders(const QByteArray& path);

// The kinds of change the privileged tool makes, its first argument.
constexpr const char* kSuperChangeOwner = "1";
constexpr const char* kSuperChangeGroup = "2";

// The name of the privileged tool that makes owner and group changes.
constexpr const char* kSuperTool = "authtool";

// Finds one of the program's helper tools in the install's libexec/kestrow/ above this program's executable.
// False when it is not there, not executable, or its path is over 1024 bytes.
bool PathForTool(const QString& tool, QString* path);

// Runs the tool with administrator rights, through pkexec with the arguments (kind, absolute path, decimal
// id) byte for byte, like the path; pkexec asks the desktop's authentication agent for an administrator's
// password. Waits for it as for a modal dialog: the windows keep painting. 0 when the tool did the change;
// -1 when it is missing (then nothing is started), when pkexec is missing, refused or the change failed.
int PerformSuperCommand(const QList<QByteArray>& arguments, const QString& tool = QLatin1String(kSuperTool));
