#pragma once
// The numbers that the foundation shares with every other subsystem. Nothing else spells them.

#include <cstdint>

// Path styles of remote paths: shared by the byte strings, the remote-path functions and the protocol
// clients.
enum EPathStyle : int {
    kPathStyleGuess = 0,        // guess from the text
    kPathStyleUnix = 1,         // "/" separators
    kPathStyleDos = 2,          // "\" separators, "X:\" drive roots
    kPathStyleVms = 3,          // "[dir.sub]name"
    kPathStyleUnixTrailing = 4, // handled like Unix when trailing separators are removed
};

// Message ids of the worker-to-main-thread channel.
enum EChannelMessage : int32_t {
    kMsgQuestion = 1, // a question that waits for one answer record
    kMsgSegment2 = 2, // segment handling; accepted by the receiver, sent by the segment machinery
    kMsgSegment3 = 3,
    kMsgFinished = 4,     // the command has finished
    kMsgFileProgress = 5, // remaining seconds << 16 | file percent
    kMsgJobProgress = 6,  // remaining seconds << 16 | job percent << 8 | file percent
    kMsgFileProgressSpeed = 7,
    kMsgJobProgressSpeed = 8,
    kMsgStatusText = 9, // UTF-8 name of the item being handled
    kMsgTrace = 10,     // kind byte, then the trace text
    kMsgReserved11 = 11,
    kMsgUnknownSizeProgress = 12,
    kMsgSegment13 = 13,
    kMsgSegment14 = 14,
    kMsgSegment15 = 15,
    kMsgStepProgress = 16, // 32-bit flag, then a double
    kMsgListingPart = 17,  // entries of the running listing wait to be taken (sender, listing number)
};

// Button sets of the question sheets: the OR of the buttons shown. The Yes button is always shown.
enum EQuestionButtons : unsigned {
    kQuestionOK = 0x1, // Yes, titled OK when the set is exactly 0x1 or 0x3
    kQuestionCancel = 0x2,
    kQuestionYesToAll = 0x4,
    kQuestionNo = 0x8,
    kQuestionNoToAll = 0x10,
    kQuestionBrowse = 0x20,    // a Browse button in the No button's place, when 0x8 is absent
    kQuestionResume = 0x40,    // Resume, enabled
    kQuestionResumeOff = 0x80, // Resume, shown disabled, when 0x40 is absent
    kQuestionContinue = 0x100, // "Continue" wording for Yes and Yes to all
};

// Icons of the question sheets; a negative value means caution, except for an OK-only set.
enum EQuestionIcon : int {
    kIconStop = 0,
    kIconNote = 1,
    kIconCaution = 2,
};

// Return code of the No button when Cancel is shown too, so skipping one item and stopping stay apart.
// Alone, No answers 2 like Cancel.
constexpr int kQuestionNoBesideCancel = 8;

// Size-count modes: what "size" means for a local item.
enum ESizeCountMode : int {
    kSizeModeDataLogical = 1,  // the data fork's logical size
    kSizeModeBothLogical = 2,  // data and resource forks, logical
    kSizeModeBothPhysical = 3, // data and resource forks, allocated
    kSizeModeResource = 4,     // the resource fork
};

// Attribute bits of a file entry (the listing parsers add their own).
enum EEntryAttrib : uint32_t {
    kAttribFolder = 4,
    kAttribVolume = 16, // a mounted volume's entry has kAttribVolume | kAttribFolder
    kAttribAlias = 32,  // a link; one that leads to a folder also has kAttribFolder
};

// Why a remote item and the local one of the same name differ, for folder synchronisation.
enum ECompareBecause : uint32_t {
    kBecauseUnreadable = 0, // the local size could not be read
    kBecauseMissing = 1,    // no local item of that name
    kBecauseNewer = 2,      // the remote item is newer
    kBecauseOlder = 3,      // the remote item is older
    kBecauseSize = 4,       // the sizes differ
};
