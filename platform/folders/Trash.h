#pragma once
// The user's Trash as the freedesktop desktops keep it: the item moves into "files/" of a trash folder and
// an "info/<name>.trashinfo" beside it records where it came from, so the desktop can put it back. Items on
// the home file system go to $XDG_DATA_HOME/Trash, items on another mount to "<mount>/.Trash-<uid>". Nothing
// is ever deleted here: an item that cannot be moved stays where it is.

#include <string>

// $XDG_DATA_HOME/Trash (not created).
std::string UserTrashFolder();

// Moves the item at the absolute path into the Trash, under a free name when its own is taken there (the
// name the Trash gave it in *trashedName). 0, or the errno value of the step that failed. An item that
// stands under a temporary name for now gives, in originalPath, the absolute path in the same folder that
// the Trash records as its place and whose name it takes there.
int MoveToTrash(const std::string& path, std::string* trashedName = nullptr,
                const std::string& originalPath = {});
