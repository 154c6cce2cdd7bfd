#pragma once
// Sounds of the desktop's sound theme and of files the user chose, through the desktop's event sound
// library. Without a sound device nothing is heard and nothing fails; no call waits for a sound to end.

#include <QString>

#include <cstdint>

namespace sound {

// One event of the sound theme ("bell", "trash-empty").
void PlayEvent(const char* eventId);
// The short sound that draws the user's attention.
inline void NSBeep() {
    PlayEvent("bell");
}
// Plays the file and stops the sound `previous` named (0: none); answers the new sound's number.
uint32_t PlayFile(const QString& path, uint32_t previous);
// The event id or file asked for last, whether or not a device played it; empty before any.
QString LastRequest();

} // namespace sound
