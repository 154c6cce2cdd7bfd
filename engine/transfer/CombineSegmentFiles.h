#pragma once
// Joining the part files of a segmented download into its target.

#include "foundation/strings/CString.h"
#include "foundation/threads/CProtected.h"
#include "platform/cf/MacTypes.h"

#include <functional>
#include <string>

// The stand-alone joining the application runs at start for downloads that ended earlier. partNames: up to
// four part file names (NULL or "" = absent), relative to the user's temporary folder or absolute; the target
// must exist (fnfErr otherwise). The stop flag is read before every record and block (kCombineStoppedErr).
// A full disk ends everything with its error; every other part is deleted once read. Returns the last error.
OSErr CombineSegmentFiles(const char* const partNames[4], const CString& targetPath,
                          CProtected<bool>* stopFlag);

// The same over paths: the target is created when missing. copied hears every block's length.
OSErr CombineSegmentPartPaths(const std::string (&partPaths)[4], const std::string& targetPath,
                              const std::function<bool()>& stop, const std::function<void(UInt64)>& copied,
                              bool createTarget);
