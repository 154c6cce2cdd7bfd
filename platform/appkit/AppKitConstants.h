#pragma once
// Numbers of the window-side stand-ins that sheets and their callers share. Nothing else spells them.

#include <chrono>

// Return codes every caller of the standard sheets relies on.
enum ESheetCode : int {
    kSheetYes = 1,      // Yes, OK or Continue
    kSheetNo = 2,       // No or Cancel
    kSheetYesToAll = 4, // the same answer for all
    kSheetNoToAll = 16, // skip all
    kSheetResume = 64,  // resume; a timed sheet prefers an enabled button with this tag
};

// An apply-to-all check box in a sheet carries this tag; a timed sheet reads it when it answers itself.
constexpr int kTagApplyToAllCheck = 99;

// A shown timed sheet answers itself after this long; a request for a busy window is retried this often.
constexpr std::chrono::milliseconds kTimedSheetCloseAfter{55000};
constexpr std::chrono::milliseconds kTimedSheetRetryEvery{1000};
// A small sheet object lives on this long after its sheet ended, so late signals still find it.
constexpr std::chrono::milliseconds kSheetReleaseDelay{500};
