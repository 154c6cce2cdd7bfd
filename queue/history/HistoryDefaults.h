#pragma once
// The user default that switches the transfer history on or off. It is kept in this process for now; the
// application's shared user defaults take over reading and writing it when they arrive, behind these two
// functions.

// The user-defaults key; the registered value is YES.
inline constexpr char kHistoryLogDefault[] = "historyLog";

bool HistoryLogDefault();
void SetHistoryLogDefault(bool on);
