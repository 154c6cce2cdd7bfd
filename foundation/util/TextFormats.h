#pragma once
// Texts the transfer code shows the user: localised byte strings, byte counts, dates, the one-byte text XOR
// as a string, and the six items of the overwrite question.

#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/cf/CFString.h"
#include "platform/files/FilesTypes.h"

#include <QVariantList>

// The localised text of key in MacRoman (the key itself when the table lacks it); "" when there is none.
void LocalizedXString(XString* out, CFStringRef key);

// The text with every byte XORed with 0x27, read as MacRoman; *out is a new string the caller releases.
void XorTextToCFString(const char* text, CFStringRef* out);

// "1,234,567 B": the digits grouped by three with the preferences' thousands separator, then the byte unit.
// A new string the caller releases.
CFStringRef FormatByteCount(UInt64 bytes);
// The date (short style) and the time (medium style) of the user's locale; "?" when either fails. A new
// string the caller releases.
CFStringRef FormatDateTimeText(const UTCDateTime* date);

// Default actions of the overwrite question and their letters.
enum EOverwriteAction : int {
    kOverwriteActionD = 1,
    kOverwriteActionU = 2,
    kOverwriteActionL = 3,
    kOverwriteActionR = 4,
    kOverwriteActionA = 5,
};

// Name, the two sides' sizes and dates, and the default action's letter, as six texts. The first side is the
// incoming item (the server's file of a download, the local file of an upload, the source of a copy, the
// member of an archive), the second the item already there: the question labels them by the letter.
QVariantList MakeOverwriteInfoArray(CFStringRef name, UInt64 incomingSize, UInt64 existingSize,
                                    const UTCDateTime* incomingDate, const UTCDateTime* existingDate,
                                    int action);
// Items 1 to 5 into the five holders (a missing one is "?"), the letter into *action. False for NULL or
// fewer than six items.
bool ReadOverwriteInfoArray(const QVariantList* array, CString* fields[5], int* action);

// The download folder of the desktop (XDG_DOWNLOAD_DIR); true when it exists.
bool GetICDownloadFolder(FSSpec* spec);
