#pragma once
// The user default that switches the transfer history on or off, read from the application's user defaults.

// The user-defaults key; the registered value is YES.
inline constexpr char kHistoryLogDefault[] = "historyLog";

bool HistoryLogDefault();
void SetHistoryLogDefault(bool on);
