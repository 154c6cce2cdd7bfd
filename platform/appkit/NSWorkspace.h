#pragma once
// Icons the desktop shows for kinds of files and for a given file, at the size asked for.

#include <QIcon>
#include <QString>
#include <QUrl>
#include <cstdint>

class NSWorkspace {
public:
    // The icon of a four-character file type: the alert kinds ('stop', 'note', 'caut'), folders ('fldr'),
    // the trash ('trsh', 'tdel') and applications ('APPL'); every other type gets the plain document icon.
    static QIcon iconForFileType(uint32_t type);
    // The icon the desktop gives this file or folder.
    static QIcon iconForFile(const QString& path);
    // Shows the item selected in the desktop's file manager (its FileManager1 service on the session bus);
    // where no file manager answers, the folder opens with the desktop's default program instead.
    static void selectFile(const QUrl& item, const QUrl& folder);
    // A four-character code from its text, first character in the high byte.
    static constexpr uint32_t FourCC(const char (&code)[5]) {
        return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
    }
};
