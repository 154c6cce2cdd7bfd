#pragma once
// Trees for the local workers' tests: a fresh folder per test, files with given contents, item lists and
// FSSpecs of paths, and the flags and attributes the copies must keep.

#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/tests/files/TempTree.h"

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/xattr.h>

class LocalTree : public TempTree {
protected:
    void Write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(rel[0] == '/' ? rel : P(rel), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(rel[0] == '/' ? rel : P(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static FSSpec SpecOf(const std::string& path) {
        FSSpec spec;
        spec.parent = PathParent(path);
        spec.name = PathLastComponent(path);
        return spec;
    }
    static FSSpec FolderSpec(const std::string& path) {
        FSSpec spec;
        spec.parent = path;
        return spec;
    }
    // Entries for the given paths (relative to the tree, or absolute).
    CFileInfoList List(const std::vector<std::string>& paths) const {
        CFileInfoList list;
        for (const std::string& p : paths) {
            auto* entry = new FileInfoClass();
            const FSSpec spec = SpecOf(p[0] == '/' ? p : P(p));
            entry->SetFSSpec(&spec);
            list.Add(entry);
        }
        return list;
    }
    struct stat Stat(const std::string& rel) const {
        struct stat st {};
        EXPECT_EQ(lstat(P(rel).c_str(), &st), 0) << rel;
        return st;
    }
    // False when this file system or this process may not change the flag.
    static bool SetImmutable(const std::string& path, bool on) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    static bool IsImmutable(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        const bool on = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
        if (fd >= 0)
            close(fd);
        return on;
    }
    static std::string Attribute(const std::string& path, const char* name) {
        char value[256];
        const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
        return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
    }
};
