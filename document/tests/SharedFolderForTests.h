#pragma once
// A folder for the sharing tests: owned by the test account, with "hello.txt" in it, as pure-ftpd refuses to
// serve a folder of root's. Answers why the tests cannot run here; empty when they can.

#include "testenv/support/SshServer.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

inline QString PrepareSharedFolder(const QTemporaryDir& folder) {
    if (geteuid() != 0)
        return QStringLiteral("pure-ftpd serves logins only when started by root");
    const passwd* account = getpwnam(testenv::kSshTestUser);
    if (account == nullptr)
        return QStringLiteral("the test account is missing");
    QFile file(folder.filePath(QStringLiteral("hello.txt")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write("hello\n") != 6)
        return QStringLiteral("the shared folder cannot be made");
    file.close();
    for (const QString& path : {folder.path(), file.fileName()})
        if (chown(path.toUtf8().constData(), account->pw_uid, account->pw_gid) != 0)
            return QStringLiteral("the shared folder cannot be given to the test account");
    return {};
}
