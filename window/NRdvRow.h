#pragma once
// One row of the Bonjour window: a service found on the local network (or the placeholder for any other
// computer running the program).

#include <QIcon>
#include <QList>
#include <QString>

class NRdvRow {
public:
    NRdvRow(const QString& name, const QString& domain, const QString& addr, int port, const QIcon& icon,
            bool container);

    bool IsServer() const { return iContainer; }
    // Scaled to 16 × 16; a null icon clears it.
    void SetIcon(const QIcon& icon);
    bool isEqualToString(const QString& addr) const { return iIPAddr == addr; }
    bool IsEqualToServer(const NRdvRow& other) const;

    QIcon iIcon;
    QString iName;
    QString iDomain;
    QString iIPAddr;
    int iPort = 0;
    bool iAuthorize = false;
    bool iContainer = false;
    bool iEnabled = true;
};

// The index of the first row equal to `row` as a server (address, name and domain); -1 for none.
qsizetype ContainsRdvObject(const QList<NRdvRow>& rows, const NRdvRow* row);
