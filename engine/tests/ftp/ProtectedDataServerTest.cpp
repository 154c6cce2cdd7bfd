// A protected session whose data connections cannot be protected: the server below speaks TLS on its control
// connection but answers every data connection in the clear, as a misconfigured server or a meddling middle
// box would. The listing must fail rather than be read in the clear, unless the server record allows clear
// data ("PROT C").
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TlsContext.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/TestAuthority.h"
#include "testenv/support/TestHome.h"
#include "testenv/support/TlsFtpServer.h"

#include <filesystem>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kSecretListing = "-rw-r--r-- 1 u g 6 Jan 01 2020 secret.txt\r\n";

int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int AcceptWithin(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// One control connection: explicit TLS, a fixed answer per command, and a listing sent in the clear on every
// data connection whatever the protection level.
class ClearDataTlsServer {
public:
    ClearDataTlsServer(std::string cert, std::string key, bool acceptProtP)
        : cert(std::move(cert)), key(std::move(key)), acceptProtP(acceptProtP) {}
    ~ClearDataTlsServer() {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
    bool Start() {
        listener = Listen(&port);
        if (listener < 0)
            return false;
        thread = std::thread([this] { Serve(); });
        return true;
    }
    int Port() const { return port; }
    std::vector<std::string> Commands() {
        std::lock_guard lock(mutex);
        return commands;
    }

private:
    void Serve() {
        const int fd = AcceptWithin(listener, 10000);
        if (fd < 0)
            return;
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
        SSL* tls = nullptr;
        int passive = -1;
        auto send = [&](const std::string& text) {
            const std::string line = text + "\r\n";
            if (tls != nullptr)
                SSL_write(tls, line.data(), static_cast<int>(line.size()));
            else
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        };
        auto read = [&](std::string& line) {
            line.clear();
            char c;
            while (true) {
                const int n = tls != nullptr ? SSL_read(tls, &c, 1) : static_cast<int>(recv(fd, &c, 1, 0));
                if (n != 1)
                    return false;
                if (c == '\n')
                    break;
                if (c != '\r')
                    line += c;
            }
            std::lock_guard lock(mutex);
            commands.push_back(line);
            return true;
        };
        send("220 Ready");
        for (std::string line; read(line);) {
            const std::string verb = line.substr(0, line.find(' '));
            if (line == "AUTH TLS") {
                send("234 Go ahead");
                tls = SSL_new(ctx);
                SSL_set_fd(tls, fd);
                if (SSL_accept(tls) != 1)
                    break;
            } else if (verb == "USER") {
                send("331 Password?");
            } else if (verb == "PASS") {
                send("230 Logged in");
            } else if (verb == "PBSZ") {
                send("200 PBSZ=0");
            } else if (line == "PROT P") {
                send(acceptProtP ? "200 Data protected" : "534 Not here");
            } else if (line == "PROT C") {
                send("200 Data in the clear");
            } else if (verb == "SYST") {
                send("215 UNIX Type: L8");
            } else if (verb == "PWD") {
                send("257 \"/\" is current");
            } else if (verb == "PASV") {
                int dataPort = 0;
                if (passive >= 0)
                    close(passive);
                passive = Listen(&dataPort);
                char reply[80];
                std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)",
                              dataPort >> 8, dataPort & 255);
                send(reply);
            } else if (verb == "LIST" || verb == "RETR") {
                send("150 Here it comes");
                const int data = AcceptWithin(passive, 5000);
                if (data >= 0) {
                    ::send(data, kSecretListing, std::strlen(kSecretListing), MSG_NOSIGNAL);
                    shutdown(data, SHUT_WR);
                    char sink[4096];
                    while (recv(data, sink, sizeof sink, 0) > 0) {
                    }
                    close(data);
                }
                send("226 Done");
            } else if (verb == "QUIT") {
                send("221 Bye");
                break;
            } else {
                send("502 Not implemented");
            }
        }
        if (passive >= 0)
            close(passive);
        if (tls != nullptr)
            SSL_free(tls);
        SSL_CTX_free(ctx);
        close(fd);
    }

    std::string cert, key;
    bool acceptProtP;
    int listener = -1, port = 0;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> commands;
};

class ProtectedTestClient : public CFtpClient {
public:
    ~ProtectedTestClient() override { StopAndWaitForRun(); }
};

struct Outcome {
    bool loggedIn = false, listed = false;
    int state = -1;
    std::vector<std::string> names, commands;
};

Outcome ConnectAndList(bool acceptProtP, bool allowClear) {
    Outcome out;
    testenv::TestAuthority authority;
    std::string cert, key;
    EXPECT_TRUE(authority.Create()) << authority.Error();
    EXPECT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    EXPECT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    ClearDataTlsServer server(cert, key, acceptProtP);
    EXPECT_TRUE(server.Start());

    testenv::ScriptedMainThread main;
    ProtectedTestClient client;
    main.Attach(client);
    client.serverInfo = std::make_unique<CServerInfo>();
    client.serverInfo->protc = allowClear;
    OnWorker(main, [&] {
        client.param1 = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        client.param2 = "SSL";
        if (!client.Connect(-1))
            return;
        client.param1 = "tester";
        client.param2 = "secret";
        client.param3 = "";
        out.loggedIn = client.Login();
        if (out.loggedIn)
            out.listed = client.ListFolderWithOptions(nullptr, 1, 1, 0, nullptr, 0);
        out.state = client.state;
        client.Disconnect();
    });
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (client.listing.GetNext(&e, &pos))
        out.names.emplace_back(e->name.Text());
    out.commands = server.Commands();
    return out;
}

bool Sent(const Outcome& o, const std::string& command) {
    return std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

TEST(ProtectedData, ClearDataOnlyWhereTheServerRecordAllowsIt) {
    struct Case {
        const char* name;
        bool acceptProtP, allowClear;
        bool loggedIn, listed, sentProtC;
    } cases[] = {
        {"PROT P refused, clear not allowed", false, false, false, false, false},
        {"PROT P refused, clear allowed", false, true, true, true, true},
        {"data handshake fails, clear not allowed", true, false, true, false, false},
        {"data handshake fails, clear allowed", true, true, true, true, true},
    };
    for (const auto& k : cases) {
        const Outcome o = ConnectAndList(k.acceptProtP, k.allowClear);
        EXPECT_EQ(o.loggedIn, k.loggedIn) << k.name << ", state " << o.state;
        EXPECT_EQ(o.listed, k.listed) << k.name << ", state " << o.state;
        EXPECT_EQ(Sent(o, "PROT C"), k.sentProtC) << k.name;
        const bool gotSecret = std::find(o.names.begin(), o.names.end(), "secret.txt") != o.names.end();
        EXPECT_EQ(gotSecret, k.listed) << k.name << ": what arrived in the clear was read only when allowed";
        if (k.loggedIn && !k.listed) {
            EXPECT_EQ(o.state, kFtpRecvDataErr) << k.name;
        }
    }
}

// The server's data connection answers with another certificate than its control connection, and resumes
// no session: whoever holds that certificate could read or feed the file. The download fails with state 16
// and the local file is never made; with the control connection's certificate on the data side the same
// download arrives whole.
TEST(ProtectedData, DataConnectionMustShowTheControlConnectionsCertificate) {
    testenv::TestAuthority authority, stranger;
    std::string cert, key, otherCert, otherKey;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    ASSERT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(stranger.Create()) << stranger.Error();
    ASSERT_TRUE(stranger.Issue("stranger", "127.0.0.1", "IP:127.0.0.1", &otherCert, &otherKey));
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    NPrefs prefs;
    const std::string contents(70000, 's');

    for (const bool sameCertificate : {false, true}) {
        SCOPED_TRACE(sameCertificate ? "control certificate on the data side" : "another certificate");
        testenv::TlsFtpServer server({.certificatePath = cert,
                                      .keyPath = key,
                                      .dataCertificatePath = sameCertificate ? "" : otherCert,
                                      .dataKeyPath = sameCertificate ? "" : otherKey,
                                      .file = contents});
        ASSERT_TRUE(server.Start());
        std::string target = testenv::TemporaryHome() + "/get-XXXXXX";
        ASSERT_NE(mkdtemp(target.data()), nullptr);

        testenv::ScriptedMainThread main;
        ProtectedTestClient client;
        main.Attach(client);
        main.SetQuestionReader([&client](CPortComm*, uintptr_t) { return client.state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        client.traceLevel = kTraceLevelAll;
        bool ok = false;
        int state = -1;
        OnWorker(main, [&] {
            client.param1 = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
            client.param2 = "SSL";
            ASSERT_TRUE(client.Connect(-1)) << client.state;
            client.param1 = "tester";
            client.param2 = "secret";
            client.param3 = "";
            ASSERT_TRUE(client.Login()) << client.state;
            client.items = std::make_unique<CFileInfoList>();
            FSSpec spec{kLocalVolumeRefNum, PathParent(target), PathLastComponent(target)};
            auto* header = new FileInfoClass();
            header->SetFSSpec(&spec);
            header->attrib = kAttribFolder;
            header->size = 2; // binary
            client.items->Add(header);
            client.items->Add(new FileInfoClass("secret.bin", contents.size(), 0,
                                                static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                                "-rw-r--r--"));
            ok = client.DownloadItems(false);
            state = client.state;
            client.CloseControlConnection();
        });
        server.Stop();
        const std::string local = target + "/secret.bin";
        if (sameCertificate) {
            EXPECT_EQ(server.DataHandshakes(), 1);
            EXPECT_TRUE(ok) << state;
            EXPECT_EQ(std::filesystem::file_size(local), contents.size());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(state, kFtpReplyErr);
            EXPECT_FALSE(std::filesystem::exists(local)) << "nothing of the file was written";
            bool traced = false;
            for (const auto* m : main.MessagesWithId(kMsgTrace)) {
                const std::string text = m->Text();
                if (text.find("data connection's certificate") != std::string::npos) {
                    traced = true;
                    std::printf("[ evidence ] %s\n", text.substr(1).c_str());
                }
            }
            EXPECT_TRUE(traced);
        }
        std::filesystem::remove_all(target);
    }
}

} // namespace
