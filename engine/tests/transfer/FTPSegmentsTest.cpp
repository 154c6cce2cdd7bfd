// The driver's decisions without a server: how many segments and which ranges, how a finished segment takes
// work over, and retries that wait for a deadline of the record's clock.
#include "engine/transfer/FTPSegments.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(FTPSegmentsRanges, CountFollowsTheMinimumSize) {
    const UInt64 mib = 1024 * 1024;
    struct Case {
        UInt64 size, minimum;
        int count;
    } cases[] = {
        {0, mib, 1},
        {mib - 1, mib, 1},
        {4 * mib - 1, mib, 3},
        {4 * mib, mib, 4},
        {3000 + 2, 1000, 3},
        {10, UINT64_MAX, 1},
        // The minimum is a 64-bit count: sizes far beyond 4 GiB still split, nothing overflows.
        {UINT64_MAX, UINT64_MAX / 4, 4},
        {UINT64_MAX, UINT64_MAX / 2, 2},
        {UInt64(6) << 32, UInt64(3) << 31, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPSegments::CountSegments(c.size, c.minimum), c.count) << c.size << " / " << c.minimum;
}

struct Record {
    Record() {
        segments.owner = &owner;
        segments.progress = new DividableProgressbar(nullptr, 0);
        segments.progress->originX = 10;
        segments.progress->frameWidth = 300;
        segments.progress->height = 12;
        segments.clock = [this] { return now; };
    }
    ~Record() {
        for (CFtpSegmentClient* c : segments.clients)
            if (c != nullptr && !c->partPath.empty())
                unlink(c->partPath.c_str());
    }
    // The row keys "offset"N, "size"N, "current"N, "oldBytesRead"N of a client.
    static void SetKeys(CFtpSegmentClient* c, int n) {
        c->keyOffset = QString("offset%1").arg(n);
        c->keySize = QString("size%1").arg(n);
        c->keyCurrent = QString("current%1").arg(n);
        c->keyOldBytesRead = QString("oldBytesRead%1").arg(n);
    }
    // A client in the given state, as the driver leaves one.
    CFtpSegmentClient* Add(int index, UInt64 start, UInt64 size, UInt64 received, int state) {
        auto* c = new CFtpSegmentClient(nullptr, start, size);
        c->received = received;
        c->mayRetrieve = true;
        c->segmentIndex = index + 1;
        SetKeys(c, index);
        segments.clients[index] = c;
        segments.segState[index] = state;
        segments.segmentCount = std::max<uint32_t>(segments.segmentCount, index + 1);
        return c;
    }
    double now = 100;
    CFtpClient owner;
    FTPSegments segments;
};

TEST(FTPSegmentsRanges, ThreeSegmentsTheLastTakesTheRest) {
    Record r;
    r.segments.minSegmentSize = 1000;
    r.segments.fileSize = 3002;
    ASSERT_EQ(r.segments.StartSegments(), 0);
    ASSERT_EQ(r.segments.segmentCount, 3u);
    const UInt64 starts[] = {0, 1000, 2000}, sizes[] = {1000, 1000, 1002};
    for (int i = 0; i < 3; ++i) {
        CFtpSegmentClient* c = r.segments.clients[i];
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->rangeStart, starts[i]);
        EXPECT_EQ(c->rangeSize.load(), sizes[i]);
        EXPECT_EQ(c->lastSegment, i == 2);
        EXPECT_EQ(c->segmentIndex, i + 1);
        EXPECT_EQ(r.segments.info.value(QString("offset%1").arg(i)).toULongLong(), starts[i]);
        EXPECT_EQ(r.segments.info.value(QString("size%1").arg(i)).toULongLong(), sizes[i]);
        // Equal bar parts side by side, each new.
        EXPECT_FLOAT_EQ(c->barStart, 10 + 100 * i);
        EXPECT_FLOAT_EQ(c->barWidth, 100);
        EXPECT_EQ(c->barMarker.load(), 1);
    }
    // The owner has no connection to give: the first segment connects anew like the others.
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegConnect);
    EXPECT_EQ(r.segments.phase, FTPSegments::kPhaseRunning);
    EXPECT_EQ(r.segments.info.size(), 12);
}

TEST(FTPSegmentsRebalance, GivenUpRangeIsTakenOverBeforeARunningOneIsSplit) {
    Record r;
    r.segments.minSegmentSize = 100;
    r.Add(0, 0, 1000, 1000, FTPSegments::kSegComplete)->rangeComplete = true;
    CFtpSegmentClient* runner = r.Add(1, 1000, 10000, 0, FTPSegments::kSegRetrieving);
    runner->expectedDuration.Write(60);
    r.Add(2, 11000, 5000, 1200, FTPSegments::kSegGivenUp);
    ASSERT_EQ(r.segments.RebalanceSegment(0), 0);
    CFtpSegmentClient* taker = r.segments.clients[0];
    // The given-up segment's bytes stay in its part; the taker continues after them.
    EXPECT_EQ(taker->rangeStart, 12200u);
    EXPECT_EQ(taker->rangeSize.load(), 3800u);
    EXPECT_EQ(taker->received, 0u);
    EXPECT_EQ(r.segments.clients[2], nullptr);
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegStartRetrieve);
    EXPECT_EQ(runner->rangeSize.load(), 10000u);
    // The row range keeps its first byte and counts the given-up segment's bytes as received earlier.
    EXPECT_EQ(r.segments.info.value("offset2").toULongLong(), 11000u);
    EXPECT_EQ(r.segments.info.value("size2").toULongLong(), 5000u);
    EXPECT_EQ(r.segments.info.value("oldBytesRead2").toULongLong(), 1200u);
    EXPECT_EQ(taker->keyOffset, QString("offset2"));
}

TEST(FTPSegmentsRebalance, SplitsOnlyALongRunningSegmentWithEnoughLeft) {
    struct Case {
        unsigned long expected;
        UInt64 received;
        bool splits;
    } cases[] = {
        {29, 0, false},    // not expected to take long enough
        {30, 0, true},     // half of 10,000 left goes to the finished segment
        {30, 9900, false}, // half of what is left is below the minimum
        {30, 9000, true},  // 1,000 left: 500 each
    };
    for (const Case& c : cases) {
        Record r;
        r.segments.minSegmentSize = 100;
        r.Add(0, 0, 1000, 1000, FTPSegments::kSegComplete);
        CFtpSegmentClient* runner = r.Add(1, 1000, 10000, c.received, FTPSegments::kSegRetrieving);
        runner->lastSegment = true;
        runner->expectedDuration.Write(c.expected);
        EXPECT_EQ(r.segments.RebalanceSegment(0), c.splits ? 0 : -1) << c.expected << " " << c.received;
        if (!c.splits) {
            EXPECT_EQ(runner->rangeSize.load(), 10000u);
            continue;
        }
        const UInt64 left = 10000 - c.received;
        CFtpSegmentClient* taker = r.segments.clients[0];
        // The running segment keeps what it has plus half the rest; the taker starts right after.
        EXPECT_EQ(runner->rangeSize.load(), c.received + left / 2);
        EXPECT_EQ(taker->rangeStart, 1000 + c.received + left / 2);
        EXPECT_EQ(taker->rangeStart + taker->rangeSize.load(), 11000u);
        EXPECT_TRUE(taker->lastSegment);
        EXPECT_FALSE(runner->lastSegment);
        EXPECT_EQ(r.segments.info.value("offset0").toULongLong(), taker->rangeStart);
        EXPECT_EQ(r.segments.info.value("size1").toULongLong(), runner->rangeSize.load());
    }
}

TEST(FTPSegmentsRetry, WaitsForTheDeadlineOfTheClock) {
    Record r;
    int connects = 0;
    r.segments.connectSegment = [&](CFtpSegmentClient*) {
        ++connects;
        return false;
    };
    CFtpSegmentClient* c = r.Add(0, 0, 5000, 10, FTPSegments::kSegRetrieving);
    c->state = kFtpRecvDataErr;
    c->otherRetries = 2;
    c->connectRetries = 1;
    r.segments.phase = FTPSegments::kPhaseRunning;
    r.segments.activeCount = 1;
    r.segments.SegmentsTick();
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegWaitingRetry);
    r.now = 104.9;
    r.segments.SegmentsTick();
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegWaitingRetry);
    EXPECT_EQ(connects, 0);
    // Due: the segment connects again; that fails and waits once more (its last connect retry).
    r.now = 105;
    r.segments.SegmentsTick();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegWaitingRetry);
    r.now = 110;
    r.segments.SegmentsTick();
    EXPECT_EQ(connects, 2);
    // No retries left: given up, and with every segment given up the run ends as failed.
    EXPECT_EQ(r.segments.segState[0], FTPSegments::kSegGivenUp);
    r.segments.SegmentsTick();
    EXPECT_EQ(r.segments.phase, FTPSegments::kPhaseEnded);
    EXPECT_FALSE(r.segments.ok);
    EXPECT_EQ(r.segments.result, FTPSegments::kResultFailed);
}

} // namespace
