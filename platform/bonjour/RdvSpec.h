#pragma once
// The "spec" text that computers running the program announce in their network-service TXT record, and the
// numbers packed into it: offsets 4-8 the port of the address-book exchange (parameter 1), 9-13 the port of
// the computer-to-computer server (parameter 2, 0 when it has stopped), offset 14 "A" when logins must be
// authorized (parameter 3).

#include <QByteArray>
#include <QString>

// The type the program announces itself under.
inline constexpr const char* kRdvOwnServiceType = "_kestrow._tcp.";

// The first string of a TXT record given as its raw bytes (length-prefixed strings): "" for an empty record
// or one of 255 bytes or more. The record comes from the network: a length byte beyond the data is cut to
// the bytes that are there.
QString RdvSpecFromTxtRecord(const QByteArray& record);

// Parameter 1, 2 or 3 of a "spec" text; 0 for a text shorter than 14 characters, a field that is not a
// number, or another parameter number.
int GetRdvParam(const QString& spec, int param);
