#include "HostPlaces.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/VantoParams.h"
#include "decoder/Decompress.h"

HostPlaces::HostPlaces(const HostTrack& track)
{
    CodecKind kind = 0;
    fMpeg4 = Codec_KindForFourCC(track.fourCC, &kind, kEnableDIVX | kEnableDX50 | kEnableXVID) == kStatusOK &&
             kind == kKindMPEG4;
    StreamInfo info{};
    if (fMpeg4 &&
        Decompress_ReadStreamInfo(track.headers.data(), int32_t(std::min<size_t>(track.headers.size(), INT32_MAX)),
                                  &info, nullptr) > 0) {
        fHeaders = true;
        fTimeIncrementBits = info.timeIncrementBits;
    }
}

void HostPlaces::StartAt(size_t chunk)
{
    fShown = int64_t(chunk);
}

// The VOPs of a chunk of an MPEG-4 track, by coding type (0: not coded).
void HostPlaces::ReadVops(Chunk* chunk, const uint8_t* data, size_t size) const
{
    const int32_t count = int32_t(std::min<size_t>(size, INT32_MAX));
    for (int32_t at = 0; at < count;) {
        int32_t type = 0;
        const int32_t found = Decompress_FindCodedVop(data + at, count - at, fTimeIncrementBits, &type);
        if (found < 0)
            break;
        chunk->vops.push_back(type);
        at += found + 4;
    }
    chunk->read = true;
}

// The chunks that waited for the width of the time increment are read with it.
void HostPlaces::HeadersFound(uint8_t timeIncrementBits)
{
    fHeaders = true;
    fTimeIncrementBits = timeIncrementBits;
    for (Chunk& chunk : fWaiting) {
        if (chunk.read)
            continue;
        ReadVops(&chunk, chunk.data.data(), chunk.data.size());
        fHasB = fHasB || std::count(chunk.vops.begin(), chunk.vops.end(), 3) > 0;
        std::vector<uint8_t>().swap(chunk.data);
    }
    fWaitingBytes = 0;
}

void HostPlaces::Add(size_t index, const uint8_t* data, size_t size)
{
    if (!fMpeg4) {
        // One picture a chunk, in file order.
        fPlaces.push_back(HostPlace{int64_t(index), index});
        fShown = int64_t(index) + 1;
        return;
    }
    // Without stream headers in the container, the first chunk that carries
    // them gives the width of the time increment.
    StreamInfo info{};
    if (!fHeaders && Decompress_ReadStreamInfo(data, int32_t(std::min<size_t>(size, INT32_MAX)), &info, nullptr) > 0)
        HeadersFound(info.timeIncrementBits);
    Chunk chunk{index, size == 0, false, {}, {}};
    if (fHeaders) {
        ReadVops(&chunk, data, size);
        fHasB = fHasB || std::count(chunk.vops.begin(), chunk.vops.end(), 3) > 0;
    } else {
        chunk.data.assign(data, data + size);
        fWaitingBytes += size;
    }
    fWaiting.push_back(std::move(chunk));
    // A track whose headers do not come soon is read as one without them.
    if (!fHeaders && (fWaiting.size() > kLookahead || fWaitingBytes > (size_t(16) << 20)))
        HeadersFound(0);
    Settle();
}

void HostPlaces::End()
{
    fEnded = true;
    if (!fHeaders)
        HeadersFound(0);
    Settle();
    if (fHolding)
        fPlaces.push_back(HostPlace{fShown++, fHeld});
    fHolding = false;
}

void HostPlaces::Settle()
{
    while (!fWaiting.empty()) {
        const Chunk& chunk = fWaiting.front();
        if (!chunk.read)
            return;
        // Whether the track has B-VOPs shows within a few chunks.
        if (chunk.vops.empty() && !chunk.empty && !fHasB && !fEnded && fWaiting.size() <= kLookahead)
            return;
        Place(chunk);
        fWaiting.pop_front();
    }
}

void HostPlaces::Place(const Chunk& chunk)
{
    const std::vector<int32_t>& vops = chunk.vops;
    const bool coded = std::any_of(vops.begin(), vops.end(), [](int32_t type) { return type != 0; });
    if (!coded && fLent > 0) {
        fLent--;
        return;
    }
    if (vops.size() > 1)
        fLent += vops.size() - 1;
    if (vops.empty())
        Picture(chunk.index, fHasB && !chunk.empty);
    for (int32_t type : vops)
        Picture(chunk.index, type == 3);
}

// A reference is shown when the next one arrives, a B-VOP at once.
void HostPlaces::Picture(size_t chunk, bool b)
{
    if (b) {
        fPlaces.push_back(HostPlace{fShown++, chunk});
        return;
    }
    if (fHolding)
        fPlaces.push_back(HostPlace{fShown++, fHeld});
    fHolding = true;
    fHeld = chunk;
}

bool HostPlaces::Take(HostPlace* place)
{
    if (fPlaces.empty())
        return false;
    *place = fPlaces.front();
    fPlaces.pop_front();
    return true;
}

size_t HostPlaces::LowestOpen() const
{
    size_t lowest = SIZE_MAX;
    for (const HostPlace& place : fPlaces)
        lowest = std::min(lowest, place.chunk);
    if (fHolding)
        lowest = std::min(lowest, fHeld);
    if (!fWaiting.empty())
        lowest = std::min(lowest, fWaiting.front().index);
    return lowest;
}

void HostStampCheck::Delivered(const media_header& header, int64_t picture)
{
    if (fStamped && header.start_time <= fLastStamp && falling++ == 0)
        std::fprintf(stderr, "kelo-host: picture %" PRId64 " stamped %" PRId64 ", not after %" PRId64 "\n", picture,
                     header.start_time, fLastStamp);
    fStamped = true;
    fLastStamp = header.start_time;
    checked++;
    fEvents.push_back(Event{false, 0, picture, header.start_time, header.u.raw_video.field_sequence});
    Settle();
}

void HostStampCheck::Failed(size_t chunk)
{
    fEvents.push_back(Event{true, chunk, 0, 0, 0});
    Settle();
}

bool HostStampCheck::NextPlace(HostPlace* place, bool* none)
{
    while (fPlaces->Take(place))
        if (place->place >= fFirst && fFailed.count(place->chunk) == 0)
            return true;
    *none = fPlaces->Ended();
    return false;
}

void HostStampCheck::Check(const Event& event, const HostPlace* place)
{
    if (place == nullptr) {
        unplaced++;
        return;
    }
    const bigtime_t expected = bigtime_t(double(place->place) * 1000000.0 / double(fFieldRate));
    if ((event.stamp != expected || event.sequence != uint32_t(place->place)) && wrong++ == 0)
        std::fprintf(stderr, "kelo-host: picture %" PRId64 " stamped %" PRId64 " (sequence %" PRIu32
                     "), expected %" PRId64 " (place %" PRId64 " on the track)\n", event.picture, event.stamp,
                     event.sequence, expected, place->place);
}

bool HostStampCheck::Settle()
{
    while (!fEvents.empty()) {
        const Event& event = fEvents.front();
        if (event.failed) {
            fFailed.insert(event.chunk);
        } else {
            HostPlace place{};
            bool none = false;
            if (NextPlace(&place, &none))
                Check(event, &place);
            else if (none)
                Check(event, nullptr);
            else
                return false;
        }
        fEvents.pop_front();
    }
    // The failed chunks whose places have all gone by are forgotten.
    if (fFailed.size() > 64)
        fFailed.erase(fFailed.begin(), fFailed.lower_bound(fPlaces->LowestOpen()));
    return true;
}
