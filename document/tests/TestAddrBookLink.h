#pragma once
// An address book in memory for tests: servers known by their object URL, and the connections recorded as
// recent. Installed with NAddrBookLink::SetShared for as long as a test needs it.
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/sheets/NAddrBookLink.h"

#include <QIcon>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class TestAddrBookLink : public NAddrBookLink {
public:
    int GroupCount() const override { return 0; }
    QString GroupName(int) const override { return {}; }
    void SelectGroup(int) override {}
    int ServerCount() const override { return 0; }
    std::optional<NAddrBookEntry> ServerAt(int) const override { return std::nullopt; }
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString& url) const override {
        const auto it = servers.find(url);
        if (it == servers.end())
            return std::nullopt;
        return NAddrBookEntry{url, CFStringGetQString(it->second.name.Get()), it->second.protocol};
    }
    QIcon IconForProtocol(int) const override { return {}; }
    void GetRemoteFavorList(QMenu*, const QString&, bool) override {}
    void StoreRecentConnection(CFTypeRef object) override { recorded.push_back(object); }
    bool CServerInfoOfOryginal(const QString& url, CServerInfo* server) const override {
        const auto it = servers.find(url);
        if (it == servers.end())
            return false;
        *server = it->second;
        // As the real address book does, the record names the entry it came from.
        if (server->GetABObject() == nullptr) {
            CFStringRef object = CFStringCreateWithQString(url);
            server->SetABObject(object);
            CFRelease(object);
        }
        return true;
    }

    std::map<QString, CServerInfo> servers;
    std::vector<CFTypeRef> recorded;
};
