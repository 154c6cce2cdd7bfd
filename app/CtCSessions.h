#pragma once
// The sharing server's table of sessions, read on SIGUSR1. The server keeps it in a System V segment under
// a System V semaphore of the same key: 12 records of 92 bytes (state, login time, the user name as two
// length digits and Base64, a text and a 16-bit field). Kestrow only reads it.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

inline constexpr int kCtCSessionKey = 452805;
inline constexpr size_t kCtCSessionRecordSize = 92;
inline constexpr int kCtCSessionRecords = 12;
inline constexpr size_t kCtCSessionTableSize = kCtCSessionRecordSize * kCtCSessionRecords;
// How long a read waits for the writer's lock before it gives up.
inline constexpr int kCtCSessionLockSeconds = 2;

// Copies the table into `out` (kCtCSessionTableSize bytes): free records get only their state (-1), occupied
// ones their fields. False when there is no segment, the semaphore cannot be had, or the lock is not
// granted within the time-out. No segment: no semaphore set is made either.
bool ReadCtCSessionTable(unsigned char* out);
// The binary lock, undone by the system if this process ends holding it; false on a time-out or error.
bool LockSessionTable(int semaphoreSet, int number);
bool UnlockSessionTable(int semaphoreSet, int number);
// The user name of a record's name field; "Kestrow" when it cannot be decoded.
QString DecodeSessionName(const char* field);
// One "HH:MM - name" line per occupied record (local login time), in table order.
QStringList CtCSessionLines(const unsigned char* table);
// SIGUSR1: the current sessions go to the application's log.
void ListCtCSessions();
