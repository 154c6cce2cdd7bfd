#pragma once
// A protocol client whose download command runs a script on its worker thread instead of a transfer, for
// the pool and task tests: the script sends channel messages, asks questions and leaves a state code.

#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"

#include <functional>
#include <memory>
#include <string>

namespace pooltest {

class FakeClient : public CFtpClient {
public:
    // Runs on the worker for kinds 42 and 43; its result is the command's.
    std::function<bool(FakeClient&)> script;

    bool ConnectAndDownload() override { return script ? script(*this) : true; }
    bool ConnectAndUpload() override { return script ? script(*this) : true; }
    // The abort's patient disconnect raises the abort flag; a blocking script polls it.
    bool Aborted() { return abortFlag.Read() || IsStopRequested(); }
};

inline CServerInfo Record(int protocol, const char* addr, const char* user, const char* pass = "secret") {
    CServerInfo info;
    info.protocol = static_cast<SInt16>(protocol);
    info.addr = addr;
    info.user = user;
    info.pass = pass;
    return info;
}

} // namespace pooltest
