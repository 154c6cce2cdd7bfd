#pragma once
// The disc-recording service: recorders and their media from libburn's drive scan, the disc layout built by
// libisofs, the track written and rewritable media blanked by libburn. Besides the real drives a recorder
// stands for an image file (libburn's "stdio:" pseudo-drive), so a disc can be made without a burner.
//
// Every call into the two libraries that may block runs on a worker thread: Devices() is called from one,
// and a burn or an erase runs on a thread of its own, reporting through a shared state that its owner polls.
// The libraries hold one global state: their calls are serialised.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The file-system mask bits of a disc layout.
enum : uint32_t {
    kDRFilesystemISO9660 = 1,
    kDRFilesystemJoliet = 2,
    kDRFilesystemUDF = 4,
    kDRFilesystemHFSPlus = 8,
    kDRFilesystemAll = 15,
};

// The bytes of one block, the unit of the recorders' space counts.
constexpr int64_t kDRBlockSize = 2048;

enum class DRMediaType {
    None,
    CDROM,
    CDR,
    CDRW,
    DVDROM,
    DVDRAM,
    DVDR,
    DVDRW,
    DVDPlusR,
    DVDPlusRDoubleLayer,
    DVDPlusRW,
    Other,
};
enum class DRMediaClass { None, CD, DVD, Other };

struct DRDevice {
    QString displayName;
    // libburn's address of the drive; for the image-file recorder the path of the image ("" before one is
    // chosen).
    QString address;
    bool isImageFile = false;
    bool mediaPresent = false;
    DRMediaType mediaType = DRMediaType::None;
    DRMediaClass mediaClass = DRMediaClass::None;
    // Counts of 2,048-byte blocks.
    int64_t mediaSpaceFree = 0;
    int64_t mediaSpaceUsed = 0;
    int64_t mediaSpaceOverwritable = 0;
    bool mediaIsAppendable = false;
    bool mediaIsOverwritable = false;
    bool mediaIsErasable = false;
    // Everything the library said about the drive and its media, shown as it stands.
    QVariantMap status;

    // The status as a dictionary's text, one "key = value;" line each.
    QString StatusDescription() const;
    bool operator==(const DRDevice& other) const = default;

    // The real drives the scan finds, with their media. Blocks while the drives answer: never on the GUI
    // thread. Answers false, and nothing, while a burn or an erase holds the drives.
    static bool Devices(std::vector<DRDevice>* devices);
    // The image-file recorder writing to path (or to a file yet to be chosen in folder): its free space is
    // that of the file system holding it.
    static DRDevice ImageFile(const QString& displayName, const QString& path, const QString& folder);
};

// One item of a disc layout: a file or a folder of the local disk, by path.
struct DRItem {
    QString path;
    bool folder = false;
};

// The root of a disc layout: its name is the disc's name, its mask the file systems written.
struct DRFolder {
    QString baseName;
    uint32_t explicitFilesystemMask = kDRFilesystemAll;
    std::vector<DRItem> children;
};

struct DRTrack {
    DRFolder root;
};

// What a running burn or erase reports; written by its thread, read by its owner.
struct DRJobState {
    std::mutex lock;
    double fraction = 0; // 0 to 1; below 0 while the size is not known
    bool done = false;
    bool ok = false;
    bool cancelled = false;
    QStringList messages; // the libraries' complaints, for a failed job
    std::atomic<bool> cancelRequested{false};
};

struct DRBurnOptions {
    bool testBurn = false;
    // The session is left open for more later.
    bool appendable = false;
};

// Writes the track to the recorder on a thread of its own; the answer is the state it reports through.
std::shared_ptr<DRJobState> DRStartBurn(const DRDevice& device, const DRTrack& track,
                                        const DRBurnOptions& options);
// Blanks the rewritable media in the recorder (fast: the table of contents only) on a thread of its own.
std::shared_ptr<DRJobState> DRStartErase(const DRDevice& device, bool fast);

// A scan of the drives on a worker thread: done once it has answered; answered is false when a burn or an
// erase held the drives and nothing was read.
struct DRDeviceScan {
    std::mutex lock;
    bool done = false;
    bool answered = false;
    std::vector<DRDevice> devices;
};
std::shared_ptr<DRDeviceScan> DRStartDeviceScan();
