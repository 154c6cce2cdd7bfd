#pragma once
// An in-memory address-book link holding one server, as the pane's address-book menu reaches it.

#include "engine/serverinfo/CServerInfo.h"
#include "foundation/sheets/NAddrBookLink.h"

// An address book holding one server, known by its URL.
class OneServerBook : public NAddrBookLink {
public:
    int GroupCount() const override { return 0; }
    QString GroupName(int) const override { return {}; }
    void SelectGroup(int) override {}
    int ServerCount() const override { return 0; }
    std::optional<NAddrBookEntry> ServerAt(int) const override { return std::nullopt; }
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString&) const override { return std::nullopt; }
    QIcon IconForProtocol(int) const override { return {}; }
    void GetRemoteFavorList(QMenu*, const QString&, bool) override {}
    bool CServerInfoOfOryginal(const QString& url, CServerInfo* server) const override {
        if (url != QLatin1String(kUrl))
            return false;
        *server = record;
        return true;
    }
    static constexpr const char* kUrl = "x-kestrow-test:server";
    CServerInfo record;
};
