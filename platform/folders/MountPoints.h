#pragma once
// The mounted file systems a user would call disks: /proc/self/mountinfo without the kernel's pseudo file
// systems and the system's own runtime mounts.

#include <string>
#include <sys/types.h>
#include <vector>

struct MountPoint {
    std::string path;   // mount point, octal escapes decoded
    std::string fsType; // e.g. "ext4", "nfs4", "fuse.sshfs"
    std::string source; // e.g. "/dev/sda1", "server:/export"
    dev_t device = 0;   // st_dev of the files on it
    bool readOnly = false;
    bool remote = false; // network file systems: nfs, cifs, smb3, sshfs and the like
};

// Every mount point of this process's mount namespace that holds user files, in mount order; a mount point
// mounted over again is listed once, with its newest file system.
std::vector<MountPoint> ListMountPoints();

// The same, from a mountinfo text (for tests and for callers that read it themselves).
std::vector<MountPoint> ParseMountInfo(const std::string& text);

// True for file systems with no user files on them (proc, sysfs, cgroup, ...).
bool IsPseudoFileSystem(const std::string& fsType);

// True for file systems reached over the network.
bool IsRemoteFileSystem(const std::string& fsType);

// True when the block device holding the mount point is removable (/sys/block/<disk>/removable), so the
// user can eject it.
bool MountPointIsRemovable(const MountPoint& mount);
