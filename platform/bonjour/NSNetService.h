#pragma once
// One service announced on the local network through the Avahi daemon: a name, a type, a domain, a port and
// a TXT record, published on this computer's host name. Its delegate hears on the main thread (the thread
// that made the object), always from the event loop, never from inside a call on the service.

#include <QByteArray>
#include <QString>

#include <memory>

class NSNetService;

class NSNetServiceDelegate {
public:
    virtual void NetServiceWillPublish(NSNetService* service) = 0;
    // The daemon cannot be reached or refused the service; the code is Avahi's error number.
    virtual void NetServiceDidNotPublish(NSNetService* service, const QString& errorCode) = 0;
    // A published service was withdrawn by Stop.
    virtual void NetServiceDidStop(NSNetService* service) = 0;

protected:
    ~NSNetServiceDelegate() = default;
};

class NSNetService {
public:
    // An empty domain is the daemon's default one; type as the program writes it ("_kestrow._tcp.").
    NSNetService(const QString& domain, const QString& type, const QString& name, int port);
    ~NSNetService();
    NSNetService(const NSNetService&) = delete;
    NSNetService& operator=(const NSNetService&) = delete;

    void SetDelegate(NSNetServiceDelegate* delegate) { iDelegate = delegate; }
    // The name announced: the one asked for, or the daemon's alternative after another service on the
    // network held it.
    QString Name() const { return iName; }
    QString Type() const { return iType; }
    QString Domain() const { return iDomain; }
    int Port() const { return iPort; }
    // Length-prefixed strings, as they go on the network; a published service announces them at once.
    bool SetTXTRecordData(const QByteArray& data);
    QByteArray TXTRecordData() const { return iTxt; }
    // Announces the service (again, with the record as it is now, when it is announced already).
    void Publish();
    // Withdraws it; the delegate hears of the stop when it had been published.
    void Stop();
    // The daemon has confirmed the name.
    bool IsEstablished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> iImpl;
    NSNetServiceDelegate* iDelegate = nullptr;
    QString iDomain;
    QString iType;
    QString iName;
    int iPort = 0;
    QByteArray iTxt;
};
