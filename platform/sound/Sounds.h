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
// Plays the file and stops the sound `previous` named (0: none); answers the new sound's number. `playable`,
// when given, tells whether the file was a readable regular file that the library could read as a sound (a
// missing sound device is not the file's fault: it still counts as playable).
uint32_t PlayFile(const QString& path, uint32_t previous, bool* playable = nullptr);
// Stops the sound PlayFile answered (0: none).
void StopFile(uint32_t sound);
// What LastRequest answers after SystemBeep.
constexpr char kSystemBeep[] = "beep";
// The window system's bell, which needs neither a sound theme nor a sound server.
void SystemBeep();
// The event id or file asked for last, whether or not a device played it; empty before any.
QString LastRequest();

} // namespace sound
