// Protected sessions whose data connections are not what the control connection promised: a server that
// speaks TLS on its control connection but answers every data connection in the clear (the listing must fail
// rather than be read in the clear, unless the server record allows clear data, "PROT C"), and one whose data
// connection shows another certificate.
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TlsContext.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/TestAuthority.h"
#include "testenv/support/TestHome.h"
#include "testenv/support/TlsFtpServer.h"

#include <algorithm>
#include <filesystem>

namespace {

// One UNIX listing line naming secret.txt. The server sends it in the clear, so finding
// "secret.txt" among the listed names shows that clear data was read.
constexpr const char* kSecretListing = "-rw-r--r-- 1 u g 6 Jan 01 2020 secret.txt\r\n";

// The destructor calls StopAndWaitForRun, so the client's run is stopped before the object is
// destroyed.
class ProtectedTestClient : public CFtpClient {
public:
    ~ProtectedTestClient() override { StopAndWaitForRun(); }
};

// What one connect-and-list round leaves. state stays -1 when Connect fails, because the worker
// returns before recording it. commands holds each line the server received, in order.
struct Outcome {
    bool loggedIn = false, listed = false;
    int state = -1;
    std::vector<std::string> names, commands;
};

// acceptProtP false makes the server refuse PROT P, and allowClear sets the server record's protc
// flag. The server always answers data connections in the clear, so the listing can only arrive
// unprotected.
Outcome ConnectAndList(bool acceptProtP, bool allowClear) {
    Outcome out;
    testenv::TestAuthority authority;
    std::string cert, key;
    EXPECT_TRUE(authority.Create()) << authority.Error();
    EXPECT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    EXPECT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    testenv::TlsFtpServer server({.certificatePath = cert,
                                  .keyPath = key,
                                  .refuseProtP = !acceptProtP,
                                  .dataInTheClear = true,
                                  .file = kSecretListing});
    EXPECT_TRUE(server.Start());

    testenv::ScriptedMainThread main;
    ProtectedTestClient client;
    main.Attach(client);
    // The server record is in place before the worker runs, so Connect and Login already see
    // whether clear data is allowed.
    client.serverInfo = std::make_unique<CServerInfo>();
    client.serverInfo->protc = allowClear;
    OnWorker(main, [&] {
        client.param1 = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        client.param2 = "SSL";
        // A failed Connect leaves loggedIn and listed false and state at -1.
        if (!client.Connect(-1))
            return;
        client.param1 = "tester";
        client.param2 = "secret";
        client.param3 = "";
        out.loggedIn = client.Login();
        // Listing is tried only after a successful login.
        if (out.loggedIn)
            out.listed = client.ListFolderWithOptions(nullptr, 1, 1, 0, nullptr, 0);
        out.state = client.state;
        client.Disconnect();
    });
    FileInfoClass* e = nullptr;
    int pos = 0;
    // Names are taken from the client's listing after the worker's block. The test compares them
    // with secret.txt to tell whether the clear data was read.
    while (client.listing.GetNext(&e, &pos))
        out.names.emplace_back(e->name.Text());
    // The server is stopped before its command log is read.
    server.Stop();
    for (const auto& c : server.Commands())
        out.commands.push_back(c.line);
    return out;
}

// Matches a whole command line exactly, e.g. "PROT C".
bool Sent(const Outcome& o, const std::string& command) {
    return std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// PROT P refused and clear not allowed: login fails and nothing is listed. Clear allowed: PROT C
// is sent and the listing is read. PROT P accepted but data in the clear: the handshake fails, so
// without permission the listing fails; with it, PROT C is sent and the listing is read.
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
        // secret.txt may appear only in cases where the listing is expected to succeed.
        const bool gotSecret = std::find(o.names.begin(), o.names.end(), "secret.txt") != o.names.end();
        EXPECT_EQ(gotSecret, k.listed) << k.name << ": what arrived in the clear was read only when allowed";
        // The state is checked only where login worked but listing did not; it must be
        // kFtpRecvDataErr.
        if (k.loggedIn && !k.listed) {
            EXPECT_EQ(o.state, kFtpRecvDataErr) << k.name;
        }
    }
}

// The server's data connection answers with another certificate than its control connection, and resumes
// no session: whoever holds that certificate could read or feed the file. The download fails with state 16
// and the local file is never made; with the control connection's certificate on the data side the same
// download arrives whole. A control certificate no authority vouches for, accepted by the user, is held to
// the same comparison.
TEST(ProtectedData, DataConnectionMustShowTheControlConnectionsCertificate) {
    // authority is trusted below. stranger issues the certificate the data side shows instead.
    // unknown issues a control certificate whose authority is never registered.
    testenv::TestAuthority authority, stranger, unknown;
    std::string cert, key, otherCert, otherKey, untrustedCert, untrustedKey;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    ASSERT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(stranger.Create()) << stranger.Error();
    ASSERT_TRUE(stranger.Issue("stranger", "127.0.0.1", "IP:127.0.0.1", &otherCert, &otherKey));
    ASSERT_TRUE(unknown.Create()) << unknown.Error();
    ASSERT_TRUE(unknown.Issue("unknown", "127.0.0.1", "IP:127.0.0.1", &untrustedCert, &untrustedKey));
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    NPrefs prefs;
    const std::string contents(70000, 's');

    struct Case {
        const char* name;
        bool trusted, sameCertificate;
    } cases[] = {
        {"trusted, another certificate on the data side", true, false},
        {"trusted, control certificate on the data side", true, true},
        {"accepted by the user, another certificate on the data side", false, false},
        {"accepted by the user, control certificate on the data side", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const bool sameCertificate = k.sameCertificate;
        // Trusted cases use the authority's certificate; the others use the unregistered one,
        // which raises the certificate question.
        const std::string& controlCert = k.trusted ? cert : untrustedCert;
        const std::string& controlKey = k.trusted ? key : untrustedKey;
        // Empty data certificate paths are given when the data side should show the control
        // certificate.
        testenv::TlsFtpServer server({.certificatePath = controlCert,
                                      .keyPath = controlKey,
                                      .dataCertificatePath = sameCertificate ? "" : otherCert,
                                      .dataKeyPath = sameCertificate ? "" : otherKey,
                                      .file = contents});
        ASSERT_TRUE(server.Start());
        // mkdtemp replaces XXXXXX to make a fresh local folder for each case; it is removed at the
        // end.
        std::string target = testenv::TemporaryHome() + "/get-XXXXXX";
        ASSERT_NE(mkdtemp(target.data()), nullptr);

        testenv::ScriptedMainThread main;
        ProtectedTestClient client;
        main.Attach(client);
        // Questions are keyed by the client's state, so the two scripted answers let both the size
        // question and the untrusted-certificate question go on.
        main.SetQuestionReader([&client](CPortComm*, uintptr_t) { return client.state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.Script(kFtpCertUntrusted, kAnswerGoOn);
        client.traceLevel = kTraceLevelAll;
        bool ok = false;
        int state = -1;
        OnWorker(main, [&] {
            client.param1 = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
            client.param2 = "SSL";
            // A failing ASSERT inside the lambda returns only from the lambda, leaving ok false.
            ASSERT_TRUE(client.Connect(-1)) << client.state;
            client.param1 = "tester";
            client.param2 = "secret";
            client.param3 = "";
            ASSERT_TRUE(client.Login()) << client.state;
            client.items = std::make_unique<CFileInfoList>();
            FSSpec spec{kLocalVolumeRefNum, PathParent(target), PathLastComponent(target)};
            // The first item is a header naming the local target folder through an FSSpec and
            // marked as a folder. The next item is the remote file with its expected size.
            auto* header = new FileInfoClass();
            header->SetFSSpec(&spec);
            header->attrib = kAttribFolder;
            header->size = 2; // binary
            client.items->Add(header);
            client.items->Add(new FileInfoClass("secret.bin", contents.size(), 0,
                                                static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                                "-rw-r--r--"));
            ok = client.DownloadItems(false);
            // The state is kept before the control connection is closed.
            state = client.state;
            client.CloseControlConnection();
        });
        server.Stop();
        const std::string local = target + "/secret.bin";
        const auto questions = main.MessagesWithId(kMsgQuestion);
        const bool askedAboutCertificate = std::any_of(questions.begin(), questions.end(), [](const auto* m) {
            return m->question == kFtpCertUntrusted;
        });
        // The certificate question must be asked only when the control certificate is untrusted.
        EXPECT_EQ(askedAboutCertificate, !k.trusted);
        // With the control certificate on both sides: exactly one data handshake, a successful
        // download, and a local file of all 70000 bytes.
        if (sameCertificate) {
            EXPECT_EQ(server.DataHandshakes(), 1);
            EXPECT_TRUE(ok) << state;
            EXPECT_EQ(std::filesystem::file_size(local), contents.size());
        } else {
            // With another certificate: the download fails with kFtpReplyErr, the local file never
            // appears, and a trace line mentions the data connection's certificate. It is printed
            // without its first character.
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
        // Removes the case's folder so the next case starts empty.
        std::filesystem::remove_all(target);
    }
}

} // namespace
