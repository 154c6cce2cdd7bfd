// kestrow-handlers: applies lists of default-application settings, or tells the default of a type or scheme.
//   kestrow-handlers [-v] [settings file | property list | folder]   (standard input without one, or "-")
//   kestrow-handlers [-v] -q TYPE
#include "app/DefaultHandlers.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kestrow-handlers [-v] [settings-file | settings.plist | folder]\n"
                         "       kestrow-handlers [-v] -q type-or-scheme\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The MIME database needs an application object; nothing here uses an event loop.
    QCoreApplication app(argc, argv);
    HandlerOutput io;
    const char* query = nullptr;
    const char* source = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0)
            io.verbose = true;
        else if (std::strcmp(argv[i], "-q") == 0 && i + 1 < argc)
            query = argv[++i];
        else if (source == nullptr && (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0))
            source = argv[i];
        else
            return Usage();
    }
    if (query != nullptr)
        return source != nullptr ? Usage() : QueryDefaultHandlers(query, false, nullptr, io);
    if (source == nullptr || std::strcmp(source, "-") == 0)
        return fsethandler(nullptr, io);
    struct stat status {};
    if (stat(source, &status) == 0 && S_ISDIR(status.st_mode))
        return dirsethandler(source, io);
    const size_t length = std::strlen(source);
    if (length >= 6 && std::strcmp(source + length - 6, ".plist") == 0)
        return psethandler(source, io);
    return fsethandler(source, io);
}
