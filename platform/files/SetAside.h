#pragma once
// A file the program owns that turned out damaged is moved out of the way, never overwritten: the user (or
// support) may still get something back from it.

#include <QString>

// A free name beside the file: "<path>.corrupt-<UTC time>", with "-2", "-3" ... added when taken.
QString FreeSetAsidePath(const QString& path);
