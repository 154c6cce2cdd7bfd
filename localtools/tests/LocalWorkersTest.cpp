/*
 * Runs the three local background workers (the counter, the mode setter and the finder) over real
 * trees that LocalTree builds in a fresh folder. Each worker is started, polled with WaitDone
 * until IsDone, and then judged by its public result fields. The finder runs against a
 * ScriptedMainThread, which receives each batch of hits as a question and answers it with a
 * scripted code. CMacFSFinder walks the same tree directly to give the order in which the hits
 * must arrive.
 */
#include "foundation/files/CMacFSFinder.h"
#include "localtools/CLocalAttrSetter.h"
#include "localtools/CLocalCounter.h"
#include "localtools/CLocalFinder.h"
#include "localtools/LocalToolsConstants.h"
#include "localtools/tests/LocalTree.h"
#include "testenv/support/ScriptedMainThread.h"

#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

// Polls every 10 ms for at most 1000 rounds, about ten seconds, then returns the final IsDone, so
// a hung worker fails its ASSERT instead of blocking the run.
template <class Worker> bool WaitDone(Worker& worker) {
    for (int i = 0; i < 1000 && !worker.IsDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return worker.IsDone();
}

class LocalCounterTest : public LocalTree {};

TEST_F(LocalCounterTest, CountsItemsFoldersAndStops) {
    Dir("f");
    Dir("f/s");
    File("f/a", 100);
    File("f/s/b", 50);
    File("one", 10);
    File("two", 1000);

    CLocalCounter counter;
    // A counter that has never started already reports done, and an empty list finishes with every
    // total at zero.
    EXPECT_TRUE(counter.IsDone());
    CFileInfoList empty;
    counter.StartForItems(&empty, kSizeModeBothLogical);
    ASSERT_TRUE(WaitDone(counter));
    EXPECT_EQ(counter.finder.files + counter.finder.folders, 0u);
    EXPECT_EQ(counter.logicalTotal + counter.physicalTotal, 0u);

    // Two files and a folder: the folder counts itself, its sub-folder and its two files.
    CFileInfoList items = List({"one", "two", "f", "missing"});
    // Worked totals: one 10 + two 1000 + f/a 100 + f/s/b 50 = 1160 bytes. That is four files; the
    // folders are f and f/s. "missing" does not exist and adds nothing.
    counter.StartForItems(&items, kSizeModeBothLogical);
    ASSERT_TRUE(WaitDone(counter));
    EXPECT_EQ(counter.finder.files, 4u);
    EXPECT_EQ(counter.finder.folders, 2u);
    EXPECT_EQ(counter.logicalTotal, 1160u);
    // st_blocks counts 512-byte units, so blocks × 512 gives the bytes each file takes on disk.
    const auto onDisk = [&](std::initializer_list<const char*> names) {
        UInt64 sum = 0;
        for (const char* name : names)
            sum += UInt64(Stat(name).st_blocks) * 512;
        return sum;
    };
    // On disk, a folder takes what its files' blocks take, as each file's own size on disk does.
    EXPECT_EQ(counter.physicalTotal, onDisk({"one", "two", "f/a", "f/s/b"}));
    EXPECT_FALSE(counter.items) << "the copy of the list is dropped at the end";

    // Started on the folder's own spec, f is not counted: only f/s is a folder, and 100 + 50 = 150
    // bytes.
    const FSSpec folder = FolderSpec(P("f"));
    counter.StartForSpec(&folder, kSizeModeBothLogical);
    ASSERT_TRUE(WaitDone(counter));
    EXPECT_EQ(counter.finder.files, 2u);
    EXPECT_EQ(counter.finder.folders, 1u);
    EXPECT_EQ(counter.logicalTotal, 150u);
    EXPECT_EQ(counter.physicalTotal, onDisk({"f/a", "f/s/b"}));

    // A stop during a folder's count leaves the logical total 0, in both modes.
    Dir("big");
    // 20 folders × 500 one-byte files make 10000 files, enough that a stop issued right after the
    // start lands mid-walk. The later bound below 10000 checks that the walk was cut short.
    for (int d = 0; d < 20; ++d) {
        Dir("big/" + std::to_string(d));
        for (int i = 0; i < 500; ++i)
            File("big/" + std::to_string(d) + "/" + std::to_string(i), 1);
    }
    CFileInfoList bigList = List({"one", "big"});
    counter.StartForItems(&bigList, kSizeModeBothLogical);
    counter.RequestStop();
    ASSERT_TRUE(WaitDone(counter));
    EXPECT_EQ(counter.logicalTotal, 0u);
    const FSSpec big = FolderSpec(P("big"));
    counter.StartForSpec(&big, kSizeModeBothLogical);
    counter.RequestStop();
    ASSERT_TRUE(WaitDone(counter));
    EXPECT_EQ(counter.logicalTotal, 0u);
    EXPECT_LT(counter.finder.files, 10000u);
}

class LocalAttrSetterTest : public LocalTree {};

TEST_F(LocalAttrSetterTest, SetsModeBelowFolderAndReportsFailures) {
    Dir("top");
    Dir("top/sub");
    File("top/a", 1);
    File("top/sub/b", 1);
    File("top/locked", 1);
    // The folder gets a known mode so a later check can show that the run below it left the folder
    // itself alone.
    chmod(P("top").c_str(), 0755);

    CLocalAttrSetter setter;
    const FSSpec top = FolderSpec(P("top"));
    // Setting the immutable flag can be refused by the file system or by the process's rights. The
    // locked file is the one failure the run must report.
    if (!SetImmutable(P("top/locked"), true)) {
        GTEST_SKIP() << "this file system does not let the test lock a file";
    }
    // With set and clear both 0700, every item becomes (mode | 0700) & 0700 = 0700, whatever it
    // was before.
    setter.StartSetPermissions(&top, 0700, 0700, true);
    ASSERT_TRUE(WaitDone(setter));
    EXPECT_FALSE(setter.result);
    ASSERT_TRUE(setter.failedPaths);
    // Only the locked file is listed, by its absolute path, while its siblings still change.
    EXPECT_EQ(*setter.failedPaths, QStringList{QString::fromStdString(P("top/locked"))});
    EXPECT_EQ(Stat("top/a").st_mode & 0777, 0700u);
    EXPECT_EQ(Stat("top/sub/b").st_mode & 0777, 0700u);
    EXPECT_EQ(Stat("top/sub").st_mode & 0777, 0700u);
    EXPECT_EQ(Stat("top").st_mode & 0777, 0755u) << "the folder itself keeps its mode";
    SetImmutable(P("top/locked"), false);

    // Once the file is unlocked, the same folder succeeds, and failedPaths is dropped back to
    // null.
    setter.StartSetPermissions(&top, 0644, 0644, false);
    ASSERT_TRUE(WaitDone(setter));
    EXPECT_TRUE(setter.result);
    EXPECT_FALSE(setter.failedPaths);
    EXPECT_EQ(Stat("top/locked").st_mode & 0777, 0644u);

    const FSSpec file = SpecOf(P("top/a"));
    setter.StartSetPermissions(&file, 0600, 0600, false);
    ASSERT_TRUE(WaitDone(setter));
    EXPECT_FALSE(setter.result) << "a file is no folder to set modes below";
}

// Boxes left mixed for several items keep each item's own bit below a folder too: every item gets
// (its mode | set) & clear, special bits included.
TEST_F(LocalAttrSetterTest, MasksChangeEachItemsOwnMode) {
    struct Case {
        const char* what;
        uint16_t set, clear;
        std::map<std::string, mode_t> after;
    };
    const std::map<std::string, mode_t> before = {
        {"top/plain", 0600}, {"top/tool", 04755}, {"top/sub", 0750}, {"top/sub/deep", 0640}};
    // Traced for the first case: tool 04755 | 0644 = 04755, & ~022 stays 04755, and sub 0750 |
    // 0644 = 0754. In the second case, tool 04755 | 04 = 04755, & ~010 gives 04745.
    const Case cases[] = {
        {"execute mixed, write of group and others off",
         0644,
         0xFFFF & ~022,
         {{"top/plain", 0644}, {"top/tool", 04755}, {"top/sub", 0754}, {"top/sub/deep", 0644}}},
        {"others read on, group execute off",
         04,
         0xFFFF & ~010,
         {{"top/plain", 0604}, {"top/tool", 04745}, {"top/sub", 0744}, {"top/sub/deep", 0644}}},
        {"one mode for all",
         0700,
         0700,
         {{"top/plain", 0700}, {"top/tool", 0700}, {"top/sub", 0700}, {"top/sub/deep", 0700}}},
    };
    Dir("top");
    Dir("top/sub");
    File("top/plain", 1);
    File("top/tool", 1);
    File("top/sub/deep", 1);
    CLocalAttrSetter setter;
    const FSSpec top = FolderSpec(P("top"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Modes are reset before each case, so no case depends on what the one before it left.
        for (const auto& [path, mode] : before)
            ASSERT_EQ(chmod(P(path).c_str(), mode), 0);
        chmod(P("top").c_str(), 0711);
        setter.StartSetPermissions(&top, c.set, c.clear, true);
        ASSERT_TRUE(WaitDone(setter));
        EXPECT_TRUE(setter.result);
        for (const auto& [path, mode] : c.after)
            EXPECT_EQ(Stat(path).st_mode & 07777, mode) << path;
        EXPECT_EQ(Stat("top").st_mode & 07777, 0711u) << "the folder itself keeps its mode";
    }
}

class LocalFinderTest : public LocalTree {
protected:
    struct Result {
        std::set<std::string> hits;
        std::vector<std::vector<std::string>> questions; // each question's hits by path, as they came
        int finished = 0;
        // As the expectations show, this holds the files and folders matched by the mask,
        // separated by a space. For example, n under the empty mask gives "4 1": four files and
        // sub.
        std::string counts;
    };
    // Runs a finder over the folder, answering every hit with answer.
    Result Find(const std::string& folder, const char* mask, const char* text, bool caseSensitive,
                bool wholeWord, uint32_t answer = kFinderAnswerGoOn) {
        Result result;
        testenv::ScriptedMainThread main;
        CLocalFinder finder;
        finder.ConnectToPort(main.PortName());
        // The datum is the FinderHits of one question. Names go into the set, and full paths keep
        // each question's order for the order test. Returning 1 marks the question read.
        main.SetQuestionReader([&](CPortComm*, uintptr_t datum) {
            result.questions.emplace_back();
            for (const FSSpec& hit : reinterpret_cast<const FinderHits*>(datum)->items) {
                result.hits.insert(hit.name);
                result.questions.back().push_back(FSSpecPath(hit));
            }
            return 1;
        });
        main.Script(1, answer);
        finder.SetFindText(text, caseSensitive, wholeWord);
        finder.target = FolderSpec(P(folder));
        CFStringRef cfMask = CFStringCreateWithCString(nullptr, mask, kCFStringEncodingUTF8);
        finder.Start(cfMask, true);
        CFRelease(cfMask);
        // The worker's own IsDone is awaited after its finished message, so the counts below are
        // read only from a worker that has ended.
        EXPECT_TRUE(main.RunUntilFinished());
        EXPECT_TRUE(main.RunUntil([&] { return finder.IsDone(); }));
        // Counted so that each search can be required to send exactly one kMsgFinished.
        result.finished = main.CountOf(kMsgFinished);
        result.counts = finder.GetCountsText();
        return result;
    }
};

TEST_F(LocalFinderTest, MasksAndTexts) {
    Dir("n");
    Dir("n/sub");
    File("n/a.txt", 1);
    File("n/a.txt.bak", 1);
    File("n/b.dat", 1);
    File("n/sub/C.TXT", 1);
    Dir("t");
    Write("t/word", "here is a cat.");
    Write("t/inside", "concatenate");
    Write("t/upper", "A CAT");
    // 65533 x's, then a space, so "needle" fills bytes 65534 to 65539 and straddles the 65536-byte
    // mark.
    std::string across(65536 - 3, 'x');
    across += " needle " + std::string(1000, 'y');
    Dir("b");
    Write("b/across", across);
    Write("b/glued", std::string(65536 - 3, 'x') + "needle"); // no word boundary before it
    // The folder's name holds the text, yet it is never a hit in the text cases; it only adds the
    // 1 to the folder count in "2 1".
    Dir("b/dir.needle");

    struct Case {
        const char* folder;
        const char* mask;
        const char* text;
        bool caseSensitive, wholeWord;
        std::set<std::string> hits;
        const char* counts;
    } cases[] = {
        {"n", "*.txt", nullptr, false, false, {"a.txt", "a.txt.bak", "C.TXT"}, "3 0"},
        {"n", "", nullptr, false, false, {"a.txt", "a.txt.bak", "b.dat", "sub", "C.TXT"}, "4 1"},
        {"t", "*", "cat", false, true, {"word", "upper"}, "3 0"},
        {"t", "*", "cat", true, true, {"word"}, "3 0"},
        {"t", "*", "CAT", false, false, {"word", "inside", "upper"}, "3 0"},
        {"t", "*", "cat", true, false, {"word", "inside"}, "3 0"},
        {"b", "*", "needle", false, false, {"across", "glued"}, "2 1"},
        {"b", "*", "NEEDLE", false, true, {"across"}, "2 1"},
    };
    // Whole word "cat" rejects "concatenate", and case sensitivity rejects "A CAT". That is why
    // the four "t" cases give two, one, three and two hits.
    for (const Case& c : cases) {
        const Result r = Find(c.folder, c.mask, c.text, c.caseSensitive, c.wholeWord);
        EXPECT_EQ(r.hits, c.hits) << c.folder << " " << c.mask << " " << (c.text ? c.text : "");
        EXPECT_EQ(r.counts, c.counts) << c.folder << " " << c.mask << " " << (c.text ? c.text : "");
        EXPECT_EQ(r.finished, 1);
    }
}

TEST_F(LocalFinderTest, AnswerOtherThanGoOnEndsSearch) {
    Dir("s");
    for (int i = 0; i < 5; ++i)
        File("s/f" + std::to_string(i) + ".txt", 1);
    // 2 is the value of kAnswerStop. The first question carries a single hit, so the set stops at
    // one name and the search still sends one finished message.
    const Result r = Find("s", "*.txt", nullptr, false, false, 2);
    EXPECT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.finished, 1);
}

// Many hits reach the main thread in the walk's own order, none lost or doubled, in few questions: the
// first alone (the window shows it at once), none larger than the limit.
TEST_F(LocalFinderTest, HitsComeInTheWalksOrderInFewQuestions) {
    Dir("m");
    // 3 folders × 300 .log files give 900 hits, and the 100 .txt files per folder are decoys the
    // mask must skip.
    for (int d = 0; d < 3; ++d) {
        Dir("m/d" + std::to_string(d));
        for (int i = 0; i < 300; ++i) {
            File("m/d" + std::to_string(d) + "/h" + std::to_string(i) + ".log", 1);
            if (i % 3 == 0)
                File("m/d" + std::to_string(d) + "/o" + std::to_string(i) + ".txt", 1);
        }
    }
    std::vector<std::string> walked;
    CMacFSFinder walk;
    // The walk's own callback records every non-null item it is handed. Its list is the order the
    // finder's questions must reproduce, with the uppercase mask matching the lowercase names.
    walk.Setup(
        [](void* context, const FSSpec* item) {
            if (item != nullptr)
                static_cast<std::vector<std::string>*>(context)->push_back(FSSpecPath(*item));
            return false;
        },
        &walked, true, CFSTR("*.LOG"));
    const FSSpec m = FolderSpec(P("m"));
    ASSERT_TRUE(walk.FindInFolder(&m));
    ASSERT_EQ(walked.size(), 900u);

    const Result r = Find("m", "*.LOG", nullptr, false, false);
    std::vector<std::string> received;
    for (const auto& question : r.questions) {
        EXPECT_LE(question.size(), kFinderHitsPerQuestion);
        received.insert(received.end(), question.begin(), question.end());
    }
    EXPECT_EQ(received, walked);
    ASSERT_FALSE(r.questions.empty());
    EXPECT_EQ(r.questions.front().size(), 1u);
    // With 900 hits, fewer than 100 questions means most of them carry many hits each.
    EXPECT_LT(r.questions.size(), 100u);
    EXPECT_EQ(r.counts, "900 0");
}

// The text is found wherever it stands in the data (the wide scan takes sixteen starts at a time, the
// rest one by one), in any spelling of its letters without case sensitivity; a near miss is none.
TEST_F(LocalFinderTest, TextFoundAtEveryPlace) {
    Dir("x");
    CLocalFinder finder;
    const FSSpec file = SpecOf(P("x/data"));
    // The texts cover a mixed-case word, a single character, and punctuation with a digit.
    for (const char* text : {"NeEdLe", "q", "-x9-"}) {
        const std::string word = text;
        std::string lower = word;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Starts from 0 to 39 and tails of 0, 1 and 17 place the text at every offset of the first
        // stride and beyond it, at the end of the data and before it.
        for (size_t at = 0; at < 40; ++at) {
            for (size_t after : {size_t(0), size_t(1), size_t(17)}) {
                SCOPED_TRACE(word + " at " + std::to_string(at) + " then " + std::to_string(after));
                const std::string before(at, '.'), tail(after, '.');
                Write("x/data", before + lower + tail);
                finder.SetFindText(text, false, false);
                EXPECT_TRUE(finder.FileContainsText(&file));
                finder.SetFindText(text, true, false);
                // A case-sensitive search hits only when the written lowercase spelling equals the
                // text: true for "q" and "-x9-", false for "NeEdLe".
                EXPECT_EQ(finder.FileContainsText(&file), lower == word);
                // Single characters are skipped, since changing the middle byte of "q" would leave
                // nothing to match.
                if (word.size() > 2) {
                    std::string miss = lower;
                    miss[miss.size() / 2] = '#'; // first and last bytes still match
                    Write("x/data", before + miss + tail);
                    finder.SetFindText(text, false, false);
                    EXPECT_FALSE(finder.FileContainsText(&file));
                }
            }
        }
    }
}

TEST_F(LocalFinderTest, TextSearchReadsOnlyFiles) {
    Dir("p");
    Write("p/hit", "a needle");
    // Opening a FIFO for reading blocks until a writer appears. A search that ends with one
    // finished message shows the pipe was never opened for its contents.
    ASSERT_EQ(mkfifo(P("p/pipe").c_str(), 0600), 0); // no one ever writes to it
    const Result r = Find("p", "*", "needle", false, false);
    EXPECT_EQ(r.hits, std::set<std::string>{"hit"});
    EXPECT_EQ(r.finished, 1);
}

} // namespace
