// Searches one generated tree (50,000 files in 2,500 folders, a tenth named "*.log", a word planted in a
// twentieth) with CLocalFinder, its hits answered on a main loop as the Find window answers them, and with
// the peer tools, alternating, three times each on a warm cache: by name ("*.log" against find -iname
// '*.log*') and by text (case off, against grep -rilF). The hit lists must be equal. Prints the medians in ms
// and the ratios peer time / our time.   usage: find_files [folder on the file system to use]
#include "bench/support/BenchSupport.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/threads/ChannelPayloads.h"
#include "foundation/threads/LocalMessagePort.h"
#include "localtools/CLocalFinder.h"
#include "localtools/LocalToolsConstants.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFolders = 2500;
constexpr int kFilesPerFolder = 20;
constexpr const char* kWord = "quillonmark";

bool WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

// root/<a>/<b>/: 50 upper folders of 50 folders each, 20 files in each lower folder, 1 to 8 KiB of text.
bool MakeTree(const std::string& root) {
    std::mt19937_64 random(88);
    std::uniform_int_distribution<size_t> size(1024, 8 * 1024);
    std::string text;
    for (int i = 0; text.size() < 9 * 1024; ++i)
        text += "line " + std::to_string(i) + " of plain words without the marker\n";
    int n = 0;
    for (int a = 0; a < 50; ++a) {
        const std::string upper = root + "/d" + std::to_string(a);
        if (mkdir(upper.c_str(), 0755) != 0)
            return false;
        for (int b = 0; b < kFolders / 50; ++b) {
            const std::string folder = upper + "/s" + std::to_string(b);
            if (mkdir(folder.c_str(), 0755) != 0)
                return false;
            for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
                const std::string name = "f" + std::to_string(n) + (n % 10 == 3 ? ".log" : ".txt");
                std::string bytes = text.substr(0, size(random));
                if (n % 20 == 7)
                    bytes.insert(bytes.size() / 2,
                                 std::string(" ") + (n % 40 == 7 ? "QuillonMark" : kWord) + " ");
                if (!WriteFile(folder + "/" + name, bytes))
                    return false;
            }
        }
    }
    return true;
}

// The finder's run, its hits answered on this thread's event loop as the window answers them.
struct OurSearch {
    std::set<std::string> hits;
    CFMessagePortRef port = nullptr;
    CLocalFinder finder;
    QEventLoop loop;
    bool done = false;

    OurSearch() {
        CFStringRef name = CFStringCreateWithCString(nullptr, "zorv-bench-find", kCFStringEncodingUTF8);
        port = CreateLocalMessagePort(this, name, &Callout);
        finder.ConnectToPort(name);
        CFRelease(name);
    }
    ~OurSearch() { InvalidateLocalMessagePort(&port); }

    static CFDataRef Callout(CFMessagePortRef, SInt32 id, CFDataRef data, void* info) {
        auto* self = static_cast<OurSearch*>(GetPortOwner(info));
        if (self == nullptr)
            return nullptr;
        if (id == kMsgFinished) {
            self->done = true;
            self->loop.quit();
            return nullptr;
        }
        channel::Question question;
        if (id != kMsgQuestion || !channel::ReadQuestion(data, &question))
            return nullptr;
        CPortComm* sender = question.sender;
        sender->ReadQuestion(question.serial, [&] {
            for (const FSSpec& hit : reinterpret_cast<const FinderHits*>(question.datum)->items)
                self->hits.insert(FSSpecPath(hit));
        });
        sender->WriteAnswerFor(question.serial, kFinderAnswerGoOn, 0, nullptr);
        return nullptr;
    }

    double Run(const std::string& root, const char* mask, const char* text) {
        hits.clear();
        done = false;
        finder.SetFindText(text, false, false);
        CPathToFSSpec(root.c_str(), nullptr, &finder.target);
        CFStringRef cfMask = CFStringCreateWithCString(nullptr, mask, kCFStringEncodingUTF8);
        const double start = bench::Seconds();
        finder.Start(cfMask, true);
        if (!done)
            loop.exec();
        const double took = bench::Seconds() - start;
        CFRelease(cfMask);
        while (!finder.IsDone())
            usleep(100);
        return took;
    }
};

// The peer tool's run: its output lines are the hits.
double RunPeer(const QString& program, const QStringList& args, std::set<std::string>* hits) {
    QProcess process;
    const double start = bench::Seconds();
    process.start(program, args);
    process.waitForFinished(-1);
    const double took = bench::Seconds() - start;
    hits->clear();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            hits->insert(line.toStdString());
    return took;
}

void RemoveTree(const std::string& root) {
    bench::RunTool({"rm", "-rf", root}, true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string scratch = argc > 1 ? argv[1] : bench::MakeScratchFolder("kestrow-find");
    if (scratch.empty())
        return 1;
    const std::string root = scratch + "/tree";
    if (mkdir(root.c_str(), 0755) != 0 || !MakeTree(root)) {
        std::fprintf(stderr, "find_files: the tree could not be made\n");
        RemoveTree(scratch);
        return 1;
    }
    const QString qroot = QString::fromStdString(root);
    OurSearch ours;
    std::set<std::string> peerHits;
    // A walk of each kind first, so every timed one finds the tree in the cache.
    ours.Run(root, "*.log", nullptr);
    RunPeer("grep", {"-rilF", kWord, qroot}, &peerHits);

    std::vector<double> nameOurs, namePeer, textOurs, textPeer;
    bool equal = true;
    for (int round = 0; round < 3; ++round) {
        nameOurs.push_back(ours.Run(root, "*.log", nullptr));
        namePeer.push_back(RunPeer("find", {qroot, "-iname", "*.log*"}, &peerHits));
        if (ours.hits != peerHits || ours.hits.size() != kFolders * kFilesPerFolder / 10) {
            std::fprintf(stderr, "find_files: name hits differ: ours %zu, find %zu\n", ours.hits.size(),
                         peerHits.size());
            equal = false;
        }
        textPeer.push_back(RunPeer("grep", {"-rilF", kWord, qroot}, &peerHits));
        textOurs.push_back(ours.Run(root, "*", kWord));
        if (ours.hits != peerHits || ours.hits.size() != kFolders * kFilesPerFolder / 20) {
            std::fprintf(stderr, "find_files: text hits differ: ours %zu, grep %zu\n", ours.hits.size(),
                         peerHits.size());
            equal = false;
        }
    }
    RemoveTree(scratch);
    if (!equal)
        return 1;
    const double nameMs = bench::Median(nameOurs) * 1000, findMs = bench::Median(namePeer) * 1000;
    const double textMs = bench::Median(textOurs) * 1000, grepMs = bench::Median(textPeer) * 1000;
    std::printf("find_name_ms=%.0f\nfind_ms=%.0f\nfind_name_ratio_vs_find=%.2f\n", nameMs, findMs,
                findMs / nameMs);
    std::printf("find_text_ms=%.0f\ngrep_ms=%.0f\nfind_text_ratio_vs_grep=%.2f\n", textMs, grepMs,
                grepMs / textMs);
    return 0;
}
