#pragma once
// An address book without entries that takes down the logins it is asked to keep, entry by entry.

#include "foundation/sheets/NAddrBookLink.h"

#include <QStringList>

class LoginKeepingBook : public NAddrBookLink {
public:
    int GroupCount() const override { return 0; }
    QString GroupName(int) const override { return {}; }
    void SelectGroup(int) override {}
    int ServerCount() const override { return 0; }
    std::optional<NAddrBookEntry> ServerAt(int) const override { return std::nullopt; }
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString&) const override { return std::nullopt; }
    QIcon IconForProtocol(int) const override { return {}; }
    void GetRemoteFavorList(QMenu*, const QString&, bool) override {}
    void SetUser(CFTypeRef entry, const QString& user) override { Take(entry, QStringLiteral("user ") + user); }
    void SetPass(CFTypeRef entry, const QString& pass) override { Take(entry, QStringLiteral("pass ") + pass); }
    void QuickSave() override { calls << QStringLiteral("save"); }

    QStringList calls;
    QList<CFTypeRef> entries; // the entry of each user and password kept

private:
    void Take(CFTypeRef entry, const QString& call) {
        calls << call;
        entries << entry;
    }
};
