#pragma once
// A client with a live control connection, a main thread that answers its questions, and two ways to run
// operations: through the command entry and Run (as the owner does), or directly on a worker thread.
// Against the scripted server the connection is made with the connection layer itself, so a transcript holds
// only the commands under test; against a real server the client connects and logs in on its own.

#include "engine/ftp/CFtpClient.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/WaitUntil.h"

#include <string>
#include <vector>

class CommandsTestClient : public CFtpClient {
public:
    ~CommandsTestClient() override { StopAndWaitForRun(); }
};

struct CommandsRig {
    testenv::ScriptedMainThread main;
    CommandsTestClient client;

    CommandsRig() {
        main.Attach(client);
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return client.state; });
    }

    // Connects (and logs in when a user is given); UNIX paths, no PRET probe.
    void Connect(int port, const std::string& userName = {}, const std::string& pass = {}) {
        bool ok = false;
        OnWorker(main, [&] {
            ok = client.ConnectSocket("127.0.0.1", nullptr, port) && client.GetReply(0) > 0 &&
                 client.reply.code == 220;
            if (ok && !userName.empty())
                ok = client.SendCommand("USER", userName.c_str()) > 0 && client.GetReply(0) > 0 &&
                     client.SendCommand("PASS", pass.c_str()) > 0 && client.GetReply(0) > 0 &&
                     client.reply.code == 230;
        });
        ASSERT_TRUE(ok) << client.reply.code << " " << (client.reply.GetText() ? client.reply.GetText() : "");
        client.host = "127.0.0.1";
        client.user = userName.empty() ? "tester" : userName.c_str();
        client.pretState = 1;
        client.pathStyle = kPathStyleUnix;
    }

    // The client's own connect and login (kinds 1 and 3), as a pane does; "SSL" logs in over TLS.
    void Login(int port, const std::string& userName, const std::string& pass,
               const char* securityType = "") {
        XString address(("127.0.0.1:" + std::to_string(port)).c_str()), security(securityType),
            name(userName.c_str()), password(pass.c_str()), account("");
        SCommandStrings connect{&address, &security, nullptr};
        ASSERT_TRUE(Run(kCmdConnect, &connect)) << client.state;
        SCommandStrings login{&name, &password, &account};
        ASSERT_TRUE(Run(kCmdLogin, &login)) << client.state;
        main.Clear();
    }

    // Through BeginAsyncCommand; true when the command ended without an error state.
    bool Run(int kind, const void* param = nullptr) {
        if (!client.BeginAsyncCommand(kind, param))
            return false;
        const bool finished = main.RunUntilFinished(30000) && testenv::WaitUntil([&] {
                                  return client.GetCommand() == kCmdIdle && !client.IsRunning();
                              });
        EXPECT_TRUE(finished) << "kind " << kind;
        return finished && client.state == kFtpNoErr;
    }

    template <class Work> void Direct(Work work) { OnWorker(main, work); }

    int Questions(int type) const {
        int n = 0;
        for (const auto* m : main.MessagesWithId(kMsgQuestion))
            n += m->question == type ? 1 : 0;
        return n;
    }
};

inline FileInfoClass* Entry(const char* name, UInt32 attrib = 0, const char* perm = "-rw-r--r--",
                            UInt64 size = 0) {
    return new FileInfoClass(name, size, attrib, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                             perm);
}

inline std::string UnixLine(const char* perm, const char* name, int size = 5) {
    return std::string(perm) + " 1 u g " + std::to_string(size) + " Jan  1  2020 " + name + "\r\n";
}
