#pragma once
// The listing file of a client whose server gives no text listing (WebDAV, S3): one line per entry,
// "`name`user`date`size`attrib`", the date being the 8 bytes of its UTCDateTime read as one unsigned 64-bit
// number in machine order. A backquote or "%" inside the name or user is written as %60 or %25 (and a line
// end as %0A or %0D), so no name can break its record; lines of older files read the same way.

#include <cstdio>

class CFtpClient;
class CFileInfoList;

// The longest line ReadListingCache takes, without its 0.
inline constexpr int kListingCacheLineMax = 16383;

// Writes one record per entry of the list but ".." (through the client's transfer buffer). True at the end of
// the list, also for an empty one; false when a write fails or a record would not fit the buffer.
bool WriteListingCacheRecord(CFtpClient* client, CFileInfoList* list, FILE* stream);
// Appends one entry per record, the name shown through the server's text encoding. True when the whole
// stream was read; false at the first bad record (entries read before it stay in the list).
bool ReadListingCache(CFtpClient* client, CFileInfoList* list, FILE* stream);
