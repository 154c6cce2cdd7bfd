// The claims on local items being written: which items another claim keeps from a writer, however the item is
// spelled, and that a waiting writer goes on once the claim goes or gives up when told to stop.
#include "foundation/files/LocalWrites.h"
#include "foundation/tests/files/TempTree.h"

#include <atomic>
#include <thread>

namespace {

using LocalWritesTest = TempTree;

TEST_F(LocalWritesTest, AClaimKeepsItsItemAndWhatIsInsideOrAroundItFromOthers) {
    Dir("to");
    Dir("to/pack");
    Link(P("to"), "alias");
    struct Case {
        const char* held;
        const char* wanted;
        bool taken;
    };
    const Case cases[] = {
        {"to/same.bin", "to/same.bin", true},
        {"to/same.bin", "alias/same.bin", true}, // the folder through a link
        {"to/same.bin", "to/pack/../same.bin", true},
        {"to/pack", "to/pack/inner.bin", true}, // inside a folder being written
        {"to/pack/inner.bin", "to/pack", true}, // a folder holding an item being written
        {"to/same.bin", "to/same.bin2", false},
        {"to/pack", "to/packed", false},
        {"to/same.bin", "to/other.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " / " + c.wanted);
        const auto held = LocalWrites::TryClaim(P(c.held));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(LocalWrites::IsClaimed(P(c.wanted)), c.taken);
        EXPECT_EQ(LocalWrites::TryClaim(P(c.wanted)) == nullptr, c.taken);
    }
    // Every claim went with its object.
    EXPECT_FALSE(LocalWrites::IsClaimed(P("to")));
}

TEST_F(LocalWritesTest, AWaitingWriterGoesOnOnceTheClaimGoesOrStopsWhenTold) {
    auto held = LocalWrites::TryClaim(P("same.bin"));
    ASSERT_NE(held, nullptr);
    std::atomic<int> released{0};
    const auto listener = LocalWrites::OnRelease([&] { ++released; });

    std::atomic<bool> stop{false}, waiting{false};
    std::unique_ptr<LocalWrites::Claim> stopped;
    std::thread giveUp([&] {
        stopped = LocalWrites::WaitToClaim(
            P("same.bin"), [&] { return stop.load(); }, [&] { waiting = true; });
    });
    while (!waiting)
        std::this_thread::yield();
    stop = true;
    giveUp.join();
    EXPECT_EQ(stopped, nullptr);

    std::unique_ptr<LocalWrites::Claim> next;
    waiting = false;
    std::thread later(
        [&] { next = LocalWrites::WaitToClaim(P("same.bin"), nullptr, [&] { waiting = true; }); });
    while (!waiting)
        std::this_thread::yield();
    held.reset();
    later.join();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(LocalWrites::IsClaimed(P("same.bin")));
    EXPECT_EQ(released, 1);
}

} // namespace
