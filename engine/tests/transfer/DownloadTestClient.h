#pragma once
// A client for the download tests, with helpers to reach a server without the login command.

#include "engine/ftp/CFtpClient.h"

#include <cstdlib>
#include <string>

class DownloadTestClient : public CFtpClient {
public:
    ~DownloadTestClient() override { StopAndWaitForRun(); }

    // Off: no SIZE is sent (the scripted transcripts stay short).
    bool askSize = false;

    bool GetRemoteSize(const char* path, UInt64* size) override {
        return askSize && CFtpClient::GetRemoteSize(path, size);
    }

    // Control connection and greeting on the worker thread.
    bool Open(int port) {
        if (!ConnectSocket("127.0.0.1", nullptr, port) || GetReply(0) <= 0)
            return false;
        connected.Write(true);
        host = "127.0.0.1";
        return true;
    }
    bool LogIn(const std::string& name, const std::string& pass) {
        user = name.c_str();
        password = pass.c_str();
        return SendCommand("USER", name.c_str()) > 0 && GetReply(0) > 0 &&
               SendCommand("PASS", pass.c_str()) > 0 && GetReply(0) > 0 && reply.replyClass == 2;
    }
};
