#pragma once
// The account value of a computer-to-computer login: the length of the machine's name and the name in
// Base64, so the peer can show who connects.

#include "foundation/strings/XString.h"

#include <string>

// The machine's name: PRETTY_HOSTNAME of the machine-info file when it sets one, else the host name; ""
// when neither is known. The file is a parameter so tests can give their own.
std::string MachineName(const char* machineInfoPath = "/etc/machine-info");

// The first two decimal digits of the name's byte count, then the Base64 of its bytes without line ends;
// "00Kestrow" for an empty name.
std::string CtCAccountFor(const std::string& name);

// CtCAccountFor(MachineName()).
void MakeCtCAccount(XString* out);
