#pragma once
// The numbers a computer running this program announces in the TXT "spec" of its Bonjour service.

#include <QString>

// 1: the port of the peer's address-book exchange (characters 4 to 8), 2: the port of its file service
// (characters 9 to 13), 3: 1 when it asks to be authorised ("A" at character 14), else 0. A text shorter
// than 14 characters, a field that holds no number and any other parameter give 0.
int GetRdvParam(const QString& spec, int param);
