#pragma once
// The archive runner's test fixture: an archive object whose channel goes to a scripted main thread, and
// archives, lists and tools of the test's own made in a temporary folder.

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/threads/LocalMessagePort.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/ScriptedMainThread.h"
#include "window/NZIP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zip_test {

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Runs a tool of the test's own (never through a shell) in folder; its exit code.
inline int RunTool(const QString& folder, const QString& tool, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(tool, args);
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The children of this process, each as "pid state" ("Z" a zombie).
inline std::vector<std::string> Children() {
    std::vector<std::string> found;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        const QString stat =
            QString::fromLatin1(ReadFile(QStringLiteral("/proc/%1/stat").arg(entry->d_name)));
        // "pid (name) state ppid ..."; the name may hold spaces, the part after its ")" does not.
        const QStringList rest = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest[1].toStdString() == self)
            found.push_back(std::string(entry->d_name) + " " + rest[0].toStdString());
    }
    ::closedir(proc);
    return found;
}

class ZipRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        main.Attach(*zip.Comm());
        main.SetQuestionReader([this](CPortComm*, uintptr_t) {
            // What the tool had said when the question came.
            said.push_back(std::string(zip.iBuffer.get()));
            return zip.LastError();
        });
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), false);
        savedPath = qgetenv("PATH");
    }
    void TearDown() override {
        qputenv("PATH", savedPath);
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }

    QString Path(const QString& relative) const { return temp.filePath(relative); }

    // A ZIP archive of the files (relative path, content) made by zip in a folder of its own; extra
    // arguments go before the archive's name.
    QString MakeZip(const QString& name, const std::vector<std::pair<QString, QByteArray>>& files,
                    const QStringList& options = {}) {
        const QString source = Path(QStringLiteral("src-") + name);
        QStringList members;
        for (const auto& [path, text] : files) {
            WriteFile(source + QLatin1Char('/') + path, text);
            members << path;
        }
        const QString archive = Path(name);
        EXPECT_EQ(RunTool(source, QStringLiteral("zip"),
                          QStringList{QStringLiteral("-q")} + options + QStringList{archive} + members),
                  0);
        return archive;
    }

    QString MakeList(const QStringList& lines) {
        const QString list = Path(QStringLiteral("list-%1.txt").arg(++lists));
        QByteArray text;
        for (const QString& line : lines)
            text += line.toUtf8() + '\n';
        WriteFile(list, text);
        return list;
    }

    // A folder whose "unzip" and "tar" are tools the test wrote; the real ones stay behind them on the path.
    void PutToolFirst(const QString& name, const QByteArray& script) {
        const QString bin = Path(QStringLiteral("bin"));
        WriteFile(bin + QLatin1Char('/') + name, script);
        QFile::setPermissions(bin + QLatin1Char('/') + name,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':')).toUtf8() + savedPath);
    }

    // The kind is the test's to say: the runner is tested here, not the naming of kinds.
    void Open(const QString& archive) {
        zip.SetFile(archive, nullptr);
        zip.iType = archive.endsWith(QLatin1String(".zip"))      ? kZipZip
                    : archive.endsWith(QLatin1String(".tar.gz")) ? kZipTarGz
                                                                 : kZipTar;
    }

    QTemporaryDir temp;
    NZIP zip;
    testenv::ScriptedMainThread main{kPortPrefixArchive};
    std::vector<std::string> said;
    QByteArray savedPath;
    int lists = 0;
};

} // namespace zip_test
