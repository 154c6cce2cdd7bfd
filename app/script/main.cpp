// kestrow-script: requests to the running Kestrow from the command line, one command per run.
#include "app/script/WidgetCommands.h"

#include <cstdio>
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
    if (argc >= 2)
        for (const Command& command : kCommands)
            if (std::strcmp(argv[1], command.name) == 0)
                return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "usage: kestrow-script COMMAND [options]\ncommands:");
    for (const Command& command : kCommands)
        std::fprintf(stderr, " %s", command.name);
    std::fprintf(stderr, "\n");
    return 2;
}
