#pragma once
// A real client for the upload tests, with a way to connect it and a "stop" pressed after a chosen data
// block.

#include "engine/ftp/CFtpClient.h"

#include <atomic>
#include <string>

class UploadTestClient : public CFtpClient {
public:
    ~UploadTestClient() override { StopAndWaitForRun(); }

    // The control connection to 127.0.0.1 and its greeting; with a user, the login and the current folder.
    bool Open(int port, const std::string& userName = {}, const std::string& pass = {}) {
        if (userName.empty()) {
            if (!ConnectSocket("127.0.0.1", nullptr, port) || GetReply(0) <= 0 || reply.replyClass != 2)
                return false;
            connected.Write(true);
            return true;
        }
        param1 = ("127.0.0.1:" + std::to_string(port)).c_str();
        param2 = "";
        if (!Connect(-1))
            return false;
        param1 = userName.c_str();
        param2 = pass.c_str();
        param3 = "";
        return Login() && GetCurrentDir(&currentDir);
    }

    // The data block after which the user "presses stop"; 0: never.
    int stopAfterBlocks = 0;
    std::atomic<int> blocksSent{0};
    int SendData(int length) override {
        const int n = CFtpClient::SendData(length);
        if (++blocksSent == stopAfterBlocks)
            abortFlag.Write(true);
        return n;
    }
};
