#pragma once
// A real client for the login tests, with the main thread played by the test, and what the tests need
// around it: running Connect and Login on a worker, and the text of the certificate question.

#include "engine/ftp/CFtpClient.h"
#include "engine/tests/CFtpConnectionTestSupport.h"

#include <string>

class LoginTestClient : public CFtpClient {
public:
    ~LoginTestClient() override { StopAndWaitForRun(); }

    // Stands in for the current-folder family until it is built: PWD and its reply.
    bool GetCurrentDir(XString*) override {
        return SendCommand("PWD") > 0 && GetReply(0) > 0 && reply.replyClass == 2;
    }
    // Nothing to do before the connection's own close (which sends QUIT).
    bool Disconnect() override { return true; }
};

// One client with its scripted main thread. Questions are looked up by the client's state code; the text
// of the certificate question is copied while the worker still waits for its answer.
struct LoginSession {
    testenv::ScriptedMainThread main;
    LoginTestClient client;
    std::string certificateQuestion;

    LoginSession() {
        main.Attach(client);
        client.traceLevel = kTraceLevelAll;
        main.SetQuestionReader([this](CPortComm*, uintptr_t datum) {
            const int question = client.state;
            if (question == kFtpCertUntrusted && datum != 0)
                certificateQuestion = reinterpret_cast<const char*>(datum);
            return question;
        });
    }

    bool Connect(const std::string& hostText, const std::string& security = "") {
        client.param1 = hostText.c_str();
        client.param2 = security.c_str();
        bool ok = false;
        OnWorker(main, [&] { ok = client.Connect(-1); });
        return ok;
    }
    bool Login(const std::string& user, const std::string& password, const std::string& account = "") {
        client.param1 = user.c_str();
        client.param2 = password.c_str();
        client.param3 = account.c_str();
        bool ok = false;
        OnWorker(main, [&] { ok = client.Login(); });
        return ok;
    }
    std::vector<const testenv::ScriptedMainThread::Message*> Questions(int type) const {
        std::vector<const testenv::ScriptedMainThread::Message*> found;
        for (const auto* m : main.MessagesWithId(kMsgQuestion))
            if (m->question == type)
                found.push_back(m);
        return found;
    }
};
