#pragma once
// Numbers of the local tree workers and the local copy engine: buffer sizes, the copier's questions to the
// main thread and their button masks, and the copy routines' own results.

#include "engine/EngineConstants.h"
#include "platform/files/FilesTypes.h"

#include <cstddef>
#include <cstdint>

// The finder reads a file's data in pieces of this size.
constexpr size_t kFinderReadSize = 65536;
// The finder's hit question goes on only with this answer.
constexpr int kFinderAnswerGoOn = kAnswerGoOn;
// The finder hands its hits over in questions of at most this many, none held back longer than the delay
// (seconds) once found.
constexpr size_t kFinderHitsPerQuestion = 256;
constexpr double kFinderHitDelay = 0.05;

// The copy buffer of one top-level item: the default of a volume and the upper bound.
constexpr UInt32 kDefaultVolumeBufferSize = 262144;
constexpr UInt32 kMaxCopyBufferSize = 2097152;

// Question types of the copy engine. The copy object remembers one answer per type, 0 to 60.
constexpr int kCopyQuestionTypes = 61;
enum ECopyQuestion : int {
    kQCreateError = 28,       // an item cannot be created (or moved) at the destination
    kQWriteError = 29,        // a destination fork cannot be made, opened or written
    kQDiskFull = 30,          // the disk is full, or an item is larger than the free space
    kQReadError = 32,         // a source fork cannot be read, or the destination cannot be reserved
    kQFolderCreateError = 33, // a folder cannot be created at the destination
    kQFolderExists = 36,      // moving: a folder of that name exists at the destination
    kQFileExists = 37,        // a file of that name exists at the destination
    kQCannotRemove = 38,      // the existing item cannot be taken out of the way
    kQFileOverFolder = 45,    // a file would replace a folder
    kQFolderOverFile = 46,    // a folder would replace a file
    kQInsideSource = 47,      // the destination lies inside the folder being copied
    kQSetInfo = 50,           // the catalog information of a copy cannot be set
    kQDeleteError = 51,       // the source of a move cannot be removed
};

// Button masks offered with a question (a button's bit is its answer code).
enum ECopyButtons : int {
    kButtonsMessage = 1,     // the run ends after it
    kButtonsGoOnStop = 3,    // go on, stop
    kButtonsGoOnStopAll = 7, // go on, stop, the same for all
    kButtonsGoOnStopSkip = 11,
    kButtonsAll = 31,
};
// The answers are the engine's (kAnswerGoOn, kAnswerStop, kAnswerSkip, kAnswerSkipAll), as the main thread
// sends them back; the copier's names for two more of them:
constexpr int kAnswerGoOnAll = kAnswerForAll;
constexpr int kAnswerNewName = kAnswerRename; // question 37 only: the payload is the name to use instead

// What a question comes to for the engine.
enum ECopyAskResult : int {
    kAskSkip = 0,
    kAskStop = 2,
    kAskGoOn = 3,
    kAskNewName = 4,
};

// Results of the copy routines besides the file errors: the user stopped, the destination lies inside the
// source. kCopySkipped is internal: a question was answered with skip and the file is left out.
constexpr OSErr kCopyErrStopped = -27;
constexpr OSErr kCopyErrInsideSource = -1234;
constexpr OSErr kCopySkipped = 1;

// A removal's progress goes at most this often (seconds); its time-left field says "not known yet" so.
constexpr double kRemoveProgressInterval = 0.5;
constexpr uint32_t kRemoveNoSeconds = 0xFFFF;

// The busy mark of a file being written: its type code, and the date a creation date would take.
constexpr OSType kBusyFileType = 0x627A7920; // 'bzy '
constexpr UInt64 kBusyDateSeconds = 1329266096;

// Duplicates in place: "<name> copy", then "<name> copy 1" ... "<name> copy 98".
constexpr int kMaxCopyNameNumber = 98;
