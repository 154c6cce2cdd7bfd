#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// An FTP server of our own that replays a transcript, for what a real server will not do: multi-line and
// malformed replies, 421 in mid-session, odd PASV replies, connections cut mid-transfer, silence. It runs in
// a thread of the test program on a free port of 127.0.0.1 and records the exact commands the client sent.
//
//     ScriptedFtpServer s;
//     s.Reply("220-Hello\n220 Ready")
//         .Expect("USER bob", "331 Password?")
//         .Expect("PASS secret", "230 In")
//         .ExpectPasv()
//         .Expect("LIST", "150 Here it comes")
//         .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
//         .Reply("226 Done");
//     ASSERT_TRUE(s.Start());
//     ... run the client against s.Port() ...
//     EXPECT_EQ(s.Commands(), (std::vector<std::string>{"USER bob", ...}));
//
// Steps run in order. A step that needs the control connection accepts one when none is open, so a script can
// go on after Drop() with the client's next connection. After the last step the server answers QUIT with 221
// and anything else with 500 (recorded as an error). Every wait gives up after a step limit and records why.
class ScriptedFtpServer {
public:
    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    // Transcript steps (add them before Start). Reply texts are lines separated by "\n"; each line is sent
    // with CR LF. An empty reply sends nothing.
    ScriptedFtpServer& Reply(const std::string& lines); // sent without waiting for a command
    ScriptedFtpServer& Raw(const std::string& bytes);   // exactly these bytes (odd line ends, partial lines)
    // Reads one command; it must equal `command` (or start with it when `command` ends in "*").
    ScriptedFtpServer& Expect(const std::string& command, const std::string& reply = {});
    // Reads "PASV", opens a data listener and replies; "{h1}".."{h4}" become 127, 0, 0, 1 and "{p1}", "{p2}"
    // the listener's port bytes, so a test can write odd forms ("(127,000,000,001,{p1},{p2})").
    ScriptedFtpServer&
    ExpectPasv(const std::string& reply = "227 Entering Passive Mode ({h1},{h2},{h3},{h4},{p1},{p2})");
    // Reads "PORT h1,h2,h3,h4,p1,p2", keeps the address for the next data connection and replies.
    ScriptedFtpServer& ExpectPort(const std::string& reply = "200 PORT command successful");
    // Opens the data connection (accepts on the PASV listener, or connects to the PORT address), sends the
    // bytes and closes it; with `cut` the connection is reset instead of closed in order.
    ScriptedFtpServer& SendData(const std::string& bytes, bool cut = false);
    // The same, held mid-way: sends `first`, runs `hold` on the server's thread with the connection still
    // open (it returns when the test lets the transfer go on), then sends `rest` and closes or resets it.
    ScriptedFtpServer& SendDataHeld(const std::string& first, std::function<void()> hold,
                                    const std::string& rest, bool cut = false);
    // Opens the data connection and reads until the client closes it; the bytes go to Received().
    ScriptedFtpServer& ReceiveData();
    ScriptedFtpServer& Drop(); // closes the control connection here
    // Reads and records commands without ever answering, until the client closes the connection or Stop().
    ScriptedFtpServer& StaySilent();
    // Sends these bytes again and again, pausing pauseMs between sends, until the client closes the
    // connection or Stop(): a reply that never ends.
    ScriptedFtpServer& Flood(const std::string& bytes, int pauseMs = 0);
    // Runs the test's own code at this point of the script, on the server's thread.
    ScriptedFtpServer& Call(std::function<void()> hook);
    // The client's login as user "u" with password "p" on a Unix server whose first folder is "/", up to its
    // change into startFolder (CWD and PWD): the opening most tests of a pane share.
    ScriptedFtpServer& ExpectLogin(const std::string& startFolder = "/start");
    // The account ExpectLogin takes, for a test's server record.
    static std::string User() { return "u"; }
    static std::string Password() { return "p"; }

    bool Start();
    void Stop();
    int Port() const { return port; }
    void SetStepLimitMs(int ms) { stepLimitMs = ms; }

    // Waits until every step has run (or the script failed). False on time-out.
    bool WaitForEnd(int timeoutMs = 10000);

    std::vector<std::string> Commands() const;    // each command line without its CR LF
    std::vector<std::string> RawCommands() const; // each command line as received, line end included
    std::vector<std::string> Received() const;    // the bytes of each ReceiveData step
    std::vector<std::string> Errors() const;      // mismatches and time-outs; empty when all went to plan
    int ConnectionCount() const;                  // control connections accepted

private:
    enum class Kind {
        Reply,
        Raw,
        Expect,
        ExpectPasv,
        ExpectPort,
        SendData,
        SendDataCut,
        SendDataHeld,
        SendDataHeldCut,
        ReceiveData,
        Drop,
        Silent,
        Flood,
        Call,
    };
    struct Step {
        Kind kind;
        std::string text;  // the command or the bytes to send
        std::string reply; // the reply to a command
        int pauseMs = 0;
        std::function<void()> hook;
    };

    ScriptedFtpServer& Add(Kind kind, std::string text, std::string reply = {});
    void Run();
    bool RunStep(const Step& step);
    void AfterScript();

    bool EnsureControl();
    void CloseControl();
    bool Wait(int fd, short events); // false on stop, time-out (recorded) or error
    bool ReadCommand(std::string& line);
    bool SendAll(int fd, const std::string& bytes);
    bool FloodUntilClosed(const std::string& bytes, int pauseMs);
    bool SendLines(const std::string& lines);
    int OpenDataConnection();
    void Fail(const std::string& why);

    std::vector<Step> steps;
    int listener = -1, control = -1, passiveListener = -1;
    int wake[2] = {-1, -1};
    int port = 0, activePort = 0;
    int stepLimitMs = 10000;
    bool waitUntilClosed = false; // StaySilent: no step limit
    std::string pending;          // control bytes after the last line read
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable ended;
    bool scriptEnded = false;
    int connections = 0;
    std::vector<std::string> commands, rawCommands, received, errors;
};

} // namespace testenv
