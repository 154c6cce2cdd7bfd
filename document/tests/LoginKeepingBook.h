#pragma once
// An address book without entries that takes down the logins it is asked to keep, entry by entry.

#include "document/tests/TestAddrBookLink.h"

#include <QStringList>

class LoginKeepingBook : public TestAddrBookLink {
public:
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
