/*
 * Keeps up to seven entries in a fixed array, shifted down on every removal so that index 0 always
 * holds the oldest. Capacity starts at 1 and only grows, raised to the larger of the B-frame and
 * post-processing depths, until Reset returns all three to 1. Run-down mode makes the queue report
 * full, so callers stop adding and drain it.
 */
#include "PostProcessQueue.h"

#include <algorithm>
#include <cstdio>

#include "decoder/Decompress.h"

PostProcessQueue::PostProcessQueue() : fEntries(), fCount(0)
{
    Reset();
}

PostProcessQueue::~PostProcessQueue() = default;

void PostProcessQueue::SetMaxPPQueueDepth(uint32_t requested)
{
    // Rises by one level per call whatever the request, so a caller asking for the current depth
    // plus one climbs a level each time. A request above 6, or not above the current depth, is
    // ignored.
    if (requested > kMaxPPDepth || requested <= fPPDepth)
        return;
    fPPDepth++;
    SetMaxQueueDepth(std::max(fBFDepth, fPPDepth));
}

uint32_t PostProcessQueue::GetMaxPPQueueDepth() const
{
    return fPPDepth;
}

void PostProcessQueue::SetMaxBFQueueDepth(uint32_t requested)
{
    // There is no upper limit here; SetMaxQueueDepth applies the limit of kMaxEntries.
    if (requested <= fBFDepth)
        return;
    fBFDepth = requested;
    SetMaxQueueDepth(std::max(requested, fPPDepth));
}

uint32_t PostProcessQueue::GetMaxBFQueueDepth() const
{
    return fBFDepth;
}

void PostProcessQueue::SetMaxQueueDepth(uint32_t requested)
{
    // A request above 7 leaves the capacity where it is rather than clamping it: a B-frame depth
    // of 9 with a post-processing depth of 3 keeps the earlier capacity.
    if (requested <= fCapacity || requested > kMaxEntries)
        return;
    fCapacity = requested;
    ShowQueueDetails();
}

bool PostProcessQueue::AddNewFrameToQueue(PlaneQElem* frame, uint32_t bFrameDepth, int64_t position)
{
    SetMaxBFQueueDepth(bFrameDepth);
    if (fCount >= kMaxEntries || fCount >= fCapacity)
        return false;
    fEntries[fCount].frame = frame;
    fEntries[fCount].spare = 0;
    fEntries[fCount].position = position;
    fCount++;
    return true;
}

PlaneQElem* PostProcessQueue::RemoveOldestFrameFromQueue(int64_t* position)
{
    if (fCount == 0)
        return nullptr;
    PlaneQElem* oldest = fEntries[0].frame;
    if (position != nullptr)
        *position = fEntries[0].position;
    // Shifting keeps the oldest entry at index 0, at a cost of at most six moves.
    std::copy(fEntries + 1, fEntries + fCount, fEntries);
    fCount--;
    fEntries[fCount] = Entry{nullptr, 0, 0};
    if (fRunDown)
        ShowQueueDetails();
    return oldest;
}

bool PostProcessQueue::OldestPosition(int64_t* position) const
{
    if (fCount == 0)
        return false;
    *position = fEntries[0].position;
    return true;
}

bool PostProcessQueue::IsQueueFull() const
{
    // Checks for equality because AddNewFrameToQueue refuses to add at capacity, so the count
    // never passes the capacity.
    return fRunDown || fCount == fCapacity;
}

void PostProcessQueue::Reset()
{
    for (uint32_t i = 0; i < fCount; i++) {
        Decompress_ReturnFrame(fEntries[i].frame);
        fEntries[i].frame = nullptr;
    }
    fCount = 0;
    fRunDown = false;
    fCapacity = 1;
    fPPDepth = 1;
    fBFDepth = 1;
}

void PostProcessQueue::SetRunDownMode(bool runDown)
{
    fRunDown = runDown;
}

uint32_t PostProcessQueue::QueueSize() const
{
    return fCount;
}

void PostProcessQueue::ShowQueueDetails() const
{
    // Depths are printed minus one, so the starting depth of 1 shows as 0.
    std::printf("Queue PP/BF [%d/%d] ", int(fPPDepth - 1), int(fBFDepth - 1));
    std::printf("Used/Max [%d/%d]\n", int(fCount), int(fCapacity - 1));
}
