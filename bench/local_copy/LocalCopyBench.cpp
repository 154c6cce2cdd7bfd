// Copies one generated tree (8 files of 64 MiB and 20,000 files of 4 to 64 KiB in 500 folders) onto the same
// file system with CLocalCopier and with cp -a, alternating, three times each, every timed copy after a sync
// and with the previous copy removed; then the small files alone the same way. Prints the medians in MiB/s
// and our ratios to cp.   usage: local_copy [folder on the file system to use]
#include "bench/support/BenchSupport.h"
#include "foundation/files/FileManager.h"
#include "localtools/CLocalCopier.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The large part is 8 × 64 MiB = 512 MiB; the small part is 20,000 files spread 40 to a folder
// over 500 folders.
constexpr int kLargeFiles = 8;
constexpr size_t kLargeBytes = 64u * 1024 * 1024;
constexpr int kSmallFiles = 20000;
constexpr int kSmallFolders = 500;

// Fills 64 KiB blocks with random 64-bit words and writes only the needed part of the last, so a
// 10,000-byte file is one write of 10,000 bytes; a short write closes the file and fails.
bool WriteFile(const std::string& path, size_t size, std::mt19937_64& random) {
    std::vector<uint64_t> block(64 * 1024 / 8);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    for (size_t done = 0; done < size;) {
        for (uint64_t& word : block)
            word = random();
        const size_t n = std::min(size - done, block.size() * 8);
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            close(fd);
            return false;
        }
        done += n;
    }
    return close(fd) == 0;
}

// source/large/ and source/small/<n>/; the bytes of each part.
bool MakeTree(const std::string& source, size_t* largeBytes, size_t* smallBytes) {
    // One generator with a fixed seed supplies both the small sizes and every file's bytes, so
    // each run builds the same tree; the sizes are drawn from 4 KiB to 64 KiB.
    std::mt19937_64 random(28);
    std::uniform_int_distribution<size_t> smallSize(4 * 1024, 64 * 1024);
    *largeBytes = *smallBytes = 0;
    // mkdir fails if source already exists, so the tree is always built in a new folder.
    if (mkdir(source.c_str(), 0755) != 0 || mkdir((source + "/large").c_str(), 0755) != 0 ||
        mkdir((source + "/small").c_str(), 0755) != 0)
        return false;
    for (int i = 0; i < kLargeFiles; ++i) {
        if (!WriteFile(source + "/large/big" + std::to_string(i), kLargeBytes, random))
            return false;
        *largeBytes += kLargeBytes;
    }
    for (int f = 0; f < kSmallFolders; ++f) {
        const std::string folder = source + "/small/" + std::to_string(f);
        if (mkdir(folder.c_str(), 0755) != 0)
            return false;
        for (int i = 0; i < kSmallFiles / kSmallFolders; ++i) {
            const size_t size = smallSize(random);
            if (!WriteFile(folder + "/f" + std::to_string(i), size, random))
                return false;
            *smallBytes += size;
        }
    }
    return true;
}

// Copies the one item into destination with CLocalCopier, polling IsDone every millisecond, so a
// measured time can run up to about 1 ms past the real end.
double CopierOnce(const std::string& item, const std::string& destination) {
    CFileInfoList list;
    // The list holds a single entry naming the item by parent folder and last component, and the
    // target folder is given by parent alone.
    auto* entry = new FileInfoClass();
    FSSpec spec;
    spec.parent = PathParent(item);
    spec.name = PathLastComponent(item);
    entry->SetFSSpec(&spec);
    list.Add(entry);
    FSSpec folder;
    folder.parent = destination;
    CLocalCopier copier;
    const double t0 = bench::Seconds();
    copier.StartCopy(&list, &folder, false);
    while (!copier.IsDone())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bench::Seconds() - t0;
}

// cp -a copies item into destination; -1 when the tool fails, which Measure treats as a failed
// copy.
double CpOnce(const std::string& item, const std::string& destination) {
    const double t0 = bench::Seconds();
    return bench::RunTool({"cp", "-a", item, destination}) ? bench::Seconds() - t0 : -1;
}

// Three timed copies of item with each tool, alternating; the medians in seconds.
bool Measure(const std::string& item, const std::string& destination, double* ours, double* cp) {
    std::vector<double> oursTimes, cpTimes;
    for (int round = 0; round < 3; ++round) {
        for (int tool = 0; tool < 2; ++tool) {
            DeleteCPathRecursive(destination.c_str()); // the benchmark's own folder
            // Each copy goes into a newly made, empty destination, and sync writes back the
            // previous copy's dirty pages so none of it is charged to the next tool.
            if (mkdir(destination.c_str(), 0755) != 0)
                return false;
            sync();
            // Ours always goes first in each round; a time of zero or less ends the measurement
            // with false.
            const double t = tool == 0 ? CopierOnce(item, destination) : CpOnce(item, destination);
            if (t <= 0)
                return false;
            (tool == 0 ? oursTimes : cpTimes).push_back(t);
        }
    }
    *ours = bench::Median(oursTimes);
    *cp = bench::Median(cpTimes);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : "/var/tmp";
    std::string work = base + "/kestrow-local-copy-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::fprintf(stderr, "local_copy: cannot make a folder in %s\n", base.c_str());
        return 1;
    }
    size_t largeBytes = 0, smallBytes = 0;
    double ours = 0, cp = 0, oursSmall = 0, cpSmall = 0;
    // The steps are chained, so a failure skips the rest; the second measurement copies only
    // source/small into the same copy folder.
    const bool ok = MakeTree(work + "/source", &largeBytes, &smallBytes) &&
                    Measure(work + "/source", work + "/copy", &ours, &cp) &&
                    Measure(work + "/source/small", work + "/copy", &oursSmall, &cpSmall);
    // The work folder is deleted whether or not the measurements succeeded.
    DeleteCPathRecursive(work.c_str());
    if (!ok) {
        std::fprintf(stderr, "local_copy: a copy failed\n");
        return 1;
    }
    // Both rates use all bytes of the tree, about 512 MiB plus roughly 664 MiB of small files at
    // the mean size of 34 KiB, so about 1,176 MiB; a ratio above 1 means we were faster.
    const double total = static_cast<double>(largeBytes + smallBytes) / bench::kMiB;
    std::printf("local_copy_mib_s=%.1f\n", total / ours);
    std::printf("cp_mib_s=%.1f\n", total / cp);
    std::printf("local_copy_ratio_vs_cp=%.2f\n", cp / ours);
    // The small-file ratio compares times only, cp's median over ours, so no MiB/s figure is
    // printed for that part.
    std::printf("local_copy_small_ratio_vs_cp=%.2f\n", cpSmall / oursSmall);
    return 0;
}
