#pragma once
// What the desktop's default opener would run rather than show: programs and launchers.

#include <string>

// True for a regular file (a link is followed) that has an execute bit, or that is a desktop launcher by its
// name or its content (a desktop entry). Such a file is run, or runs what it names, when it is opened; the
// user is asked first. Folders, missing items and other special files are no programs here.
bool IsProgramOrLauncher(const std::string& path);
