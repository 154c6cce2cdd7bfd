#pragma once
// How a server's values (stored or of a list entry) become the server record every protocol client is
// started from.

#include "engine/serverinfo/CServerInfo.h"

#include <QString>
#include <QVariantMap>

// The record of a server whose attributes are `values` (by key, password and proxy text in their scrambled
// form) and whose name reads as `name`. Byte-string fields take the texts' UTF-8 bytes, so a user name or
// password beyond ASCII reaches the server; no string field of the result is left unset.
CServerInfo ServerRecordFromValues(const QVariantMap& values, const QString& name);

// The plain text of a scrambled password or proxy value: "" for none.
QString UnscrambledText(const QVariant& stored);
// The scrambled form a plain text is stored in.
QByteArray ScrambledText(const QString& plain);

// The name of a server that has none of its own: its address, without the password an address typed as a URL
// may carry, since a name goes where a password must not (titles, the saved tabs, download rows).
QString AddressAsName(const QString& address);
