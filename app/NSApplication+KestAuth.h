#pragma once
// The application's privileged operations: the check that the session's owner may see a stored password, and
// the owner and group changes that run the privileged tool with administrator rights. Both ask polkit, whose
// authentication agent shows the desktop's password dialog. Main thread only.

#include "localtools/Ownership.h"

#include <QByteArray>
#include <QList>
#include <QString>

class KestAuth {
public:
    // The right to see a stored password: the session's owner authenticates as such. polkit knows only the
    // actions of installed policy files, so it is installed with the program, never defined at run time.
    static constexpr const char* kRightName = "org.kestrow.dts.authforuser";

    // Asks polkit whether this process may have the right, letting the authentication agent ask the user;
    // true exactly when it is granted. No polkit, or a polkit that does not know the right, answers false
    // with a line in the log.
    static bool IsUserAuthorized();

    // The helper tools and the privileged run are the local tools' own, which the Get Info window calls too.
    static bool PathForTool(const QString& tool, QString* path) { return ::PathForTool(tool, path); }
    static int PerformSuperCommand(const QList<QByteArray>& arguments) {
        return ::PerformSuperCommand(arguments);
    }
};
