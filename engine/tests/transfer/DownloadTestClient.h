#pragma once
// A client for the download tests: the listing tests' client (PWD, CWD, CDUP and the end of a transfer
// written out plainly, since their own family is built elsewhere) plus SIZE, and helpers to reach a server.

#include "engine/tests/listing/ListingTestClient.h"

#include <cstdlib>
#include <string>

class DownloadTestClient : public ListingTestClient {
public:
    ~DownloadTestClient() override { StopAndWaitForRun(); }

    // Off: no SIZE is sent (the scripted transcripts stay short).
    bool askSize = false;

    bool GetRemoteSize(const char* path, UInt64* size) override {
        if (!askSize)
            return false;
        if (SendCommand("SIZE", path) <= 0 || GetReply(0) <= 0 || reply.code != 213)
            return false;
        *size = std::strtoull(reply.GetText() + 4, nullptr, 10);
        return true;
    }
    bool EndTransfer(bool abortAsked, int, bool) override {
        CloseDataConnection();
        if (abortAsked)
            SendAbort();
        return CheckTransferReply();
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
