#pragma once
// Running a segmented download in a test: an owner logged in to a real (or scripted) server, the driver on a
// thread of its own as on the owner's worker thread, and the segments' extra connections logged in by plain
// USER and PASS over the connection primitives.
#include "engine/transfer/FTPSegments.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestFiles.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

inline std::string SegmentsPattern(size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

// Connects to 127.0.0.1:port and reads the greeting; with a user, logs in too.
inline bool SegmentsLogin(CFtpClient* c, int port, const std::string& user = {},
                          const std::string& pass = {}) {
    if (!c->ConnectSocket("127.0.0.1", nullptr, port) || c->GetReply(0) <= 0 || c->reply.replyClass != 2)
        return false;
    c->connected.Write(true);
    if (user.empty())
        return true;
    if (c->SendCommand("USER", user.c_str()) <= 0 || c->GetReply(0) <= 0)
        return false;
    if (c->SendCommand("PASS", pass.c_str()) <= 0 || c->GetReply(0) <= 0)
        return false;
    return c->reply.code == 230;
}

// One download of remoteName (size bytes) into the target path by a driver whose owner is already logged in.
struct SegmentsRun {
    SegmentsRun(int port, const std::string& user, const std::string& pass)
        : port(port), user(user), pass(pass) {
        segments.owner = &owner;
        segments.progress = new DividableProgressbar(nullptr, 0);
        segments.progress->frameWidth = 400;
        segments.progress->height = 12;
        segments.tickSeconds = 0.02;
        segments.connectSegment = [this](CFtpSegmentClient* c) {
            return SegmentsLogin(c, this->port, this->user, this->pass);
        };
        server.addr = XString(("127.0.0.1:" + std::to_string(port)).c_str());
        server.user = XString(user.c_str());
        server.pass = XString(pass.c_str());
        server.name = CString("test server");
    }
    bool LoginOwner() { return SegmentsLogin(&owner, port, user, pass); }
    bool Download(const std::string& remoteName, UInt64 size, const std::string& target, bool resume) {
        FSMakeFSSpec(PathParent(target).c_str(), PathLastComponent(target).c_str(), &server.local);
        FileInfoClass entry(remoteName.c_str(), size, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                            "-rw-r--r--");
        bool ok = false;
        std::thread worker(
            [&] { ok = segments.SegmentedDownload(entry, server, nullptr, resume, XString(""), 0); });
        worker.join();
        return ok;
    }
    int port;
    std::string user, pass;
    CFtpClient owner;
    FTPSegments segments;
    CServerInfo server;
};
