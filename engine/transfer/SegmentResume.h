#pragma once
// A half-done segmented download that the user opened again goes on in segments from the parts already in
// its target, without the question about the existing file. The request names the target and the size the
// server's file had; the next download of a client into that target takes it (once) and runs the remaining
// ranges over several connections. Requests are kept per target, so any client may be the one that connects.

#include "platform/cf/MacTypes.h"

#include <string>

class CFtpClient;
class FileInfoClass;

// Asks that the next download into target resume its stored segments; expectedSize is the server file's
// size the stored row was made for.
void RequestSegmentResume(const std::string& target, UInt64 expectedSize);
// Takes the request for target, if any; true when there was one.
bool TakeSegmentResume(const std::string& target, UInt64* expectedSize);
// Continues the stored segmented download of remoteName (in the client's current folder) into localPath;
// *whole tells whether the whole file arrived. When the server's file is no longer the size the row was made
// for, the parts belong to another file: they are dropped and the whole file is fetched anew, in segments.
// False, with nothing changed, when the download cannot go in segments (a text transfer, FTP over TLS, a
// server that does not tell the file's size): the caller downloads it in one stream.
bool ResumeDownloadInSegments(CFtpClient& client, const FileInfoClass& entry, const std::string& localPath,
                              const char* remoteName, UInt64 expectedSize, bool* whole);
