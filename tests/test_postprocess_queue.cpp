// The post-processing queue on its own: depths, capacity, refusal, run-down
// and reset, with stand-in ring elements.
#include <gtest/gtest.h>

#include "addons/haiku_decoder/PostProcessQueue.h"
#include "core/PlaneQueue.h"

namespace {

// Eight zeroed elements: isFree starts at 0, so any element that Reset gives back shows 1.
struct Elements {
    PlaneQElem e[8] = {};
    PlaneQElem* operator[](int i) { return &e[i]; }
};

TEST(PostProcessQueue, FreshQueueFillsAtOneUnlessTheBFrameDepthRaisesItFirst)
{
    Elements el;
    PostProcessQueue plain;
    EXPECT_FALSE(plain.IsQueueFull());
    EXPECT_TRUE(plain.AddNewFrameToQueue(el[0], 1));
    EXPECT_TRUE(plain.IsQueueFull());
    EXPECT_FALSE(plain.AddNewFrameToQueue(el[1], 1));
    EXPECT_EQ(plain.QueueSize(), 1u);

    PostProcessQueue deep;
    testing::internal::CaptureStdout();
    // A B-frame depth of 3 on the first add lifts capacity so that three frames fit, where depth 1
    // stops at one. Frames leave oldest first, and an empty queue gives null.
    EXPECT_TRUE(deep.AddNewFrameToQueue(el[0], 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Queue PP/BF [0/2] Used/Max [0/2]\n");
    EXPECT_FALSE(deep.IsQueueFull());
    EXPECT_TRUE(deep.AddNewFrameToQueue(el[1], 1));
    EXPECT_TRUE(deep.AddNewFrameToQueue(el[2], 1));
    EXPECT_TRUE(deep.IsQueueFull());
    EXPECT_EQ(deep.RemoveOldestFrameFromQueue(), el[0]);
    EXPECT_EQ(deep.RemoveOldestFrameFromQueue(), el[1]);
    EXPECT_EQ(deep.RemoveOldestFrameFromQueue(), el[2]);
    EXPECT_EQ(deep.RemoveOldestFrameFromQueue(), nullptr);
}

TEST(PostProcessQueue, PostProcessingDepthRisesByOneUpToSix)
{
    struct Case {
        uint32_t start;      // depth reached before the request
        uint32_t requested;
        uint32_t expected;
    };
    // A request above 6 is ignored, and a request at or below the current depth changes nothing.
    // Any other request raises the depth by exactly one: from 1, asking for 5 gives 2.
    const Case cases[] = {{1, 5, 2}, {1, 7, 1}, {3, 3, 3}, {3, 2, 3}, {5, 6, 6}, {6, 7, 6}};
    for (const Case& c : cases) {
        PostProcessQueue queue;
        testing::internal::CaptureStdout();
        // Reaching a start depth therefore takes one call per step.
        while (queue.GetMaxPPQueueDepth() < c.start)
            queue.SetMaxPPQueueDepth(queue.GetMaxPPQueueDepth() + 1);
        queue.SetMaxPPQueueDepth(c.requested);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(queue.GetMaxPPQueueDepth(), c.expected) << c.start << " asked " << c.requested;
    }
}

TEST(PostProcessQueue, CapacityFollowsTheLargerDepthAndStopsAtSeven)
{
    Elements el;
    PostProcessQueue queue;
    testing::internal::CaptureStdout();
    queue.SetMaxPPQueueDepth(2);  // capacity 2
    queue.SetMaxBFQueueDepth(9);  // recorded, capacity stays
    queue.SetMaxPPQueueDepth(3);  // asks for 9 again: nothing grows but the depth
    const std::string printed = testing::internal::GetCapturedStdout();
    // The three calls together print a single line.
    EXPECT_EQ(printed, "Queue PP/BF [1/0] Used/Max [0/1]\n");
    EXPECT_EQ(queue.GetMaxBFQueueDepth(), 9u);
    EXPECT_EQ(queue.GetMaxPPQueueDepth(), 3u);
    EXPECT_TRUE(queue.AddNewFrameToQueue(el[0], 1));
    EXPECT_TRUE(queue.AddNewFrameToQueue(el[1], 1));
    EXPECT_TRUE(queue.IsQueueFull());

    PostProcessQueue full;
    testing::internal::CaptureStdout();
    // With a B-frame depth of 7, seven frames fit. Asking for 8 with the eighth frame neither
    // grows the queue nor accepts the frame.
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(full.AddNewFrameToQueue(el[i], 7));
    EXPECT_FALSE(full.AddNewFrameToQueue(el[7], 8));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(full.QueueSize(), 7u);
}

TEST(PostProcessQueue, RunDownReportsFullAndPrintsEachRemoval)
{
    Elements el;
    PostProcessQueue queue;
    testing::internal::CaptureStdout();
    queue.AddNewFrameToQueue(el[0], 2);
    testing::internal::GetCapturedStdout();
    queue.SetRunDownMode(true);
    // Run-down mode reports full with one frame in room for two, and still reports full once
    // empty. It also prints a line for each removal.
    EXPECT_TRUE(queue.IsQueueFull());
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.RemoveOldestFrameFromQueue(), el[0]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Queue PP/BF [0/1] Used/Max [0/1]\n");
    EXPECT_TRUE(queue.IsQueueFull());  // empty, still full
}

TEST(PostProcessQueue, ResetGivesEveryQueuedElementBackInOrder)
{
    Elements el;
    PostProcessQueue queue;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++)
        queue.AddNewFrameToQueue(el[i], 4);
    queue.SetMaxPPQueueDepth(2);
    testing::internal::GetCapturedStdout();
    queue.SetRunDownMode(true);
    // Reset frees the three queued elements and leaves el[3], never queued, alone. It puts both
    // depths and the capacity back to 1 and leaves run-down mode.
    queue.Reset();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(el[i]->isFree, 1) << i;
    EXPECT_EQ(el[3]->isFree, 0);
    EXPECT_EQ(queue.QueueSize(), 0u);
    EXPECT_EQ(queue.GetMaxPPQueueDepth(), 1u);
    EXPECT_EQ(queue.GetMaxBFQueueDepth(), 1u);
    EXPECT_FALSE(queue.IsQueueFull());
    EXPECT_TRUE(queue.AddNewFrameToQueue(el[4], 1));
    EXPECT_TRUE(queue.IsQueueFull());  // capacity back at 1
}

TEST(PostProcessQueue, DestructionGivesNothingBack)
{
    Elements el;
    {
        PostProcessQueue queue;
        queue.AddNewFrameToQueue(el[0], 1);
    }
    // The destructor leaves a queued element's isFree untouched, so frames still queued must be
    // given back through Reset before the queue goes.
    EXPECT_EQ(el[0]->isFree, 0);
}

}  // namespace
