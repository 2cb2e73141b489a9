// Holds decoded ring elements, oldest first, for a few decode calls before
// they are delivered, the longer the deeper the deblocking and the longer the
// B-VOP runs: a picture that has stopped being a reference when it is shown
// is deblocked in place, one still predicted from in a copy.
#pragma once

#include <cstdint>

struct PlaneQElem;

class PostProcessQueue {
public:
    static constexpr uint32_t kMaxEntries = 7;
    static constexpr uint32_t kMaxPPDepth = 6;

    PostProcessQueue();
    // Queued elements belong to the codec context's ring and are not given back here.
    ~PostProcessQueue();

    // Raises the post-processing depth by one when requested is above it and at most 6.
    void SetMaxPPQueueDepth(uint32_t requested);
    uint32_t GetMaxPPQueueDepth() const;
    void SetMaxBFQueueDepth(uint32_t requested);
    uint32_t GetMaxBFQueueDepth() const;
    void SetMaxQueueDepth(uint32_t requested);

    // Raises the B-frame depth first, then queues frame when there is room.
    // position is the picture's place on the track's time line, handed back
    // with it on removal.
    bool AddNewFrameToQueue(PlaneQElem* frame, uint32_t bFrameDepth, int64_t position = 0);
    PlaneQElem* RemoveOldestFrameFromQueue(int64_t* position = nullptr);
    // The oldest queued element's position; false when the queue is empty.
    bool OldestPosition(int64_t* position) const;
    bool IsQueueFull() const;
    // Gives every queued element back to its ring and returns all depths to 1.
    void Reset();
    void SetRunDownMode(bool runDown);
    uint32_t QueueSize() const;
    void ShowQueueDetails() const;

private:
    struct Entry {
        PlaneQElem* frame;
        uint32_t spare;
        int64_t position;
    };

    Entry fEntries[kMaxEntries];
    uint32_t fCount;
    bool fRunDown;
    uint32_t fPPDepth;
    uint32_t fBFDepth;
    uint32_t fCapacity;
};
