#include "HostPlaces.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/BitStream.h"
#include "core/VantoParams.h"
#include "core/Vop.h"
#include "decoder/Decompress.h"
#include "decoder/Div3.h"

namespace {

template <typename Vops>
bool HasB(const Vops& vops)
{
    return std::any_of(vops.begin(), vops.end(), [](const auto& vop) { return vop.type == 3; });
}

}  // namespace

HostPlaces::HostPlaces(const HostTrack& track) : fByPosition(track.positioned)
{
    // The decoder the library path picks: MPEG-4 video whatever its tag.
    if (track.mpeg4Visual)
        fKind = kKindMPEG4;
    else if (Codec_KindForFourCC(track.fourCC, &fKind, kEnableDIV3 | kEnableDIVX | kEnableDX50 | kEnableXVID) !=
             kStatusOK)
        fKind = kKindUnknown;
    fMpeg4 = fKind == kKindMPEG4;
    // A 'KEL1' stream's VOPs take the width of their time increment from
    // its headers too; a decoder that has read none takes 1 bit.
    if (fKind == kKindOlder)
        fTimeIncrementBits = 1;
    StreamInfo info{};
    if ((fMpeg4 || fKind == kKindOlder) &&
        Decompress_ReadStreamInfo(track.headers.data(), int32_t(std::min<size_t>(track.headers.size(), INT32_MAX)),
                                  &info, nullptr) > 0)
        Headers(info);
}

void HostPlaces::Headers(const StreamInfo& info)
{
    fHeaders = true;
    fTimeIncrementBits = info.timeIncrementBits;
    fPackedMark = info.packedBVops != 0;
    fInterlaced = info.interlaced != 0;
}

void HostPlaces::StartAt(size_t chunk)
{
    fShown = int64_t(chunk);
    fGiven = int64_t(chunk);
}

namespace {

bool IsVopStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6;
}

}  // namespace

// The VOPs of a chunk of an MPEG-4 track: every VOP start code, its header
// read as the decoder reads it (the bits past the end taken as zeros), and
// whether the header reads whole (its marker bits set), as the decoder's
// search for a VOP (Decompress_FindCodedVop) takes it.
void HostPlaces::ReadVops(Chunk* chunk, const uint8_t* data, size_t size) const
{
    const int32_t count = int32_t(std::min<size_t>(size, INT32_MAX));
    chunk->read = true;
    // Fewer than 40 bits make a not-coded VOP.
    if (count < 5) {
        chunk->vops.push_back(Vop{VOP_NOT_CODED, false, 0, 0, 0, 0, false, true});
        return;
    }
    // Each start code's 0x01 found with memchr: the bytes of a chunk's VOPs
    // hold few of them.
    for (int32_t one = 2; one + 1 < count;) {
        const void* found = std::memchr(data + one, 1, size_t(count - 1 - one));
        if (found == nullptr)
            break;
        one = int32_t(static_cast<const uint8_t*>(found) - data);
        const int32_t at = one - 2;
        if (!IsVopStartCode(data + at)) {
            one++;
            continue;
        }
        one += 4;
        Vop vop{};
        vop.at = at;
        int32_t type = VOP_NOT_CODED;
        vop.whole = Decompress_FindCodedVop(data + at, count - at, fTimeIncrementBits, &type) == 0;
        const uint32_t bytes = uint32_t(std::min<int32_t>(count - at - 4, 1 << 28));
        BitStream bs{const_cast<uint8_t*>(data + at + 4), 0, 0, bytes * 8, 0};
        const uint32_t coding = BitStream_GetBits(&bs, 2);
        vop.b = coding == 2;
        while (BitStream_GetBit(&bs) != 0)
            vop.modulo++;
        BitStream_SkipBits(&bs, 1);
        vop.increment = BitStream_GetBits(&bs, fTimeIncrementBits);
        BitStream_SkipBits(&bs, 1);
        const bool coded = BitStream_GetBit(&bs) != 0;
        vop.type = vop.whole ? type : coded ? int32_t(coding) + 1 : VOP_NOT_CODED;
        // In an interlaced layer a coded VOP gives its field order after its
        // rounding type (P-VOPs) and intra DC threshold; an S-VOP's fields
        // depend on its sprite coding and are not read.
        if (fInterlaced && vop.type >= VOP_I && vop.type <= VOP_B && coded) {
            BitStream_SkipBits(&bs, vop.type == VOP_P ? 4 : 3);
            vop.fieldOrder = BitStream_GetBit(&bs) != 0 ? 't' : 'b';
        }
        chunk->vops.push_back(vop);
    }
}

// The chunks that waited for the width of the time increment are read with it.
void HostPlaces::HeadersFound(const StreamInfo& info)
{
    Headers(info);
    for (Chunk& chunk : fWaiting) {
        if (chunk.read)
            continue;
        ReadVops(&chunk, chunk.data.data(), chunk.data.size());
        NoteFieldOrder(chunk);
        fHasB = fHasB || HasB(chunk.vops);
        std::vector<uint8_t>().swap(chunk.data);
    }
    fWaitingBytes = 0;
}

// Whether a chunk of a track of one picture a chunk holds an intra picture,
// read as its decoder reads it.
bool HostPlaces::Intra(const uint8_t* data, size_t size)
{
    const uint32_t bytes = uint32_t(std::min<size_t>(size, 1 << 28));
    BitStream bs{const_cast<uint8_t*>(data), 0, 0, bytes * 8, 0};
    if (fKind == kKindDIV3) {
        // The decoder's own header reader, on a scratch context: a header it
        // refuses starts no decode.
        VantoParams scratch{};
        ::Vop vop{};
        scratch.vop = &vop;
        vop.owner = &scratch;
        return DecodePictureHeader_DIV3(&scratch, &bs) == 0 && vop.vopMode == VOP_I;
    }
    if (fKind != kKindOlder)
        return false;
    // Headers in the chunks give the width of the time increment, from the
    // first that carries them (within the first chunks).
    StreamInfo info{};
    if (!fHeaders && fLookedFor++ < kLookahead &&
        Decompress_ReadStreamInfo(data, int32_t(bytes), &info, nullptr) > 0) {
        fHeaders = true;
        fTimeIncrementBits = info.timeIncrementBits;
    }
    int32_t type = VOP_NOT_CODED;
    return Decompress_FindCodedVop(data, int32_t(bytes), fTimeIncrementBits, &type) >= 0 && type == VOP_I;
}

void HostPlaces::Add(size_t index, const uint8_t* data, size_t size)
{
    if (!fMpeg4) {
        // One picture a chunk, in file order.
        if (fKeepKeys && Intra(data, size))
            fKeys.push_back(HostKeyChunk{index, int64_t(index)});
        fPlaces.push_back(HostPlace{int64_t(index), index});
        fShown = fGiven = int64_t(index) + 1;
        fPlacedEnd = index + 1;
        return;
    }
    // Without stream headers in the container, the first chunk that carries
    // them gives the width of the time increment. The chunks before it are
    // ones a decoder, which has no headers yet, cannot read: each holds a
    // place, as any chunk it fails does, whatever the later headers read in
    // them.
    StreamInfo info{};
    if (!fHeaders && Decompress_ReadStreamInfo(data, int32_t(std::min<size_t>(size, INT32_MAX)), &info, nullptr) > 0) {
        for (Chunk& waiting : fWaiting) {
            waiting.read = true;
            std::vector<uint8_t>().swap(waiting.data);
        }
        HeadersFound(info);
    }
    Chunk chunk{index, size == 0, false, {}, {}};
    if (fHeaders) {
        ReadVops(&chunk, data, size);
        NoteFieldOrder(chunk);
        fHasB = fHasB || HasB(chunk.vops);
    } else {
        chunk.data.assign(data, data + size);
        fWaitingBytes += size;
    }
    fWaiting.push_back(std::move(chunk));
    // A track whose headers do not come soon is read as one without them.
    if (!fHeaders && (fWaiting.size() > kLookahead || fWaitingBytes > (size_t(16) << 20)))
        HeadersFound(StreamInfo{});
    Settle();
}

void HostPlaces::NoteFieldOrder(const Chunk& chunk)
{
    for (const Vop& vop : chunk.vops)
        if (!fFieldOrderRead && vop.fieldOrder != 0) {
            fFieldOrder = vop.fieldOrder;
            fFieldOrderRead = true;
        }
}

void HostPlaces::End()
{
    fEnded = true;
    if (!fHeaders)
        HeadersFound(StreamInfo{});
    Settle();
    // The decoder decodes what still waits after the last chunk, one VOP a
    // call, each call standing for a chunk after the track's last.
    for (size_t call = fPlacedEnd; !fQueue.empty(); call++) {
        const Vop vop = fQueue.front();
        fQueue.pop_front();
        KeepRest();
        Decoded(call, vop);
    }
    if (fHolding)
        fPlaces.push_back(HostPlace{fShown++, fHeld});
    fHolding = false;
}

void HostPlaces::Hurry()
{
    if (!fHeaders)
        HeadersFound(StreamInfo{});
    fHurried = true;
    Settle();
    fHurried = false;
}

void HostPlaces::Settle()
{
    while (!fWaiting.empty()) {
        const Chunk& chunk = fWaiting.front();
        if (!chunk.read)
            return;
        // Whether the track has B-VOPs shows within a few chunks.
        if (chunk.vops.empty() && !chunk.empty && !fHasB && !fEnded && !fHurried && fWaiting.size() <= kLookahead)
            return;
        Place(chunk);
        fWaiting.pop_front();
    }
}

// The library's placeholders, the not-coded VOPs that a packed stream puts in
// the place of the B-VOPs it sends early: once a B-VOP has been read, a
// not-coded VOP that repeats the time of the newest reference, or follows a
// B-VOP in a stream marked packed, stands for a picture shown already. Fed
// the VOPs in the order the decoder decodes them from the first chunk added
// on, as a decoder started there reads them.
bool HostPlaces::Placeholder(const Vop& vop)
{
    if (vop.type == VOP_NOT_CODED && !vop.b && !vop.bare && fReadB &&
        ((fPackedMark && fAfterB) || (vop.modulo == 0 && vop.increment <= fIncrement)))
        return true;
    fAfterB = vop.b;
    fReadB = fReadB || vop.b;
    if (!vop.b)
        fIncrement = vop.increment;
    return false;
}

// What waits after the VOP decoded from it is kept while a coded B-VOP whose
// header reads whole is among it, as the decoder keeps it.
void HostPlaces::KeepRest()
{
    if (std::none_of(fQueue.begin(), fQueue.end(), [](const Vop& vop) { return vop.whole && vop.type == VOP_B; }))
        fQueue.clear();
}

void HostPlaces::Place(const Chunk& chunk)
{
    const std::vector<Vop>& vops = chunk.vops;
    fPlacedEnd = chunk.index + 1;
    // Where a seek goes to a chunk by its position, every chunk holds the
    // place of its position, those of the chunks that showed no picture of
    // their own left empty (before the reference shown next).
    if (fByPosition && fGiven < int64_t(chunk.index)) {
        fShown += int64_t(chunk.index) - fGiven;
        fGiven = int64_t(chunk.index);
    }
    const auto whole = std::find_if(vops.begin(), vops.end(), [](const Vop& vop) { return vop.whole; });
    const auto firstCoded =
        std::find_if(vops.begin(), vops.end(), [](const Vop& vop) { return vop.whole && vop.type != VOP_NOT_CODED; });
    // A key chunk starts afresh: what waits of the chunks before it is
    // dropped, as a seek there drops it.
    const bool key = firstCoded != vops.end() && firstCoded->type == VOP_I;
    if (key)
        fQueue.clear();
    if (fKeepKeys && key)
        fKeys.push_back(HostKeyChunk{chunk.index, fGiven});
    if (!fQueue.empty()) {
        const Vop vop = fQueue.front();
        fQueue.pop_front();
        KeepRest();
        // The chunk waits behind, but for one without a coded VOP of its own.
        if (whole != vops.end() && whole->type != VOP_NOT_CODED)
            fQueue.insert(fQueue.end(), vops.begin(), vops.end());
        Decoded(chunk.index, vop);
        return;
    }
    if (vops.empty()) {
        // The decoder finds no VOP (a damaged chunk it fails).
        Picture(chunk.index, fHasB && !chunk.empty);
        return;
    }
    fQueue.insert(fQueue.end(), vops.begin() + 1, vops.end());
    KeepRest();
    Decoded(chunk.index, vops.front());
}

void HostPlaces::Decoded(size_t chunk, const Vop& vop)
{
    // A B-VOP before two references is shown as a not-coded reference.
    const bool b = vop.b && fReferences == 2;
    if (Placeholder(vop))
        return;
    if (!b)
        fReferences = std::min(fReferences + 1, 2);
    Picture(chunk, b);
}

// A reference is shown when the next one arrives, a B-VOP at once.
void HostPlaces::Picture(size_t chunk, bool b)
{
    fGiven++;
    if (b) {
        fPlaces.push_back(HostPlace{fShown++, chunk});
        return;
    }
    if (fHolding)
        fPlaces.push_back(HostPlace{fShown++, fHeld});
    fHolding = true;
    fHeld = chunk;
}

namespace {

// The most a plan holds of the chunks it read for the decode to go on from
// (a key frame or two's worth in any track we know); past it they are let
// go, and the decode reads them again.
constexpr size_t kHeldBytes = size_t(64) << 20;

// The plan read from chunk from on. *usable: the places counted from there
// are the track's (from is a key chunk, or the first) and a key chunk found
// has its own picture at or before picture (or from is the first chunk, where
// a track without one starts). The chunks read are held in the source from
// the first that can still be the key chunk on, those before it handed to
// the places the decode counts (plan->places), so that a usable plan's
// decode goes on from its reading instead of reading them again (unless
// they outgrow kHeldBytes). False when the file cannot be read.
bool PlanFrom(HostChunkSource* source, const HostTrack& track, int64_t picture, size_t from, HostSeekPlan* plan,
              bool* usable)
{
    *plan = HostSeekPlan{};
    *usable = false;
    plan->from = from;
    // Read from the track's start, an interlaced MPEG-4 track's time line is
    // read along, and kept as it stands before each chunk that starts with
    // an I-VOP, for the key chunk the plan settles on.
    StreamTimes line{};
    bool timed = from == 0 && track.mpeg4Visual;
    if (timed) {
        Decompress_StartTimes(&line, track.headers.data(),
                              int32_t(std::min<size_t>(track.headers.size(), INT32_MAX)));
        timed = !line.headers || line.interlaced;
    }
    std::deque<std::pair<size_t, StreamTimes>> before;
    struct Key {
        HostKeyChunk chunk;
        int64_t place;  // its own picture's; -1 while not known
    };
    std::deque<Key> keys;
    bool fromKey = from == 0;
    HostPlaces places(track);
    places.StartAt(from);
    places.KeepKeys();
    auto counted = std::make_shared<HostPlaces>(track);
    counted->StartAt(from);
    const auto take = [&]() {
        HostKeyChunk chunk{};
        while (places.TakeKey(&chunk)) {
            fromKey = fromKey || chunk.chunk == from;
            keys.push_back(Key{chunk, -1});
        }
        HostPlace place{};
        while (places.Take(&place))
            for (Key& key : keys)
                if (key.chunk.chunk == place.chunk)
                    key.place = std::max(key.place, place.place);
        // A placed key chunk followed by another placed at or before the
        // picture can no longer be the one to start at: only the keys from
        // the last such on are kept, however long the track.
        while (keys.size() >= 2 && keys[0].place >= 0 && keys[1].place >= 0 && keys[1].place <= picture)
            keys.pop_front();
        while (!keys.empty() && !before.empty() && before.front().first < keys.front().chunk.chunk)
            before.pop_front();
    };
    // A key chunk after the picture's has its own picture after it, and by
    // the time it is placed, every key chunk before it has its place. Once
    // the first chunk is placed and is no key chunk, this reading is of no use.
    bool ended = false;
    const auto look = [&](size_t chunk, const uint8_t* data, size_t size) {
        if (timed) {
            const int32_t bytes = int32_t(std::min<size_t>(size, INT32_MAX));
            const StreamTimes was = line;
            Decompress_ReadTimes(&line, data, bytes);
            int32_t type = VOP_NOT_CODED;
            if (line.headers && Decompress_FindCodedVop(data, bytes, line.timeIncrementBits, &type) >= 0 &&
                type == VOP_I)
                before.emplace_back(chunk, was);
            timed = !line.headers || line.interlaced;
        }
        places.Add(chunk, data, size);
        take();
        if (!fromKey && places.Placed(from))
            return false;
        return keys.empty() || keys.back().chunk.position <= picture;
    };
    if (!source->Hold(from))
        return false;
    HostPlaces* const fed = counted.get();
    source->Watch([fed](size_t chunk, const uint8_t* data, size_t size) { fed->Add(chunk, data, size); },
                  [fed]() { fed->End(); });
    for (bool more = true; more;) {
        size_t chunk = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!source->ReadAhead(&chunk, &data, &size, &ended)) {
            if (!ended) {
                source->Unhold();
                return false;
            }
            break;
        }
        more = look(chunk, data, size);
        if (!source->Holding())
            continue;
        // The chunks before a key chunk whose own picture is at or before
        // the picture can no longer be the one the decoder starts at.
        const bool keyFound = !keys.empty() && keys[0].place >= 0 && keys[0].place <= picture;
        source->PassHeld(keyFound ? keys[0].chunk.chunk : from);
        if (source->HeldBytes() > kHeldBytes)
            source->Unhold();
    }
    if (!fromKey) {
        if (source->Holding())
            source->Unhold();
        return true;
    }
    if (ended) {
        places.End();
        take();
        plan->ended = true;
        plan->pictures = places.Count();
    }
    // Where no key chunk is known to do, the decoder starts where the places
    // are counted from.
    plan->key = from;
    plan->position = int64_t(from);
    for (const Key& key : keys)
        if (key.place >= 0 && key.place <= picture) {
            plan->key = key.chunk.chunk;
            plan->position = key.chunk.position;
            *usable = true;
        }
    *usable = *usable || from == 0;
    if (*usable && source->Holding())
        plan->places = counted;
    else if (source->Holding())
        source->Unhold();
    for (const auto& [chunk, times] : before)
        if (timed && chunk == plan->key) {
            plan->times = times.interlaced ? times : StreamTimes{};
            plan->timesRead = true;
        }
    return true;
}

// Whether bytes carry a video object layer header that declares a fixed VOP
// rate.
bool DeclaresFixedRate(const uint8_t* bytes, int32_t count)
{
    StreamInfo info{};
    return Decompress_ReadStreamInfo(bytes, count, &info, nullptr) > 0 && info.fixedIncrement > 0;
}

// A time line read over chunks [from, to) of a track, and what the reading
// met there.
struct TimesRead {
    StreamTimes times{};
    uint32_t first = 0;  // what the first chunk read holds (StreamTimesMet bits)
    uint32_t next = 0;   // what chunk to holds, read past the time line
    bool layer = false;  // a video object layer header was read
    bool layerAfterFirst = false;  // one was read after the first chunk
    // After the last one, a B-VOP that might have given the frame duration,
    // its past reference unknown.
    bool unknownPast = false;
    // Every layer header read (chunk to's too) declares a fixed VOP rate
    // (1), or one does not (0); -1 while none has been read.
    int fixedRate = -1;
};

// Reads chunks from from on onto a time line that starts as times, up to
// to (which is read for read->next when withNext) or until stop says the
// reading has gone far enough. False when the file cannot be read.
template <typename Stop>
bool ReadTimesOver(HostChunkSource* source, size_t from, size_t to, bool withNext, const StreamTimes& times,
                   TimesRead* read, Stop stop)
{
    *read = TimesRead{};
    read->times = times;
    bool ended = false;
    const auto look = [&](size_t chunk, const uint8_t* data, size_t size, bool) {
        const int32_t bytes = int32_t(std::min<size_t>(size, INT32_MAX));
        if (chunk >= to) {
            if (chunk == to && withNext) {
                StreamTimes past = read->times;
                read->next = Decompress_ReadTimes(&past, data, bytes);
                if (read->next & kTimesLayer)
                    read->fixedRate = read->fixedRate != 0 && DeclaresFixedRate(data, bytes) ? 1 : 0;
            }
            return false;
        }
        if (stop(*read))
            return false;
        const uint32_t met = Decompress_ReadTimes(&read->times, data, bytes);
        if (chunk == from)
            read->first = met;
        if (met & kTimesLayer) {
            read->layer = true;
            read->layerAfterFirst = read->layerAfterFirst || chunk != from;
            read->unknownPast = false;
            read->fixedRate = read->fixedRate != 0 && DeclaresFixedRate(data, bytes) ? 1 : 0;
        }
        read->unknownPast = read->unknownPast || (met & kTimesUnknownPast) != 0;
        return withNext || chunk + 1 < to;
    };
    return source->Look(from, look, &ended);
}

// A time line that knows a track's headers and nothing of its VOPs.
StreamTimes HeadersOnly(const StreamTimes& times)
{
    StreamTimes fresh{};
    fresh.headers = times.headers;
    fresh.timeIncrementBits = times.timeIncrementBits;
    fresh.packedBVops = times.packedBVops;
    fresh.interlaced = times.interlaced;
    fresh.timeResolution = times.timeResolution;
    return fresh;
}

// The time line of the chunks before plan->key, for an interlaced MPEG-4
// track: interlaced direct mode scales field vectors by a frame duration
// that comes from the first B-VOP after the last video object layer header
// before the key frame, and rounds the VOP times over it, which count their
// seconds from the last group_of_vop header's time code (or from the
// track's start).
//
// Where the configuration holds the layer header and the index finds the key
// chunks before the key frame, the time line is read from such a key chunk,
// going back (twice as far each time) until the reading holds what the key
// frame needs: the time of the reference before it, and the frame duration
// unless the key chunk carries a layer header of its own (the one after the
// last layer header read, the past reference of the B-VOP it comes from read
// too; with no layer header read, the first B-VOP's after the track's start
// where the writer keeps it in the configuration, else the nearest key chunk
// before that starts with one is read from). Its seconds are the track's where
// the chunk it is read from starts with a group_of_vop header. Else they count
// from that chunk, a whole number of seconds off the track's: every distance
// is the same, and so is every rounding over the frame duration where the
// layer declares a fixed VOP rate (all times lie on its grid, and the
// duration, the distance of a B-VOP from the reference just before it, is its
// step); elsewhere the roundings could differ, and the time line is read from
// the track's start.
//
// Without such an index the chunks are read from the track's start, as the
// places are (the plan reads the time line with them). Nothing past the
// first headers is read of a track whose pictures are not interlaced.
bool TimesToRead(const HostTrack& track, const HostSeekPlan& plan)
{
    if (!track.mpeg4Visual || plan.key == 0 || plan.timesRead)
        return false;
    StreamTimes config{};
    Decompress_StartTimes(&config, track.headers.data(), int32_t(std::min<size_t>(track.headers.size(), INT32_MAX)));
    return !config.headers || config.interlaced;
}

bool ReadTimesBefore(HostChunkSource* source, const HostTrack& track, HostSeekPlan* plan)
{
    if (!TimesToRead(track, *plan))
        return true;
    // The time line is read elsewhere: the decode reads its chunks again.
    if (source->Holding())
        source->Unhold();
    plan->places.reset();
    const int32_t configured = int32_t(std::min<size_t>(track.headers.size(), INT32_MAX));
    StreamTimes config{};
    Decompress_StartTimes(&config, track.headers.data(), configured);
    const size_t key = plan->key;
    const auto never = [](const TimesRead&) { return false; };
    const auto fromStart = [&]() {
        TimesRead whole;
        if (!ReadTimesOver(source, 0, key, false, config, &whole,
                           [](const TimesRead& r) { return r.times.headers && !r.times.interlaced; }))
            return false;
        if (whole.times.interlaced)
            plan->times = whole.times;
        return true;
    };
    if (!config.headers || !source->IndexReaches(key))
        return fromStart();
    const bool fixedRate = DeclaresFixedRate(track.headers.data(), configured);
    const StreamTimes headers = HeadersOnly(config);
    for (size_t from = source->KeyChunkBefore(key - 1);;) {
        if (from == 0)
            return fromStart();
        TimesRead read;
        if (!ReadTimesOver(source, from, key, true, headers, &read, never))
            return false;
        // The layer headers in force over the chunks read: those read, and
        // the configuration's where the first chunk read brings none.
        const bool fixed = read.fixedRate != 0 && ((read.first & kTimesLayer) != 0 || fixedRate);
        if ((read.next & kTimesGroup) == 0 && !fixed)
            return fromStart();
        if ((read.first & kTimesGroup) != 0 || fixed) {
            if ((read.next & kTimesLayer) != 0 || (read.layer && !read.unknownPast)) {
                plan->times = read.times;
                return true;
            }
            if (!read.layer) {
                // No layer header in the chunks read. Where the first chunk
                // has none either, the writer keeps it in the configuration:
                // the frame duration is the first B-VOP's after the track's
                // start (where a layer header in the chunks after the first
                // would show). Where it repeats the layer header in the
                // chunks, it puts one at the start of a key chunk: their
                // starts are read going back, and the time line again from
                // the nearest that carries one, if any.
                TimesRead start;
                const auto far = [](const TimesRead& r) { return r.times.fieldTimeUnit != 0 || r.layerAfterFirst; };
                if (!ReadTimesOver(source, 0, from, false, config, &start, far))
                    return false;
                size_t layer = 0;
                const bool repeated = (start.first & kTimesLayer) != 0;
                for (size_t k = source->KeyChunkBefore(from - 1); repeated && k > 0 && layer == 0;
                     k = source->KeyChunkBefore(k - 1)) {
                    TimesRead one;
                    if (!ReadTimesOver(source, k, k + 1, false, headers, &one, never))
                        return false;
                    layer = one.layer ? k : 0;
                }
                if (layer > 0) {
                    from = layer;
                    continue;
                }
                if (start.times.fieldTimeUnit == 0 || start.layerAfterFirst)
                    return fromStart();
                plan->times = read.times;
                plan->times.fieldTimeUnit = start.times.fieldTimeUnit;
                return true;
            }
        }
        const size_t back = 2 * (key - from);
        const size_t further = back < key ? source->KeyChunkBefore(key - back) : 0;
        from = further < from ? further : source->KeyChunkBefore(from - 1);
    }
}

}  // namespace

bool HostPlaces_PlanSeek(HostChunkSource* source, const HostTrack& track, int64_t picture, HostSeekPlan* plan)
{
    *plan = HostSeekPlan{};
    if (source->ReadsOnce())
        return true;
    // With an index, a chunk's index counts the pictures before it, and the
    // key chunk sought is the last one at or before the picture's own index
    // or the one before that: the places are counted from the key chunk
    // before both, so that a packed chunk there lends its VOP as in the whole
    // track. Without one, from the start.
    size_t from = 0;
    if (source->IndexReaches(size_t(picture))) {
        size_t before = 0;
        source->KeyChunkBefore(size_t(picture), &before);
        if (before > 0)
            from = source->KeyChunkBefore(before - 1);
    }
    for (;;) {
        bool usable = false;
        if (!PlanFrom(source, track, picture, from, plan, &usable))
            return false;
        if (usable || from == 0)
            return ReadTimesBefore(source, track, plan);
        // Some writers' indexes call every chunk key: the chunks are read
        // again from twice as far back, as the index has it.
        const size_t back = std::max<size_t>(size_t(picture) > from ? size_t(picture) - from : 0, 8);
        from = from > back ? source->KeyChunkBefore(from - back) : 0;
    }
}

bool HostPlaces::TakeKey(HostKeyChunk* key)
{
    if (fKeys.empty())
        return false;
    *key = fKeys.front();
    fKeys.pop_front();
    return true;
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

int HostPlaceOrder::Next(HostPlace* place)
{
    while (fPlaces->Take(place)) {
        if (place->chunk < fFromChunk)
            continue;
        const auto failed = fFailed.find(place->chunk);
        if (failed == fFailed.end()) {
            if (place->place >= fFirst)
                return 1;
            continue;
        }
        if (place->place >= fCountFrom && !failed->second) {
            failed->second = true;
            fFailedChunks++;
        }
    }
    return fPlaces->Ended() ? -1 : 0;
}

void HostPlaceOrder::PassTheRest()
{
    HostPlace place{};
    while (Next(&place) > 0) {
    }
}

void HostPlaceOrder::Forget()
{
    if (fFailed.size() > 64)
        fFailed.erase(fFailed.begin(), fFailed.lower_bound(fPlaces->LowestOpen()));
}

void HostStampCheck::Check(const Event& event, const HostPlace* place)
{
    if (place == nullptr) {
        unplaced++;
        return;
    }
    if (firstPlace < 0)
        firstPlace = place->place;
    lastPlace = place->place;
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
            fOrder.Failed(event.chunk);
        } else {
            HostPlace place{};
            const int next = fOrder.Next(&place);
            if (next == 0)
                return false;
            Check(event, next > 0 ? &place : nullptr);
        }
        fEvents.pop_front();
    }
    fOrder.Forget();
    return true;
}
