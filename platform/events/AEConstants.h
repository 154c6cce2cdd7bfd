#pragma once
// Type codes, keywords, event classes and result codes of the events that programs send each other.

#include "platform/cf/MacTypes.h"

using FourCharCode = UInt32;
using DescType = FourCharCode;
using AEKeyword = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AESendMode = SInt32;
using AESendPriority = SInt16;
using AEReturnID = SInt16;
using AETransactionID = SInt32;
using SRefCon = void*;

// 'abcd' as the integer the four characters spell, first character in the highest byte.
constexpr FourCharCode FourCC(const char (&code)[5]) {
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}

// Descriptor types.
constexpr DescType typeChar = FourCC("TEXT");
constexpr DescType typeUTF8Text = FourCC("utf8");
constexpr DescType typeSInt16 = FourCC("shor");
constexpr DescType typeSInt32 = FourCC("long");
constexpr DescType typeData = FourCC("tdta");
constexpr DescType typeAEList = FourCC("list");
constexpr DescType typeFileURL = FourCC("furl"); // a file path, UTF-8
constexpr DescType typeFSS = FourCC("fss ");     // read as a file path too
constexpr DescType typeKernelProcessID = FourCC("kpid");
constexpr DescType typeNull = FourCC("null");
constexpr DescType typeWildCard = FourCC("****");

// Keywords.
constexpr AEKeyword keyDirectObject = FourCC("----");
constexpr AEKeyword keyErrorNumber = FourCC("errn");
constexpr AEKeyword keyAEResult = FourCC("----");

// Event classes and ids the program itself knows.
constexpr AEEventClass kCoreEventClass = FourCC("aevt");
constexpr AEEventID kAEOpenDocuments = FourCC("odoc");
constexpr AEEventID kAEReopenApplication = FourCC("rapp");
constexpr AEEventID kAEAnswer = FourCC("ansr");
constexpr AEEventClass kInternetEventClass = FourCC("GURL");
constexpr AEEventID kAEGetURL = FourCC("GURL");

// Send modes (one of them) and the defaults of a send.
constexpr AESendMode kAENoReply = 0x00000001;
constexpr AESendMode kAEQueueReply = 0x00000002;
constexpr AESendMode kAEWaitReply = 0x00000003;
constexpr AESendPriority kAENormalPriority = 0;
constexpr AEReturnID kAutoGenerateReturnID = -1;
constexpr AETransactionID kAnyTransactionID = 0;
constexpr SInt32 kAEDefaultTimeout = -1; // 60 s
constexpr SInt32 kTicksPerSecond = 60;

// Result codes.
constexpr OSErr procNotFound = -600;
constexpr OSErr errAECoercionFail = -1700;
constexpr OSErr errAEDescNotFound = -1701;
constexpr OSErr errAEWrongDataType = -1703;
constexpr OSErr errAENotAEDesc = -1704;
constexpr OSErr errAEEventNotHandled = -1708;
constexpr OSErr errAETimeout = -1712;
constexpr OSErr errAEIllegalIndex = -1719;

// A frame carries one event of at most this many bytes after its 4-byte length.
constexpr UInt32 kAEMaxFrameSize = 1024 * 1024;
