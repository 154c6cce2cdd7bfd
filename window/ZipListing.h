#pragma once
// Reading what the archive tools print about an archive's members: "zipinfo -s" for ZIP archives and
// "tar -tv" (GNU and other tars) for the rest. The listing of one archive folder becomes the pane's file
// list: the folder's own members, one folder entry for every sub-folder (stored or not), and the byte sum
// of every sub-folder. Nothing here runs a tool, so every piece can be fed with text.

#include "foundation/files/CFileInfoList.h"
#include "window/NZIP.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct FSSpec;

// The kind of an archive from its file name's extension.
int ZipType(const QString& name);
// The extensions a pane opens as archives.
QStringList ZipExtensionsArray();

// tar prints bytes outside printable ASCII as "\ooo" (at most three octal digits) or as C escapes ("\n")
// and a backslash as "\\"; the result is the name's bytes, as the archive holds them. zipinfo prints
// names without escapes.
QByteArray DecodeZipName(const char* printed);
// The printed name as text: its decoded bytes read as UTF-8.
QString ConvertName(const char* printed);

// "Jan".."Dec", any case: 1-12; 0 for anything else.
int MonthStringToNumber(const char* text);
// True for "" and for decimal digits only; false for NULL.
bool OnlyDigits(const char* text);

// The argument array that lists one folder of an archive (element 0 the tool): "zipinfo -s archive
// folder*" for ZIP archives, "tar -t[z]vf archive folder" for the others. folder, as the listing printed it,
// is empty for the top level; given, it ends in "/" (one is added).
QStringList ZipListingCommand(int kind, const QString& archive, const QByteArray& folder);

// Reads the date of a listing line, cursor standing behind the size column; on success the cursor stands
// at the member's path. date receives year (four digits), month, day, hour, minute, second. now (seconds
// since 1970) places a tar date printed with a time instead of its year.
bool ReadDate(int kind, char** cursor, int64_t now, int date[6]);

// The bytes of every file below a folder of the archive, from the member lines of one listing.
class CFolderCounter {
public:
    // A file of the given size whose parent path (without a trailing "/") is folder; "" at the top.
    void Add(const std::string& folder, uint64_t size);
    // The bytes of the files in folder (without a trailing "/") and every folder below it.
    uint64_t Sum(const std::string& folder);
    void Clear();

private:
    std::unordered_map<std::string, uint64_t> files;  // bytes of the files directly in a folder
    std::unordered_map<std::string, uint64_t> totals; // bytes at or below a folder, made on the first Sum
    bool totalsMade = false;
};

// The parse of one listing: the lines of the tool's output go in, the pane's entries come out in list.
class CZipListingParser {
public:
    // folder is the archive folder shown (as the tool prints it; a final "/" is added), NULL for the top
    // level; list is filled and counter takes the members' sizes.
    CZipListingParser(int kind, const char* folder, CFileInfoList* list, CFolderCounter* counter,
                      int64_t now);

    // The ".." entry the listing starts with; at the top level it stands for the archive's own folder.
    void AddParentEntry(const FSSpec* archiveSpec);
    // Parses every complete line of buffer (length bytes, which the parser may overwrite) and moves an
    // unfinished last line to the buffer's start; returns its length. A line that fills the buffer alone
    // can never be finished: it is dropped.
    int ParseListingFrom(char* buffer, int length, int capacity);
    // The end of the output: the unfinished last line (carried bytes at buffer) counts as a line, and every
    // folder entry gets the byte sum of its folder.
    void Finish(char* buffer, int carried);
    // One line, parsed in place; false when it is no member line (headers, summaries, damaged lines).
    bool DecodeLine(char* line);

    // Of the line parsed last: 0 taken or skipped, 1 the entry could not be added, 12 the line did not parse.
    int LastError() const { return lastError; }

private:
    FileInfoClass* AddEntry(const char* name, uint64_t size, uint32_t attrib, const int* date,
                            const char* user, const char* group, const char* perm);

    int kind;
    std::string folder; // "" at the top level
    CFileInfoList* list;
    int64_t now;
    int lastError = 0;
    bool skippingLongLine = false;
    CFolderCounter* counter;
    std::unordered_map<std::string, FileInfoClass*> folders; // the folder entries listed so far, by name
};
