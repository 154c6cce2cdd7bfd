#pragma once
// Dictionaries the program keeps in property-list files of its own (the user defaults, the droplet index).
// A damaged file is set aside rather than overwritten with defaults, and a process changing the file merges
// its change into what is there, under an advisory lock that every writer of the file takes.

#include <QString>
#include <QVariantMap>

#include <functional>

enum class SettingsFileRead {
    Read,     // *map holds the file's dictionary
    Missing,  // no file, or an empty one
    SetAside, // the file was no property-list dictionary and now bears the set-aside name
    Failed,   // the file is there but out of reach (or could not be moved away): it must not be replaced
};

// Reads the dictionary of the file (of a link's target). A file that is not a property-list dictionary is
// renamed to FreeSetAsidePath() of it, with one line in the log naming the new name (also given through
// asidePath); that is done under the lock writers take, after reading the file again, so a good file
// another instance wrote there meanwhile is read, not set aside. *map is empty unless the result is Read.
SettingsFileRead ReadSettingsFile(const QString& path, QVariantMap* map, QString* asidePath = nullptr);

// Reads the file as ReadSettingsFile does, lets `change` edit the dictionary (told whether the file held
// one), and writes it back; all of it under an exclusive lock on "<file>.lock" beside the file. False, with
// nothing written, when the lock cannot be had, the file is out of reach or the write fails. *written
// receives the dictionary now in the file.
bool UpdateSettingsFile(const QString& path, const std::function<void(QVariantMap* map, bool found)>& change,
                        QVariantMap* written = nullptr);
