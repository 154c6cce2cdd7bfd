#pragma once
// Ejecting a mounted volume the way the desktop's disks service does it: the file system is unmounted, then
// the drive is ejected when it can be. An interface, so the document can be driven without the service.

#include <memory>
#include <string>

class VolumeEjector {
public:
    enum class Result {
        kEjected,
        kNotEjectable, // the service knows no removable drive or file system there: nothing was done
        kFailed,       // the service refused (busy, not allowed, gone)
    };
    virtual ~VolumeEjector() = default;
    virtual Result Eject(const std::string& mountPoint) = 0;
};

// UDisks2 on the system bus; every call bounded by the bus's time-out.
std::unique_ptr<VolumeEjector> NewUDisksEjector();
