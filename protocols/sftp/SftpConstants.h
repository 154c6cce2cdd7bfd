#pragma once
// The numbers of the SFTP core: packet and status types, attribute and open flags, limits, log levels and the
// trace kinds of packets. Nothing else in the core spells them.

#include "engine/EngineConstants.h"

#include <cstdint>

// Protocol version we speak; a server that answers 0 gets the old stat request and a smaller block.
inline constexpr uint32_t kSftpVersion = 3;

// Packet types.
enum ESftpPacket : uint8_t {
    kSftpInit = 1,
    kSftpVersionReply = 2,
    kSftpOpen = 3,
    kSftpClose = 4,
    kSftpRead = 5,
    kSftpWrite = 6,
    kSftpLstat = 7, // also the stat request of version 0
    kSftpFstat = 8,
    kSftpSetstat = 9,
    kSftpFsetstat = 10,
    kSftpOpendir = 11,
    kSftpReaddir = 12,
    kSftpRemove = 13,
    kSftpMkdir = 14,
    kSftpRmdir = 15,
    kSftpRealpath = 16,
    kSftpStat = 17,
    kSftpRename = 18,
    kSftpReadlink = 19,
    kSftpSymlink = 20,
    kSftpStatus = 101,
    kSftpHandle = 102,
    kSftpData = 103,
    kSftpName = 104,
    kSftpAttrs = 105,
    kSftpExtended = 200,
    kSftpExtendedReply = 201,
};
// The extension that renames onto a taken name in one step, as rename(2) does, and its version text.
inline constexpr const char* kSftpPosixRenameExtension = "posix-rename@openssh.com";
inline constexpr const char* kSftpPosixRenameVersion = "1";

// Types up to this one are requests (trace kind 4), the others replies.
inline constexpr uint8_t kSftpLastRequestType = 99;

// Status codes of a STATUS reply.
enum ESftpStatus : uint32_t {
    kSftpOk = 0,
    kSftpEof = 1,
    kSftpNoSuchFile = 2,
    kSftpPermissionDenied = 3,
    kSftpFailure = 4,
    kSftpBadMessage = 5,
    kSftpNoConnection = 6,
    kSftpConnectionLost = 7,
    kSftpOpUnsupported = 8,
    kSftpLastStatus = kSftpOpUnsupported,
};

// Attribute flags.
inline constexpr uint32_t kSftpAttrSize = 0x1;
inline constexpr uint32_t kSftpAttrUidGid = 0x2;
inline constexpr uint32_t kSftpAttrPermissions = 0x4;
inline constexpr uint32_t kSftpAttrTimes = 0x8;
inline constexpr uint32_t kSftpAttrExtended = 0x80000000;
inline constexpr uint32_t kSftpAttrFromStat =
    kSftpAttrSize | kSftpAttrUidGid | kSftpAttrPermissions | kSftpAttrTimes;

// Open flags.
inline constexpr uint32_t kSftpOpenRead = 0x1;
inline constexpr uint32_t kSftpOpenWrite = 0x2;
inline constexpr uint32_t kSftpOpenCreate = 0x8;
inline constexpr uint32_t kSftpOpenTruncate = 0x10;

// File type bits of the permissions.
inline constexpr uint32_t kSftpTypeMask = 0xF000;
inline constexpr uint32_t kSftpTypeDirectory = 0x4000;

// Connection defaults.
inline constexpr uint32_t kSftpBlockSize = 16385;
inline constexpr uint32_t kSftpBlockSizeVersion0 = 20480; // at most, for a version-0 server
inline constexpr uint32_t kSftpOutstandingRequests = 16;
inline constexpr uint32_t kSftpFirstRequestId = 1;
// What a session asks for: as many requests in flight as keep the stream busy, each as long as the server
// says it takes (its limits extension), else as long as every server must take (packets of 34,000 bytes).
inline constexpr uint32_t kSftpSessionBlockSize = 32768;
inline constexpr uint32_t kSftpSessionRequests = 64;
inline constexpr const char* kSftpLimitsExtension = "limits@openssh.com";
inline constexpr const char* kSftpLimitsVersion = "1";
// Room a request or reply needs besides its data.
inline constexpr uint32_t kSftpPacketOverhead = 1024;
// Transfers: the smallest READ after a short block; how far before the local end a resumed download starts.
inline constexpr uint32_t kSftpMinReadRequest = 512;
inline constexpr uint64_t kSftpResumeOverlap = 64;

// Limits. What a server sends beyond them ends the session; our own requests beyond them are only noted.
inline constexpr uint32_t kSftpMaxPacket = 0x40000;             // a packet's length and a string's length
inline constexpr uint32_t kSftpInputBlock = kSftpMaxPacket + 4; // what one read of the stream may take
inline constexpr uint32_t kSftpBufferInitial = 4096;            // a new buffer's block
inline constexpr uint32_t kSftpBufferGrowth = 32768;            // added to each growth besides the request
inline constexpr uint32_t kSftpBufferMaxAppend = 0x100000;      // one append beyond this is noted
inline constexpr uint32_t kSftpBufferMaxAlloc = 0xa00001;       // a block of this size or more is noted
inline constexpr uint32_t kSftpMaxBignumBytes = 8192;
inline constexpr uint8_t kSftpEmptyByte = 101; // what a byte read from an exhausted buffer gives
inline constexpr int kSftpMaxLogBytes = 1024;
inline constexpr int kSftpMaxListingLine = 1024; // with its terminator
inline constexpr int kSftpMaxGlobPattern = 1024; // with its terminator
inline constexpr int kSftpMaxGlobName = 1024;    // a folder entry as the glob sees it, with its terminator
inline constexpr int kSftpLastTraceBytes = 100;
// The long listing shows the year instead of the time for files older than this (about six months).
inline constexpr long kSftpRecentSeconds = 15767999;

// Log levels, with the configured threshold: levels above it write nothing.
enum ESftpLogLevel : int {
    kSftpLogFatal = 1,
    kSftpLogError = 2,
    kSftpLogConnection = 3,
    kSftpLogPlain = 4,
    kSftpLogVerbose = 5,
    kSftpLogDebug1 = 6,
    kSftpLogDebug2 = 7,
    kSftpLogDebug3 = 8,
};
inline constexpr int kSftpLogThreshold = kSftpLogPlain;

// Trace kinds of packets.
inline constexpr int kSftpTraceRequest = kTraceCommand; // 4
inline constexpr int kSftpTraceReply = kTraceReply;     // 3
inline constexpr int kSftpTraceFailed = kTraceError;    // 7: a STATUS reply other than OK

// Path-level results.
inline constexpr int kSftpResultOk = 1;
inline constexpr int kSftpResultFailed = 0;
inline constexpr int kSftpResultNotFound = -1;
