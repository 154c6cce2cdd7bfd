#pragma once
// The SFTP protocol layer: packet framing over the session's stream, the version exchange and each request
// with its reply. Requests run one at a time on the session's worker thread.
//
// What the server sends is checked before it is used: a packet over the size limit, a string longer than
// its packet, a reply to another request or of an unexpected type is a connection error that ends the
// session (state 14, the connection marked broken); nothing is decoded from a reply that broke a rule.

#include "protocols/sftp/SftpAttrib.h"
#include "protocols/sftp/SftpConnection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SftpBuffer;

// The stream can no longer be used: marks the connection broken and gives the client the state.
void SftpEndSession(SftpConnection& conn, int state);

// ---- Packet layer ----

// Traces the packet, then writes its length and the packet. False (state 14) when it could not be written.
// tail: bytes that end the packet, sent after it as they are (a WRITE's data, without a copy).
bool SftpSendPacket(SftpConnection& conn, SftpBuffer& packet, const void* tail = nullptr,
                    uint32_t tailLength = 0);
// One whole packet into the cleared buffer (type byte first). False when the session ended meanwhile.
bool SftpGetPacket(SftpConnection& conn, SftpBuffer& packet);
// Clears the buffer, reads a packet and its type and id.
bool SftpGetReply(SftpConnection& conn, SftpBuffer& packet, uint8_t* type, uint32_t* id);
// A reply's id must be the one asked for; otherwise the session ends.
bool SftpCheckReplyId(SftpConnection& conn, uint32_t received, uint32_t expected);
// SftpGetReply and SftpCheckReplyId: the reply to id, with its type.
bool SftpGetReplyTo(SftpConnection& conn, SftpBuffer& packet, uint32_t id, uint8_t* type);
// A reply of a type the request cannot take ends the session: "Expected SSH2_FXP_<what>(%u) packet, got %u".
void SftpUnexpectedReply(SftpConnection& conn, const char* what, unsigned expected, unsigned received);
// What was decoded from packet is whole; otherwise the session ends (state 1 when memory ran out, else 14).
bool SftpPacketIntact(SftpConnection& conn, const SftpBuffer& packet);

// The status code of the STATUS reply to id; -1 when the session ended.
int SftpGetStatus(SftpConnection& conn, uint32_t id);
// The handle of the HANDLE reply to id; false on a STATUS reply ("Couldn't get handle: %s", its code to
// status) or a fault.
bool SftpGetHandle(SftpConnection& conn, uint32_t id, std::string* handle, uint32_t* status = nullptr);
// id, then the text (and the attributes).
bool SftpSendStringRequest(SftpConnection& conn, uint32_t id, uint8_t type, const std::string& text);
bool SftpSendStringAttribRequest(SftpConnection& conn, uint32_t id, uint8_t type, const std::string& text,
                                 const SftpAttrib& attrib);

// ---- Requests ----

// INIT with version 3 and the VERSION reply; nullptr when the server answered something else or the stream
// failed. The record keeps trace and client for every later request. initSent: INIT went out already (with
// SftpSendInit on a record over the same stream), only the VERSION reply is read.
std::unique_ptr<SftpConnection> SftpInit(int fdIn, int fdOut, uint32_t blockSize, uint32_t numRequests,
                                         SftpTraceFn trace, SCFtpClient* client, bool initSent = false);
bool SftpSendInit(SftpConnection& conn);
// When the server names its limits (the limits extension), the block becomes the longest READ and WRITE it
// takes. False only when the session ended.
bool SftpTakeServerLimits(SftpConnection& conn);

bool SftpRealPath(SftpConnection& conn, const std::string& path, std::string* out);
// quiet: a failure is only a debug line (the glob and the lookups ask this way).
bool SftpStat(SftpConnection& conn, const std::string& path, bool quiet, SftpAttrib* out);
bool SftpLstat(SftpConnection& conn, const std::string& path, bool quiet, SftpAttrib* out);
// These return the status code (0 success), or -1 when the session ended.
int SftpSetStat(SftpConnection& conn, const std::string& path, const SftpAttrib& attrib);
int SftpRemove(SftpConnection& conn, const std::string& path);
int SftpMkdir(SftpConnection& conn, const std::string& path, const SftpAttrib& attrib);
int SftpRmdir(SftpConnection& conn, const std::string& path);
int SftpRename(SftpConnection& conn, const std::string& from, const std::string& to);
// The posix-rename extension: replaces what to names. Only for a server that offered it.
int SftpPosixRename(SftpConnection& conn, const std::string& from, const std::string& to);
int SftpClose(SftpConnection& conn, const std::string& handle);

// ---- Folders ----

// The path is a folder; otherwise an error line: "Can't check target" when the server gives no permissions,
// notFolderFormat (with the path) when it is something else.
bool SftpCheckFolder(SftpConnection& conn, const std::string& path, const char* notFolderFormat);

// The real path must be a folder; then OPENDIR. True when a handle came.
bool SftpOpenFolder(SftpConnection& conn, const std::string& path, std::string* handle);
// One READDIR: the number of entries now waiting in packet (read them with SftpReadFolderEntry), 0 at the
// end of the folder, -1 on an error (the handle is closed on an error status, which goes to status).
int SftpReadFolderStep(SftpConnection& conn, const std::string& handle, SftpBuffer& packet,
                       uint32_t* status = nullptr);
bool SftpReadFolderEntry(SftpConnection& conn, SftpBuffer& packet, SftpDirEntry* entry);
// Every entry of the folder; print writes each long name to standard output. A name holding a slash or a NUL
// is left out with an error line. The status code (0 success, a refusal never 0), or -1 when the session
// ended.
int SftpReadWholeFolder(SftpConnection& conn, const std::string& path, bool print,
                        std::vector<SftpDirEntry>* out);

// ---- Path-level operations (results: 1 success, 0 failure, -1 where noted) ----

std::string SftpMakeAbsolute(const std::string& path, const std::string& currentPath);
int SftpChangeFolder(SftpConnection& conn, const std::string& path, std::string& currentPath);
// "." becomes the real path of "." (stays "." when the server cannot say).
int SftpCurrentFolder(SftpConnection& conn, std::string& currentPath);
int SftpMakeFolder(SftpConnection& conn, const std::string& name, const std::string& currentPath);
int SftpRenamePath(SftpConnection& conn, const std::string& from, const std::string& to,
                   const std::string& currentPath);
// A rename whose target the user agreed to replace. Plain RENAME refuses a taken name, so the server's
// posix-rename does it where offered; elsewhere the item in the way is renamed aside in its folder, the
// source takes its name, and only then the aside item goes (it comes back when the source could not move).
// A folder is neither replaced nor put in place of a file on that second road.
int SftpReplacePath(SftpConnection& conn, const std::string& from, const std::string& to,
                    const std::string& currentPath);
int SftpRemoveFolder(SftpConnection& conn, const std::string& name, const std::string& currentPath);
// Removes every match of the pattern (the pattern itself when nothing matches).
int SftpRemoveFiles(SftpConnection& conn, const std::string& pattern, const std::string& currentPath);
// text: an octal mode, a blank, a pattern; the mode is set on every match.
int SftpSetMode(SftpConnection& conn, const std::string& text, const std::string& currentPath);
// The one match of name with its attributes: 1, or -1 when nothing (or more than one item) matches or the
// server gives no attributes. A download starts with this lookup.
int SftpLookupRemoteFile(SftpConnection& conn, const std::string& name, const std::string& currentPath,
                         std::string* path, SftpAttrib* attrib);
// 1 with the size, or -1 (size 0) when the lookup fails or the server gives no size.
int SftpRemoteSize(SftpConnection& conn, const std::string& name, const std::string& currentPath,
                   uint64_t* size);
// Where an upload of name goes: absolute against the current path, the current path without a name.
std::string SftpUploadPath(const std::string& name, const std::string& currentPath);

// A backslash before each character the glob would read as special, the backslash itself included, so that
// the name matches only itself.
std::string SftpGlobQuote(const std::string& name);
