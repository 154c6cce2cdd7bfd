// Holds Kestrow's place as a Kestrow that is quitting does: it takes the first connection's event and ends
// without an answer. Prints "ready" once it serves, for the script tests:
//   kestrow_test_quitting_instance
#include "platform/events/AEChannel.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

OSErr EndWithoutAnswer(const AppleEvent*, AppleEvent*, SRefCon) {
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (AEClaimChannel() != AEChannelRole::Instance) {
        std::fprintf(stderr, "kestrow_test_quitting_instance: another Kestrow holds the place\n");
        return 1;
    }
    AEInstallEventHandler(FourCC("ascr"), FourCC("noop"), EndWithoutAnswer, nullptr, false);
    AEStartServing();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
