#pragma once
// A client for the upload tests: the listing tests' client with the one-step commands an upload needs
// (USER/PASS, MKD, DELE, SITE CHMOD and the end of a transfer with ABOR) written out plainly. Their own
// family is built elsewhere; these tests are about the upload around them.

#include "engine/tests/listing/ListingTestClient.h"

#include <atomic>
#include <string>

class UploadTestClient : public ListingTestClient {
public:
    ~UploadTestClient() override { StopAndWaitForRun(); }

    // The control connection and, with a user, the login; on the caller's thread.
    bool Open(int port, const std::string& userName = {}, const std::string& pass = {}) {
        if (!ConnectSocket("127.0.0.1", nullptr, port) || GetReply(0) <= 0 || reply.replyClass != 2)
            return false;
        connected.Write(true);
        if (userName.empty())
            return true;
        if (SendCommand("USER", userName.c_str()) <= 0 || GetReply(0) <= 0)
            return false;
        if (reply.replyClass == 3 && (SendCommand("PASS", pass.c_str()) <= 0 || GetReply(0) <= 0))
            return false;
        return reply.replyClass == 2 && GetCurrentDir(&currentDir);
    }

    bool ChangeDir(const char* path) override {
        if (!ListingTestClient::ChangeDir(path))
            return false;
        return GetCurrentDir(&currentDir);
    }
    bool ChangeDirUp() override {
        if (!ListingTestClient::ChangeDirUp())
            return false;
        return GetCurrentDir(&currentDir);
    }
    bool MakeDir(const char* name) override { return Simple("MKD", name); }
    bool DeleteFile(const char* name) override { return Simple("DELE", name); }
    bool SetPermissions(const char* name, const char* modeText) override {
        const std::string arg = std::string("CHMOD ") + modeText + " " + name;
        return Simple("SITE", arg.c_str());
    }
    bool EndTransfer(bool abortAsked, int, bool) override {
        CloseDataConnection();
        if (abortAsked && SendCommand("ABOR") <= 0)
            return false;
        return CheckTransferReply();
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

private:
    bool Simple(const char* word, const char* arg) {
        if (SendCommand(word, arg) <= 0 || GetReply(0) <= 0)
            return false;
        if (reply.replyClass == 2)
            return true;
        state = kFtpReplyErr;
        return false;
    }
};
