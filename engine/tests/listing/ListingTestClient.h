#pragma once
// A client for the listing tests.

#include "engine/ftp/CFtpClient.h"

#include <string>

// The client with the one-step commands a listing needs (PWD, CWD, CDUP and the end of a transfer) written
// out plainly: their own family is built elsewhere, and these tests are about the listing around them.
class ListingTestClient : public CFtpClient {
public:
    ~ListingTestClient() override { StopAndWaitForRun(); }

    bool GetCurrentDir(XString* out) override {
        if (SendCommand("PWD") <= 0 || GetReply(0) <= 0 || reply.replyClass != 2)
            return Refused();
        const std::string text = reply.GetText();
        const size_t open = text.find('"'), close = text.rfind('"');
        if (out != nullptr && open != std::string::npos && close > open)
            *out = text.substr(open + 1, close - open - 1).c_str();
        return true;
    }
    bool ChangeDir(const char* path) override {
        if (SendCommand("CWD", path) <= 0 || GetReply(0) <= 0 || reply.replyClass != 2)
            return Refused();
        return true;
    }
    bool ChangeDirUp() override {
        if (SendCommand("CDUP") <= 0 || GetReply(0) <= 0 || reply.replyClass != 2)
            return Refused();
        return true;
    }
    bool EndTransfer(bool, int, bool) override {
        CloseDataConnection();
        return CheckTransferReply();
    }
    bool Disconnect() override {
        CloseControlConnection();
        return true;
    }

private:
    bool Refused() {
        if (state == kFtpNoErr)
            state = kFtpReplyErr;
        return false;
    }
};
