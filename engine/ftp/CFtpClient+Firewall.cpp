// Logging in through an FTP firewall or proxy: the eight command sequences, and the automatic mode that
// tries them in turn and offers the one that worked for saving.
#include "engine/ftp/CFtpClient.h"

namespace {

enum EStepResult : int {
    kStepUnusable = -1, // a command could not be sent, or the reconnect failed
    kStepRefused = 0,   // the reply had another class (or a stop was requested)
    kStepDone = 1,
};

struct FirewallParts {
    XString host, user, password; // of the firewall
    FirewallParts() = default;
    FirewallParts(const FirewallParts&) = delete;
    FirewallParts& operator=(const FirewallParts&) = delete;
    ~FirewallParts() { password.Wipe(); }
};

// A copy of a password that goes when its scope ends, whichever way it ends.
struct WipedAtExit {
    XString& secret;
    ~WipedAtExit() { secret.Wipe(); }
};

} // namespace

// PBSZ and PROT on a new TLS connection, as the login sent them on the first; a refusal leaves the data
// channel to the data connection's own failure. False when the connection does not answer.
static bool ProtectData(CFtpClient& c) {
    if (c.SendCommand("PBSZ", "0") <= 0 || c.GetReply(0) <= 0)
        return false;
    if (c.reply.replyClass != 2)
        return true;
    return c.SendCommand("PROT", "P") > 0 && c.GetReply(0) > 0;
}

// One command of a sequence and its reply. `reconnect`: when no reply comes (the firewall dropped the
// connection), connect to the firewall again and send the command once more.
static int FirewallStep(CFtpClient& c, const FirewallParts& fw, const char* word, const XString& arg,
                        int expectedClass, bool reconnect) {
    auto stop = [&c] {
        c.CloseControlConnection();
        c.state = kFtpClosedErr;
        c.connecting = false;
        return kStepRefused;
    };
    for (int attempt = 0;; ++attempt) {
        if (c.SendCommand(word, arg) <= 0)
            return kStepUnusable;
        if (c.ShouldStop())
            return stop();
        const int got = c.GetReply(0);
        if (c.ShouldStop())
            return stop();
        if (got > 0)
            break;
        if (!reconnect || attempt > 0)
            return kStepUnusable;
        // The dropped connection is gone: nothing to QUIT, only the socket to close. The new one is
        // protected as the first was, or the login values would go out in the clear.
        const bool withTls = c.tlsOn;
        c.connected.Write(false);
        c.CloseControlConnection();
        c.param1 = fw.host;
        const XString given = c.param2;
        c.param2 = withTls ? "SSL" : "";
        const bool reconnected = c.Connect(-1);
        c.param2 = given;
        if (!reconnected || (withTls && !ProtectData(c)))
            return kStepUnusable;
        c.connecting = true;
    }
    return c.reply.replyClass == expectedClass ? kStepDone : kStepRefused;
}

static bool FirewallPartsOf(const CFtpClient& c, FirewallParts* fw) {
    return c.serverInfo != nullptr && c.serverInfo->GetProxyParts(&fw->host, &fw->user, &fw->password);
}

// USER and PASS of the firewall's own account (types 2, 5 and 7), when it has one.
static int FirewallAccountLogin(CFtpClient& c, const FirewallParts& fw) {
    if (fw.user.IsEmpty())
        return kStepDone;
    int r = FirewallStep(c, fw, "USER", fw.user, 3, true);
    if (r == kStepDone)
        r = FirewallStep(c, fw, "PASS", fw.password, 2, false);
    return r;
}

// The server behind the firewall refused the login values themselves (not the firewall's own account, nor
// the naming of the host): the user may type them again.
static int LoginValuesStep(CFtpClient& c, const FirewallParts& fw, const char* word, const XString& arg,
                           int expectedClass, bool reconnect) {
    const int r = FirewallStep(c, fw, word, arg, expectedClass, reconnect);
    if (r == kStepRefused && c.state != kFtpClosedErr && c.reply.replyClass == 5)
        c.state = kFtpLogin5Err;
    return r;
}

int CFtpClient::LoginViaFirewall(int type) {
    FirewallParts fw;
    if (!FirewallPartsOf(*this, &fw))
        return kStepUnusable;
    const XString target = serverInfo->addr;
    if (type == 2) {
        const int r = FirewallAccountLogin(*this, fw);
        if (r != kStepDone)
            return r;
    }
    // Only what goes out is composed: the session keeps the values it was given, so that a login typed again
    // or a reconnect composes them once more, not on top of an earlier composition.
    XString sentUser, sentPassword = password;
    const WipedAtExit wipeSent{sentPassword};
    switch (type) {
    case 3:
        sentUser =
            XStringConcat(XStringConcat(XStringConcat(XStringConcat(user, '@'), fw.user), '@'), target);
        sentPassword = XStringConcat(XStringConcat(password, '@'), fw.password);
        break;
    case 8:
        sentUser =
            XStringConcat(XStringConcat(XStringConcat(XStringConcat(user, '@'), target), ' '), fw.user);
        if (!fw.password.IsEmpty())
            sentPassword = XStringConcat(XStringConcat(password, '@'), fw.password);
        break;
    default: // 1 and 2
        sentUser = XStringConcat(XStringConcat(user, '@'), target);
        break;
    }
    const int r = LoginValuesStep(*this, fw, "USER", sentUser, 3, true);
    if (r != kStepDone)
        return r;
    return LoginValuesStep(*this, fw, "PASS", sentPassword, 2, false);
}

int CFtpClient::LoginViaFirewallCommand(int type) {
    FirewallParts fw;
    if (!FirewallPartsOf(*this, &fw))
        return kStepUnusable;
    if (type == 5 || type == 7) {
        const int r = FirewallAccountLogin(*this, fw);
        if (r != kStepDone)
            return r;
    }
    const char* word = type == 4 || type == 5 ? "SITE" : "OPEN";
    int r = FirewallStep(*this, fw, word, serverInfo->addr, 2, true);
    if (r == kStepDone)
        r = LoginValuesStep(*this, fw, "USER", user, 3, false);
    if (r == kStepDone)
        r = LoginValuesStep(*this, fw, "PASS", password, 2, false);
    return r;
}

bool CFtpClient::FirewallLogin() {
    FirewallParts fw;
    if (!FirewallPartsOf(*this, &fw))
        return false;
    // The firewall sequences send the same login values as a direct login.
    password = param2 == "\n" ? XString("") : param2;
    const XString givenUser = user;
    XString givenPassword = password;
    const WipedAtExit wipeGiven{givenPassword};
    auto attempt = [&](int type) {
        // Every sequence starts from the given values.
        user = givenUser;
        password = givenPassword;
        state = kFtpNoErr;
        return type <= 3 || type == 8 ? LoginViaFirewall(type) : LoginViaFirewallCommand(type);
    };
    // A refused login is one only with a known type: while detecting, a wrong type is refused the same way.
    auto failed = [this](bool typeKnown) {
        if (state != kFtpClosedErr && state != kFtpDiscErr && state != kFtpUserErr &&
            !(typeKnown && state == kFtpLogin5Err))
            state = kFtpReplyErr;
        return false;
    };

    UInt8 saved = 0;
    const int type = serverInfo->GetFirewallType(&saved);
    if (type >= kFirewallTypeFirst && type <= kFirewallTypeLast)
        return attempt(type) == kStepDone ? true : failed(true);
    if (type != kFirewallAutoDetect)
        return true;

    int found = 0, skip = 0;
    if (saved >= kFirewallTypeFirst && saved <= kFirewallTypeLast) {
        const int r = attempt(saved);
        if (r == kStepDone)
            found = saved;
        else if (r == kStepUnusable)
            return failed(false);
        else
            skip = saved;
    }
    for (int t = kFirewallTypeFirst; found == 0 && t <= kFirewallTypeLast; ++t) {
        if (t == skip)
            continue;
        const int r = attempt(t);
        if (r == kStepDone)
            found = t;
        else if (r == kStepUnusable || state == kFtpClosedErr)
            return failed(false);
    }
    if (found == 0)
        return failed(false);
    // Offer the type that worked for saving with the server; the window stores it when the user agrees.
    state = kFtpSavePxM;
    questionButtons = kQuestionButtonsGoOnOrStop;
    AskQuestion(MakeFirewallCode(kFirewallAutoDetect, static_cast<UInt8>(found)));
    state = kFtpNoErr;
    return true;
}
