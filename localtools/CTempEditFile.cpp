/*
 * Makes the empty file an edit downloads into: first under its own name in the folder, otherwise
 * in a numbered folder that this call itself makes, so the new file never replaces or joins an
 * existing item. The file is made with mode 0600 and the folders with 0700.
 */
#include "localtools/CTempEditFile.h"

#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kNumberedFolder = "KestrowTmp";

// Makes the file, never over an existing item (a link planted there is not followed); errno on failure.
bool MakeNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
} // namespace

bool CTempEditFile::IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool CTempEditFile::CreateTempEditFile(const std::string& name, FSSpec* spec) {
    const std::string folder = UserTemporaryFolder();
    return !folder.empty() && CreateTempEditFileIn(folder, name, spec);
}

bool CTempEditFile::CreateTempEditFileIn(const std::string& folder, const std::string& name, FSSpec* spec) {
    if (spec == nullptr || !IsOneComponent(name))
        return false;
    std::string parent = folder;
    // Only a taken name leads on to the numbered folders; any other error ends the call with
    // nothing made.
    if (!MakeNewFile(folder + '/' + name)) {
        if (errno != EEXIST)
            return false;
        // Counted from 0 at each call: the first number whose folder this call makes.
        for (int n = 0;; ++n) {
            parent = folder + '/' + kNumberedFolder + std::to_string(n);
            // Only a folder this mkdir made is used, so nothing can be in it yet; with KestrowTmp0
            // and KestrowTmp1 present, KestrowTmp2 is made.
            if (mkdir(parent.c_str(), 0700) == 0)
                break;
            if (errno != EEXIST)
                return false;
        }
        if (!MakeNewFile(parent + '/' + name))
            return false;
    }
    // parent is still the folder itself when the first try made the file.
    return FSMakeFSSpec(parent.c_str(), name.c_str(), spec) == noErr;
}
