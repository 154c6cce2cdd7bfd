// kestrow-script: requests to the running Kestrow from the command line, one command per run. Started as
// kestrow-droplet it is the droplet the window makes.
#include "app/script/ScriptCommands.h"
#include "app/script/WidgetCommands.h"

#include <QFileInfo>
#include <QList>

#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"widget-upload", RunWidgetUpload},
    {"upload-items", RunUploadItems},
};

} // namespace

int main(int argc, char** argv) {
    const bool droplet =
        QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String("kestrow-droplet");
    if (!droplet && argc >= 2)
        for (const Command& command : kCommands)
            if (std::strcmp(argv[1], command.name) == 0)
                return command.run(argc - 1, argv + 1);
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    return RunScriptCommand(args, droplet);
}
