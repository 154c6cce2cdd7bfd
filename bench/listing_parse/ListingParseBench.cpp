// Parses a generated 1,000,000-line UNIX listing the way a live listing is parsed (reads of 16 KB cut into
// lines, format detection, the UNIX parser, entries appended to a list) and compares the time with awk
// counting the fields of the same file in the same run.
#include "bench/support/BenchSupport.h"
#include "engine/ftp/ListingLineBuffer.h"
#include "engine/ftp/ListingParsers.h"
#include "foundation/files/TextConversion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// main requires exactly this many parsed entries, so every generated line must be accepted by the
// parser.
constexpr int kLines = 1000000;
constexpr int kEntriesKept = 10000; // the list is emptied this often so memory stays small

// The month, owner and extension of each line are picked from these tables by separate bit fields
// of one generator value.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kOwners[4] = {"root", "www-data", "alice", "1000"};
const char* const kExtensions[5] = {".txt", ".tar.gz", ".jpg", "", ".c"};

// Writes the listing to a new mkstemp file in /tmp and returns its path, or an empty string when
// no file could be made; the fixed seed gives the same listing every run.
std::string Generate() {
    char path[] = "/tmp/kestrow-listing-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    FILE* out = fdopen(fd, "w");
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < kLines; ++i) {
        const unsigned r = next();
        // Every eleventh value on average makes a folder of size 4096; files take a second draw,
        // reduced modulo 100,000,000.
        const bool folder = r % 11 == 0;
        const char* owner = kOwners[(r >> 4) % 4];
        const unsigned long long size = folder ? 4096 : (next() % 100000000ull);
        const char* month = kMonths[(r >> 8) % 12];
        const int day = 1 + static_cast<int>((r >> 12) % 28);
        // About a third of lines carry an HH:MM time and a one-word name such as file_0000042.txt;
        // the rest carry a year and a name with blanks such as name with blanks 0000042.tar.gz.
        // Every line ends in CR LF.
        if ((r >> 16) % 3 == 0)
            std::fprintf(out, "%s %3d %-8s %-8s %12llu %s %2d %02d:%02d file_%07d%s\r\n",
                         folder ? "drwxr-xr-x" : "-rw-r--r--", 1 + static_cast<int>(r % 5), owner, owner,
                         size, month, day, static_cast<int>((r >> 18) % 24), static_cast<int>((r >> 20) % 60),
                         i, kExtensions[(r >> 22) % 5]);
        else
            std::fprintf(out, "%s %3d %-8s %-8s %12llu %s %2d  %4d name with blanks %07d%s\r\n",
                         folder ? "drwxr-xr-x" : "-rw-r--r--", 1 + static_cast<int>(r % 5), owner, owner,
                         size, month, day, 1995 + static_cast<int>((r >> 18) % 30), i,
                         kExtensions[(r >> 22) % 5]);
    }
    std::fclose(out);
    return path;
}

// Returns the seconds spent reading and parsing, with the count of parsed entries through parsed,
// or -1 when the file cannot be opened.
double ParseSeconds(const std::string& path, long* parsed) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return -1;
    ListingParseState state;
    // The first line's format is detected, not assumed.
    state.BeginListing(kListFormatDetect);
    CFileInfoList list;
    ListingLineBuffer buffer;
    long count = 0;
    // A line that fails to parse resets the state to detection and clears the error, so the next
    // line starts fresh; that line is not counted and main then reports a failure.
    auto onLine = [&](char* line) {
        if (ParseListingLine(state, line, &list)) {
            ++count;
        } else {
            state.listFormat = kListFormatDetect;
            state.parseError = kParseOk;
        }
        // DeleteAll runs inside the timed loop, once per 10,000 entries, so 100 times for the full
        // listing, and its cost is part of our time.
        if (list.GetCount() >= kEntriesKept)
            list.DeleteAll();
        return true;
    };
    // 16 KB reads, as in a live listing; static keeps the buffer off the stack.
    static char block[16384];
    // Opening the file and setting up the state are outside the timing; the reads from the page
    // cache are inside it.
    const auto start = std::chrono::steady_clock::now();
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        buffer.Append(block, n, onLine);
    // Finish passes on any last line left without a line end.
    buffer.Finish(onLine);
    const auto end = std::chrono::steady_clock::now();
    std::fclose(in);
    *parsed = count;
    return std::chrono::duration<double>(end - start).count();
}

// awk '{n+=NF} END{print n}' over the file; its output goes to /dev/null.
double AwkSeconds(const std::string& path) {
    const double start = bench::Seconds();
    const bool ok = bench::RunTool({"awk", "{n+=NF} END{print n}", path}, true);
    const double end = bench::Seconds();
    return ok ? end - start : -1;
}

} // namespace

int main() {
    // The shared converters are made before any parsing starts.
    CreateSharedConverters();
    const std::string path = Generate();
    if (path.empty()) {
        std::fprintf(stderr, "listing_parse: cannot write the listing\n");
        return 1;
    }
    AwkSeconds(path); // both read the file from the page cache
    long parsed = 0;
    const double ours = ParseSeconds(path, &parsed);
    const double awk = AwkSeconds(path);
    unlink(path.c_str());
    if (ours <= 0 || awk <= 0 || parsed != kLines) {
        std::fprintf(stderr, "listing_parse: failed (parsed %ld of %d lines, awk %s)\n", parsed, kLines,
                     awk <= 0 ? "failed" : "ran");
        return 1;
    }
    // Lines per second is kLines over our time, so 0.5 s gives 2,000,000; the awk ratio is awk
    // time over ours, above 1 when we were faster.
    std::printf("listing_parse_lines_per_s=%.0f\n", kLines / ours);
    std::printf("listing_parse_ratio_vs_awk=%.3f\n", awk / ours);
    return 0;
}
