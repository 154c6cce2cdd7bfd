#pragma once
// The FTP server that shares this computer with other computers: one per process, started and stopped from
// any main window. Kestrow runs the launcher "kestrow-share" (directly when it runs as root, else through
// pkexec), writes the server's argument vector on the launcher's standard input, and keeps that input open:
// when Kestrow ends, however it ends, the launcher sees it close and stops the server.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <sys/types.h>

class QProcess;

// What the server is started with (the preferences' sharing settings, the host and the free port).
struct CtCServerSettings {
    QString bundlePath;
    int port = 0;
    QString hostName;
    QString home;
    bool ssl = false;
    bool chroot = false;
    QString ip;
    QString user;
    QString password;
};

// The server's argument vector in its order: program, "-S" port, "-E", "-v" host, "-lpuredb:" database,
// "-2" home, "-Y2", "-A", "-3" address (unless "" or "*"), "-7" user and "-8" password (when a user is set).
// User and password travel whole, whatever their length.
QList<QByteArray> CtCServerArguments(const CtCServerSettings& settings);

// The host name as the server announces it: cut before its last ".", "Kestrow" when there is none.
QString CtCHostName(const QString& hostName);

// A TCP port no one listens on now (bind to port 0 and read it back); 0 when none can be had.
int FreeTcpPort();

class CtCServer {
public:
    static CtCServer& Shared();
    // Stops a running server, then starts one with the preferences' settings; false when nothing started.
    bool Start();
    // Stops the running server, if any, and waits (a few seconds at most) until it has ended.
    void Stop();
    // A server runs (its launcher has not ended).
    bool Started() const { return iPid != -1; }
    // The running server's port; -1 when none runs.
    int Port() const { return Started() ? iPort : -1; }
    pid_t ProcessId() const { return iPid; }
    // Called with the port after a start and with 0 once the server has ended (stopped or by itself).
    std::function<void(int)> iAnnounce;
    // The launcher; found beside the program or in the install's libexec/kestrow/ unless set.
    QString iLauncherPath;
    // The launcher's complaint when it ended by itself (a refused folder, a server that cannot start).
    QString LastError() const { return iLastError; }
    // The PEM file (certificate and key) TLS uses, made once in the data folder; empty when it cannot be.
    static QString Certificate();

private:
    QString LauncherPath() const;
    void Ended();
    QProcess* iProcess = nullptr;
    pid_t iPid = -1;
    int iPort = -1;
    QString iLastError;
};
