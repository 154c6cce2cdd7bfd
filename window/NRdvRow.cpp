/*
 * Builds the rows of a service list and finds a row's match in a list by address, name and domain.
 */
#include "window/NRdvRow.h"

namespace {
constexpr int kRowIconSize = 16;
}

NRdvRow::NRdvRow(const QString& name, const QString& domain, const QString& addr, int port, const QIcon& icon,
                 bool container)
    : iName(name), iDomain(domain), iIPAddr(addr), iPort(port), iContainer(container) {
    SetIcon(icon);
}

void NRdvRow::SetIcon(const QIcon& icon) {
    iIcon = icon.isNull() ? QIcon() : QIcon(icon.pixmap(kRowIconSize, kRowIconSize));
}

bool NRdvRow::IsEqualToServer(const NRdvRow& other) const {
    // Port, icon and flags are left out, so the same service seen on another port still counts as
    // equal.
    return iIPAddr == other.iIPAddr && iName == other.iName && iDomain == other.iDomain;
}

qsizetype ContainsRdvObject(const QList<NRdvRow>& rows, const NRdvRow* row) {
    if (row == nullptr)
        return -1;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).IsEqualToServer(*row))
            return i;
    return -1;
}
