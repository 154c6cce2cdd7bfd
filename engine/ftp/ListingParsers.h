#pragma once
// The line parsers of remote folder listings: UNIX "ls -l" lines (with and without a link count), DOS/Windows
// lines, VMS lines (whose name may stand alone on the line before its data) and bare names. Each parser
// turns one line into a file entry appended to a list. Lines are parsed in place: the tokenizers write zero
// bytes over separators, so a caller that needs the line afterwards passes a copy.
//
// Everything a parser reads or keeps between lines lives in the ListingParseState its client owns, so two
// clients listing at the same time (two VMS servers included) never see each other's half-parsed state.

#include "engine/EngineConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/text/TextEncodingConverter.h"

#include <cstdint>
#include <functional>
#include <string>

struct ListingParseState {
    int listFormat = kListFormatDetect; // EListingFormat
    int parseError = kParseOk;          // EListingParseError of the line parsed last
    // The name of a VMS entry whose data follows on the next line (kept while parseError is 27).
    std::string vmsPendingName;
    // The date of the listing's ".." line (year, month, day, hour, minute, second); year -1: none seen.
    int folderDate[6] = {-1, 0, 0, 0, 0, 0};
    bool showDotFiles = false; // listing option 1: names starting with "." are listed (flag 8)
    bool showLinks = false;    // listing option 2: link lines are listed (flag 32)
    // The server's SYST text, which breaks ties when detecting the format and the path style.
    std::string systemText;
    // Server text to Unicode for display names; NULL takes the shared ISO Latin-1 converter. A client sets
    // makeDisplayName instead, so names are read in its server's own encoding.
    TECObjectRef converter = nullptr;
    std::function<void(const char* name, CString* display)> makeDisplayName;
    // True when makeDisplayName reads a name of ASCII characters as those same characters (see
    // EncodingKeepsAscii): such a name is then its own display name, made into a string only when first
    // asked for. Without makeDisplayName the converter decides (the shared Latin-1 one keeps ASCII).
    bool displayKeepsAscii = false;
    // Seconds since 1970 for "this year" and "tomorrow"; empty: the system clock. Tests fix it.
    std::function<int64_t()> clock;
    // Entries of the current listing left out because their names do not name an item of the folder.
    int refusedNames = 0;
    // Entries of the current listing that are links, their targets still in their names: none, and the
    // listing needs no walk to resolve them.
    int links = 0;
    // The exact name of the UNIX line parsed next, when the server sent it apart from the line (SFTP): the
    // line then supplies the other columns only. Its name column cannot carry every name: a blank after a
    // year is taken for padding and a line feed ends it. NULL: the name is the line's.
    const char* exactName = nullptr;

    // Forgets what the previous listing left: format, error, pending VMS name, folder date, refused names,
    // links.
    void BeginListing(int format);
    int64_t Now() const;
    // Local year, month and day of a moment, cached for the last two moments asked ("now" and "tomorrow").
    void LocalDate(int64_t seconds, int* year, int* month, int* day);

private:
    int64_t cachedSeconds[2] = {INT64_MIN, INT64_MIN};
    int cachedParts[2][3] = {};
    int cacheNext = 0;
};

// Format detection and dispatch: detects the format from the line while listFormat is 0, then parses the
// line with that format's parser. An unknown format or an undetectable line: error 12, false.
bool ParseListingLine(ListingParseState& client, char* line, CFileInfoList* list);
// A line of a listing in its turn, as a client reads its listing: a line no format reads (a "total" line, a
// heading) or a VMS name waiting for its data line has the format found again from the next line. `format`
// is the format the listing has shown so far, kept by the caller between lines. False: the listing cannot go
// on (parseError says why).
bool ParseListingLineInTurn(ListingParseState& client, int* format, char* line, CFileInfoList* list);
// The format a line looks like, 0 when it tells nothing. The line is not changed.
int DetectListingFormat(const ListingParseState& client, const char* line);

// True when the line was added or skipped on purpose; false with client.parseError set otherwise.
bool ParseUnixListingLine(ListingParseState& client, char* line, CFileInfoList* list);
bool ParseUnixNoLinkCountLine(ListingParseState& client, char* line, CFileInfoList* list);
bool ParseDosListingLine(ListingParseState& client, char* line, CFileInfoList* list);
bool ParseVmsListingLine(ListingParseState& client, char* line, CFileInfoList* list);
bool ParseBareNameLine(ListingParseState& client, char* line, CFileInfoList* list);

// True when every byte below 0x80 is read as the same character in the encoding, or the encoding is one
// this system cannot read (names are then read as Latin-1): all but UTF-16.
bool EncodingKeepsAscii(CFStringEncoding encoding);

// The path style a listed folder's path shows, given the style known so far, the listing format and the
// server's SYST text: "X:\..." is DOS; a DOS guess without that pattern becomes UNIX unless the listing is
// DOS; a style still unknown on a VMS system is VMS.
int DetectPathStyleFrom(int pathStyle, int listFormat, const char* systemText, const char* path);

// Helpers, exposed for the tests.
int MonthFromName(const char* text); // "Jan".."Dec" in any case: 1-12; 0 otherwise
bool IsMonthName(const char* text);
bool IsAllDigits(const char* text); // "" counts as digits
// "(RWED,RWED,RE,)" gives "-rwxrwxr-x": owner, group and world of a VMS protection; NULL: "----------".
std::string VmsProtectionToMode(const char* text);
// The next token at *cursor, passing over the empty tokens of consecutive separators; NULL at the end.
// The separator that ended the token is overwritten with 0 and stored in *endedBy (0 at the line's end).
char* NextNonEmptyToken(char** cursor, const char* separators, char* endedBy = nullptr);
// "hh:mm" is a time of this year, anything else a year whose last digits are read from the third character.
void ParseTimeOrYear(ListingParseState& client, const char* text, int* date);
// A date of this year that lies after tomorrow was written last year.
void FixFutureYear(ListingParseState& client, int* date);
