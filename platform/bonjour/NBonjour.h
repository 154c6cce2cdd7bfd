#pragma once
// Searches the local network for one type of service, resolves every service found and reports each
// resolved or removed one to its delegate, always on the main thread.

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

class NBonjourDelegate {
public:
    virtual ~NBonjourDelegate() = default;
    // A resolved service: {"name", "doma", "addr" (dotted IPv4), "spec", "port" (quint16)}; a removed one:
    // {"name", "doma", "spec": "rmv_addr"}. userData is the tag given to the search.
    virtual void AddFoundHost(const QVariantMap& host, void* userData) = 0;
};

class NBonjour {
public:
    NBonjour();
    ~NBonjour();
    NBonjour(const NBonjour&) = delete;
    NBonjour& operator=(const NBonjour&) = delete;

    void SetDelegate(NBonjourDelegate* delegate) { iDelegate = delegate; }
    // Stops a running search first; the stop then searches for the new type.
    void SearchForServicesOfType(const QString& type, void* userData = nullptr);
    void Stop();
    void Terminate();
    bool IsSearching() const { return iSearching.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> iImpl;
    QString iServiceType;
    NBonjourDelegate* iDelegate = nullptr;
    void* iUserData = nullptr;
    // Written by the Avahi callbacks, read by any thread that asks.
    std::atomic<bool> iSearching{false};
};
