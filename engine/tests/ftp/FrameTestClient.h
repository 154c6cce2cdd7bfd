#pragma once
// A client whose operations only record that they ran, with what parameters, and answer as the test says.
// The command entry, Run and the dispatcher around them are the real ones.

#include "engine/ftp/CFtpClient.h"
#include "foundation/threads/ThreadFunctions.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FrameTestClient : public CFtpClient {
public:
    ~FrameTestClient() override { StopAndWaitForRun(); }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(callsMutex);
        return calls;
    }

    // While set, the keep-alive and MakeDir wait (they stand for a slow command).
    std::atomic<bool> hold{false};
    // What the next operations answer; reply is what the server "said".
    std::atomic<bool> answer{true};
    std::atomic<int> failState{kFtpReplyErr};
    std::atomic<bool> inOperation{false};
    int itemsSeen = -1;
    const CFileInfoList* itemsPointerSeen = nullptr;

    bool Connect(int socketFd) override {
        Record("Connect " + std::to_string(socketFd) + " " + Text(param1) + " " + Text(param2));
        connected.Write(answer.load());
        return Result("220 Ready");
    }
    bool Login() override {
        Record("Login " + Text(param1) + "/" + Text(param2) + "/" + Text(param3));
        return Result("230 Logged in");
    }
    bool Disconnect() override {
        Record("Disconnect");
        connected.Write(false);
        return true;
    }
    bool ChangeDir(const char* path) override {
        Record(std::string("ChangeDir ") + (path ? path : "(null)"));
        bool ok = changeDirAnswers.empty() ? answer.load() : TakeChangeDirAnswer();
        if (ok)
            currentDir = path;
        reply = ok ? "250 Okay" : "550 No such folder";
        if (!ok)
            state = failState;
        return ok;
    }
    bool MakeDir(const char* name) override {
        Record(std::string("MakeDir ") + (name ? name : "(null)"));
        Hold();
        return Result("257 Created");
    }
    bool Noop() override {
        Record("Noop");
        Hold();
        return Result("200 Fine");
    }
    bool Rename(const char*, const char*) override {
        Record("Rename");
        return Result("350 Ready");
    }
    bool DownloadItems(bool synchronisation) override {
        Record(std::string("DownloadItems ") + (synchronisation ? "1" : "0"));
        itemsSeen = items ? items->GetCount() : -1;
        itemsPointerSeen = items.get();
        return Result("226 Done");
    }
    bool GetCurrentDir(XString*) override {
        Record("GetCurrentDir");
        return Result("257 \"/\"");
    }

    // ChangeDir's answers in order, before `answer` takes over.
    std::vector<bool> changeDirAnswers;

private:
    static std::string Text(const XString& x) { return x.Text() ? x.Text() : "(null)"; }
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back(call);
    }
    void Hold() {
        inOperation = true;
        while (hold.load())
            SleepMicroseconds(2000);
        inOperation = false;
    }
    bool Result(const char* okReply) {
        bool ok = answer.load();
        reply = ok ? okReply : "550 Refused";
        if (!ok)
            state = failState;
        return ok;
    }
    bool TakeChangeDirAnswer() {
        bool ok = changeDirAnswers.front();
        changeDirAnswers.erase(changeDirAnswers.begin());
        return ok;
    }

    std::mutex callsMutex;
    std::vector<std::string> calls;
};
