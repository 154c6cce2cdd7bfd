#include "app/script/ScriptCommands.h"

#include <QFileInfo>
#include <QStringList>

// Started as kestrow-droplet it is the droplet; otherwise the first argument names the command.
int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool droplet =
        QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String("kestrow-droplet");
    return RunScriptCommand(args, droplet);
}
