#include "HostTrack.h"

#include <ByteOrder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <strings.h>
#include <sys/stat.h>

namespace {

uint32_t SwapFourCC(uint32_t tag)
{
    return __swap_int32(tag);
}

constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// The FourCC a file names its codec by; raw streams carry none, so one is
// chosen from the codec the demuxer recognised.
uint32_t TrackFourCC(const AVCodecParameters* par)
{
    if (par->codec_tag != 0)
        return SwapFourCC(par->codec_tag);  // stored with the first character in the low byte
    switch (par->codec_id) {
    case AV_CODEC_ID_MPEG4:
        return Tag('m', 'p', '4', 'v');
    case AV_CODEC_ID_MSMPEG4V3:
        return Tag('D', 'I', 'V', '3');
    case AV_CODEC_ID_H264:
        return Tag('a', 'v', 'c', '1');
    default:
        return 0;
    }
}

int (*gInterrupted)() = nullptr;

int CheckInterrupt(void*)
{
    return gInterrupted != nullptr ? gInterrupted() : 0;
}

bool IsMov(const AVFormatContext* file)
{
    return std::strstr(file->iformat->name, "mov") != nullptr;
}

std::string InputName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

// Whether bytes (the start of an input) begin as an MPEG-4 Visual stream
// does: with a visual_object_sequence start code, a video_object start code
// followed at once by a video_object_layer one, or a video_object_layer
// start code. No container starts so, and no other video stream: an MPEG-1
// or MPEG-2 one starts with its sequence header (B3).
bool StartsAsMpeg4Visual(const uint8_t* bytes, size_t size)
{
    const auto startCode = [&](size_t at, uint8_t low, uint8_t high) {
        return size >= at + 4 && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] >= low &&
               bytes[at + 3] <= high;
    };
    return startCode(0, 0xB0, 0xB0) || startCode(0, 0x20, 0x2F) ||
           (startCode(0, 0x00, 0x1F) && startCode(4, 0x20, 0x2F));
}

// Whether bytes begin with a start code of an MPEG-4 Visual stream of any
// kind (a group_of_vop or a VOP header too, as in a stream whose layer header
// went into a container's configuration). A group_of_vop start code is an
// MPEG-1 or MPEG-2 sequence header's too: only for an input no probe is
// sure of.
bool StartsWithMpeg4StartCode(const uint8_t* bytes, size_t size)
{
    return size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
           (bytes[3] <= 0x2F || (bytes[3] >= 0xB0 && bytes[3] <= 0xB6 && bytes[3] != 0xB4));
}

// Whether path names a raw MPEG-4 Visual stream by its extension (.m4v, in
// any case).
bool NamedAsMpeg4Visual(const std::string& path)
{
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".m4v") == 0;
}

// Opens url into file with the demuxer libavformat's probe finds, but for a
// raw MPEG-4 Visual stream that the probe takes for another (FFmpeg's
// interlaced streams can score as H.263): an input whose first bytes are
// MPEG-4 Visual start codes (any of them where the probe knows no format or
// only guesses),
// or one named .m4v that no container's probe is certain of, is read as
// MPEG-4 video, from a file and from a pipe alike. The probe's bytes stay in the input,
// so a pipe is read once. libavformat's status.
int OpenInput(AVFormatContext** file, const char* url, const std::string& path)
{
    AVIOContext* input = nullptr;
    int opened = avio_open2(&input, url, AVIO_FLAG_READ, &(*file)->interrupt_callback, nullptr);
    // The probe's choice goes where libavformat's own probe puts it, so its
    // words name it as theirs do.
    const int score = opened < 0 ? opened : av_probe_input_buffer2(input, &(*file)->iformat, url, *file, 0, 0);
    const AVInputFormat* const found = (*file)->iformat;
    const AVInputFormat* format = found;
    // The probe leaves its bytes in the buffer, from the input's start,
    // also where it found no format.
    const bool probed = score >= 0 || (score == AVERROR_INVALIDDATA && input != nullptr);
    const bool atStart = probed && avio_tell(input) == 0 && input->buf_end > input->buf_ptr;
    const size_t buffered = atStart ? size_t(input->buf_end - input->buf_ptr) : 0;
    const bool raw = atStart && (StartsAsMpeg4Visual(input->buf_ptr, buffered) ||
                                 ((found == nullptr || score <= AVPROBE_SCORE_RETRY) &&
                                  StartsWithMpeg4StartCode(input->buf_ptr, buffered)));
    if (raw || (probed && NamedAsMpeg4Visual(path) && score < AVPROBE_SCORE_MAX))
        format = av_find_input_format("m4v");
    if (format == nullptr) {
        avio_closep(&input);
        avformat_free_context(*file);
        *file = nullptr;
        return score;
    }
    (*file)->pb = input;
    opened = avformat_open_input(file, url, format, nullptr);
    if (opened < 0) {
        avio_closep(&input);
        return opened;
    }
    // The file closes its input with itself, as one it opened, and keeps
    // the probe's score as its own probe would have (none for a format
    // given, as for ffmpeg -f).
    (*file)->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    (*file)->probe_score = format == found ? std::max(score, 0) : 0;
    return opened;
}

// Opens path and finds its first video stream, the demuxer stopped by a
// signal while it waits for input; null with *error set when either fails.
// *indexAfterData: an MP4 or MOV read once whose index came after its first
// picture's data, which has then gone by. *indexed: the entries of an AVI's
// index read with its header, before any chunk (0 without one; the demuxer
// adds its entries as it reads the chunks otherwise); they leave out the
// empty chunks. *indexInFile: whether the file's length reaches the end of
// every chunk that index lists (false when it cannot be told).
AVFormatContext* OpenVideo(const char* path, int* index, std::string* error, bool* indexAfterData = nullptr,
                           int64_t* indexed = nullptr, bool* indexInFile = nullptr)
{
    AVFormatContext* file = avformat_alloc_context();
    const std::string name = InputName(path);
    if (file == nullptr) {
        *error = "no memory to open " + name;
        return nullptr;
    }
    file->interrupt_callback.callback = CheckInterrupt;
    // "-" is standard input, as libavformat's "pipe:" is.
    const int opened = OpenInput(&file, std::strcmp(path, "-") == 0 ? "pipe:0" : path, path);
    if (opened < 0) {
        *error = "cannot open " + name + ": " + Host_AvError(opened);
        return nullptr;
    }
    *index = -1;
    // Where the header left the input: an index read before the data leaves
    // it at or before the first picture.
    const int64_t afterHeader = file->pb != nullptr ? avio_tell(file->pb) : 0;
    std::vector<int64_t> entries, ends;
    for (unsigned i = 0; i < file->nb_streams; i++) {
        entries.push_back(std::strcmp(file->iformat->name, "avi") == 0
                              ? avformat_index_get_entries_count(file->streams[i])
                              : 0);
        // An entry's place is that of its chunk's 8-byte header.
        int64_t end = 0;
        for (int64_t e = 0; e < entries.back(); e++) {
            const AVIndexEntry* entry = avformat_index_get_entry(file->streams[i], int(e));
            if (entry != nullptr)
                end = std::max<int64_t>(end, entry->pos + 8 + entry->size);
        }
        ends.push_back(end);
    }
    const int found = avformat_find_stream_info(file, nullptr);
    if (found < 0) {
        *error = "cannot read the streams of " + name + ": " + Host_AvError(found);
    } else {
        for (unsigned i = 0; i < file->nb_streams && *index < 0; i++)
            if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                *index = int(i);
        if (*index < 0)
            *error = "no video track in " + name;
    }
    if (*index < 0) {
        avformat_close_input(&file);
        return nullptr;
    }
    // Only the track's packets are read; the demuxer passes over the others.
    for (unsigned i = 0; i < file->nb_streams; i++)
        if (int(i) != *index)
            file->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = file->streams[*index];
    if (indexed != nullptr)
        *indexed = size_t(*index) < entries.size() ? entries[size_t(*index)] : 0;
    if (indexInFile != nullptr) {
        const int64_t length = file->pb != nullptr ? avio_size(file->pb) : -1;
        *indexInFile = size_t(*index) < ends.size() && entries[size_t(*index)] > 0 && length > 0 &&
                       ends[size_t(*index)] <= length;
    }
    if (indexAfterData != nullptr && IsMov(file) && HostTrack_ReadsOnce(path) &&
        avformat_index_get_entries_count(stream) > 0)
        *indexAfterData = avformat_index_get_entry(stream, 0)->pos < afterHeader;
    return file;
}

// Whether the chunks an AVI's index lists (every stream's) are the chunks of
// the file, one for one, as the demuxer hands them out: an entry that gives
// bytes to an empty chunk (which the demuxer passes over), or a chunk of the
// track with data that the index leaves out (one whose entry gives it 0
// bytes, which libavformat drops), puts every chunk after it one off its
// entry. Where an entry does not end where the next begins, or where only an
// empty chunk lies between, the chunks from it to the next entry are walked by
// their own headers; a walk that does not arrive at the next entry, or runs
// longer than a few chunks, leaves the index untold and untrusted.
bool AviIndexMatchesChunks(const char* path, AVFormatContext* file, int video)
{
    struct Entry {
        int64_t pos;  // the chunk's 8-byte header
        int64_t size;
    };
    std::vector<Entry> entries;
    for (unsigned i = 0; i < file->nb_streams; i++)
        for (int e = 0; e < avformat_index_get_entries_count(file->streams[i]); e++) {
            const AVIndexEntry* entry = avformat_index_get_entry(file->streams[i], e);
            if (entry != nullptr)
                entries.push_back(Entry{entry->pos, entry->size});
        }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pos < b.pos; });
    std::FILE* f = nullptr;
    bool matches = true;
    // The chunk header at at: its four characters and size.
    const auto header = [&](int64_t at, uint8_t tag[4], uint32_t* size) {
        uint8_t bytes[8];
        if (f == nullptr && (f = std::fopen(path, "rb")) == nullptr)
            return false;
        if (fseeko(f, at, SEEK_SET) != 0 || std::fread(bytes, 1, 8, f) != 8)
            return false;
        std::memcpy(tag, bytes, 4);
        *size = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
        return true;
    };
    const auto ofTrack = [video](const uint8_t tag[4]) {
        return tag[0] == '0' + video / 10 % 10 && tag[1] == '0' + video % 10 && (tag[2] == 'd' || tag[2] == 'D') &&
               (tag[3] == 'c' || tag[3] == 'b');
    };
    for (size_t k = 0; k + 1 < entries.size() && matches; k++) {
        const int64_t end = entries[k].pos + 8 + entries[k].size + (entries[k].size & 1);
        const int64_t next = entries[k + 1].pos;
        if (next == end || (next == end + 8 && entries[k].size > 0))
            continue;
        int64_t at = entries[k].pos;
        for (int steps = 0; at < next && matches; steps++) {
            uint8_t tag[4];
            uint32_t size = 0;
            if (steps > 64 || !header(at, tag, &size)) {
                matches = false;
                break;
            }
            if (ofTrack(tag) && (at == entries[k].pos ? size == 0 && entries[k].size > 0 : size > 0))
                matches = false;
            const bool list = std::memcmp(tag, "LIST", 4) == 0 || std::memcmp(tag, "RIFF", 4) == 0;
            at += list ? 12 : 8 + int64_t(size) + (size & 1);
        }
        matches = matches && at == next;
    }
    if (f != nullptr)
        std::fclose(f);
    return matches;
}

}  // namespace

void HostTrack_InterruptWith(int (*interrupted)())
{
    gInterrupted = interrupted;
}

bool HostTrack_Open(const char* path, HostTrack* track, std::string* error, HostChunkSource* source)
{
    int index = -1;
    bool indexAfterData = false;
    int64_t indexed = 0;
    bool indexInFile = false;
    AVFormatContext* file = OpenVideo(path, &index, error, &indexAfterData, &indexed, &indexInFile);
    if (file == nullptr)
        return false;
    const AVStream* stream = file->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    track->family = std::strcmp(file->iformat->name, "avi") == 0 ? B_AVI_FORMAT_FAMILY : B_QUICKTIME_FORMAT_FAMILY;
    track->fourCC = TrackFourCC(par);
    track->mpeg4Visual = par->codec_id == AV_CODEC_ID_MPEG4;
    track->codec = avcodec_get_name(par->codec_id);
    track->fourCCNamed = par->codec_tag != 0;
    track->positioned = track->family == B_AVI_FORMAT_FAMILY || IsMov(file);
    track->indexAfterData = indexAfterData;
    track->width = par->width;
    track->height = par->height;
    const auto shaped = [](AVRational shape) {
        return shape.num > 0 && shape.den > 0 && shape.num <= UINT16_MAX && shape.den <= UINT16_MAX;
    };
    const AVRational shape = av_guess_sample_aspect_ratio(file, const_cast<AVStream*>(stream), nullptr);
    track->parWidth = shaped(shape) ? shape.num : 0;
    track->parHeight = shaped(shape) ? shape.den : 0;
    track->containerParWidth = shaped(stream->sample_aspect_ratio) ? stream->sample_aspect_ratio.num : 0;
    track->containerParHeight = shaped(stream->sample_aspect_ratio) ? stream->sample_aspect_ratio.den : 0;
    // The nominal rate; the average over a file whose encoder dropped
    // pictures at its end would stamp every frame a little late.
    AVRational rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{0, 0};
    track->rateNum = rate.num;
    track->rateDen = rate.den;
    // An AVI's header counts its chunks, the empty ones too, which hold no
    // picture (FFmpeg writes one wherever a picture's time stamp skips a
    // tick): its pictures are its ticks at the track's picture rate.
    double picturesPerTick = 1.0;
    if (track->family == B_AVI_FORMAT_FAMILY && rate.num > 0 && stream->time_base.num > 0 &&
        stream->time_base.den > 0)
        picturesPerTick = std::min(1.0, av_q2d(stream->time_base) * av_q2d(rate));
    track->pictures = stream->nb_frames > 0 ? std::llround(double(stream->nb_frames) * picturesPerTick) : 0;
    track->headers.assign(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
    track->chunks.clear();

    if (source != nullptr) {
        source->fPath = path;
        source->fReadsOnce = HostTrack_ReadsOnce(path);
        source->fAvi = track->family == B_AVI_FORMAT_FAMILY;
        source->fIndexAfterData = indexAfterData;
        source->fIndexed = indexed;
        source->fIndexInFile = indexInFile;
        source->fIndexTrusted = source->fReadsOnce || track->family != B_AVI_FORMAT_FAMILY ? 1 : -1;
        source->fPicturesPerTick = picturesPerTick;
        if (rate.num > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
            source->fSecondsPerTick = av_q2d(stream->time_base);
            source->fTicksPerPicture = 1.0 / (av_q2d(stream->time_base) * av_q2d(rate));
        }
        source->fStartStamp = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        source->fFile = file;
        source->fStream = index;
        source->fPacket = av_packet_alloc();
        if (source->fPacket == nullptr) {
            *error = "no memory to read " + InputName(path);
            return false;
        }
        return true;
    }
    AVPacket* packet = av_packet_alloc();
    const bool ok = packet != nullptr;
    while (ok && av_read_frame(file, packet) >= 0) {
        if (packet->stream_index == index) {
            HostChunk chunk;
            chunk.data.assign(packet->data, packet->data + packet->size);
            chunk.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            track->chunks.push_back(std::move(chunk));
        }
        av_packet_unref(packet);
    }
    if (!ok)
        *error = "out of memory";
    av_packet_free(&packet);
    avformat_close_input(&file);
    return ok;
}

std::string HostTrack_IndexAfterData(const char* path)
{
    return "the index of " + InputName(path) + " (its moov atom) comes after the pictures, and a pipe cannot go back "
           "to them; ffmpeg -i IN -c copy -movflags +faststart OUT.mp4 makes a file whose index comes first, which "
           "streams";
}

bool HostTrack_ReadsOnce(const char* path)
{
    if (std::strcmp(path, "-") == 0 || std::strncmp(path, "pipe:", 5) == 0)
        return true;
    struct stat info;
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

HostChunkSource::~HostChunkSource()
{
    DropHeld();
    av_packet_free(&fPacket);
    avformat_close_input(&fFile);
}

void HostChunkSource::Watch(ChunkWatcher chunk, EndWatcher end)
{
    fOnChunk = std::move(chunk);
    fOnEnd = std::move(end);
}

bool HostChunkSource::ReadPacket()
{
    av_packet_unref(fPacket);
    fLastCut = false;
    if (fFile == nullptr)
        return false;
    for (;;) {
        int status = av_read_frame(fFile, fPacket);
        // A chunk whose read a signal cut short is not handed out.
        if (status >= 0 && (fPacket->flags & AV_PKT_FLAG_CORRUPT) && CheckInterrupt(nullptr) != 0)
            status = AVERROR_EXIT;
        if (status >= 0 && fPacket->stream_index == fStream) {
            fChunksRead++;
            return true;
        }
        av_packet_unref(fPacket);
        if (status >= 0)
            continue;
        const std::string name = InputName(fPath);
        if (status == AVERROR_EOF) {
            fAtEnd = true;
            if (fPosition == 0 && fIndexAfterData)
                fError = HostTrack_IndexAfterData(fPath.c_str());
        } else if (status == AVERROR(ENOMEM)) {
            fError = "no memory for chunk " + std::to_string(fPosition) + " of " + name;
        } else if (status != AVERROR_EXIT) {  // not a signal
            fError = "cannot read " + name + " after chunk " + std::to_string(fPosition) + ": " + Host_AvError(status);
        }
        return false;
    }
}

void HostChunkSource::Passed()
{
    fLastCut = (fPacket->flags & AV_PKT_FLAG_CORRUPT) != 0;
    if (fLastCut)
        fCutChunks++;
    if (fPacket->dts != AV_NOPTS_VALUE)
        fLastDts = fPacket->dts;
    // An AVI gives some chunks a decoding stamp only, which is their time.
    const int64_t stamp = fPacket->pts != AV_NOPTS_VALUE ? fPacket->pts : fPacket->dts;
    if (stamp != AV_NOPTS_VALUE && fTicksPerPicture > 0) {
        if (fTimeLine.last == INT64_MIN && fTimeLine.waiting.empty())
            fTimeLine.shown = int64_t(fPosition);
        fTimeLine.waiting.push_back(stamp);
        std::push_heap(fTimeLine.waiting.begin(), fTimeLine.waiting.end(), std::greater<int64_t>());
        Show(&fTimeLine, 16);
    }
    if (fOnChunk)
        fOnChunk(fPosition, fPacket->data, size_t(fPacket->size));
    fPosition++;
}

namespace {

// What a held chunk costs: its bytes and the packet that holds them.
size_t HeldCost(const AVPacket* packet)
{
    return size_t(std::max(packet->size, 0)) + sizeof(AVPacket) + 64;
}

}  // namespace

void HostChunkSource::DropHeld()
{
    for (AVPacket*& packet : fHeld)
        av_packet_free(&packet);
    fHeld.clear();
    fHeldBytes = 0;
}

void HostChunkSource::TakeHeld()
{
    AVPacket* held = fHeld.front();
    fHeld.pop_front();
    fHeldBytes -= HeldCost(held);
    av_packet_unref(fPacket);
    av_packet_move_ref(fPacket, held);
    av_packet_free(&held);
    fLastCut = false;
}

bool HostChunkSource::Hold(size_t from)
{
    fOnChunk = nullptr;
    fOnEnd = nullptr;
    fCutBeforeHold = fCutChunks;
    fLastDtsBeforeHold = fLastDts;
    if (!fHeld.empty()) {
        // The reading has gone past them: it goes to from afresh.
        DropHeld();
        fPosition = SIZE_MAX;
    }
    if (fReadsOnce || !Seek(from))
        return false;
    fHolding = true;
    fAhead = from;
    return true;
}

bool HostChunkSource::ReadAhead(size_t* chunk, const uint8_t** data, size_t* size, bool* ended)
{
    if (!fPeeked && (fAtEnd || !fError.empty() || !ReadPacket())) {
        *ended = fAtEnd && fError.empty();
        return false;
    }
    fPeeked = false;
    *chunk = fAhead++;
    if (fHolding) {
        AVPacket* held = av_packet_alloc();
        if (held == nullptr || av_packet_make_refcounted(fPacket) < 0) {
            av_packet_free(&held);
            fError = "no memory for chunk " + std::to_string(*chunk) + " of " + InputName(fPath);
            return false;
        }
        av_packet_move_ref(held, fPacket);
        fHeld.push_back(held);
        fHeldBytes += HeldCost(held);
    }
    const AVPacket* read = fHolding ? fHeld.back() : fPacket;
    *data = read->data;
    *size = size_t(read->size);
    return true;
}

void HostChunkSource::PassHeld(size_t upTo)
{
    while (!fHeld.empty() && fPosition < upTo) {
        TakeHeld();
        Passed();
    }
}

void HostChunkSource::Unhold()
{
    DropHeld();
    fHolding = false;
    fCutChunks = fCutBeforeHold;
    fLastDts = fLastDtsBeforeHold;
    fOnChunk = nullptr;
    fOnEnd = nullptr;
    // Wherever the next Seek goes, it goes there afresh.
    fPosition = SIZE_MAX;
}

bool HostChunkSource::Look(size_t from, const ChunkLooker& look, bool* ended)
{
    *ended = false;
    if (fReadsOnce)
        return false;
    DropHeld();
    fHolding = false;
    ChunkWatcher onChunk = std::move(fOnChunk);
    EndWatcher onEnd = std::move(fOnEnd);
    fOnChunk = nullptr;
    fOnEnd = nullptr;
    const int64_t cut = fCutChunks, lastDts = fLastDts;
    bool read = Seek(from);
    for (bool more = read; more;) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!Next(&data, &size)) {
            read = *ended = fAtEnd && fError.empty();
            break;
        }
        more = look(fPosition - 1, data, size, (fPacket->flags & AV_PKT_FLAG_KEY) != 0);
    }
    fCutChunks = cut;
    fLastDts = lastDts;
    fOnChunk = std::move(onChunk);
    fOnEnd = std::move(onEnd);
    if (read) {
        // Wherever the next Seek goes, it goes there afresh.
        fPosition = SIZE_MAX;
        fPeeked = false;
        fAtEnd = false;
    }
    return read;
}

bool HostChunkSource::Next(const uint8_t** data, size_t* size)
{
    if (!fHeld.empty()) {
        TakeHeld();
    } else if (!fPeeked && (fAtEnd || !fError.empty() || !ReadPacket())) {
        if (fAtEnd && !fEndTold) {
            fEndTold = true;
            if (fOnEnd)
                fOnEnd();
        }
        return false;
    }
    fPeeked = false;
    Passed();
    *data = fPacket->data;
    *size = size_t(fPacket->size);
    return true;
}

// The stamps come in decoding order: past keep waiting (more than a B-VOP
// run), the lowest is the next one shown.
void HostChunkSource::Show(TimeLine* line, size_t keep) const
{
    const auto later = std::greater<int64_t>();
    while (line->waiting.size() > keep) {
        std::pop_heap(line->waiting.begin(), line->waiting.end(), later);
        const int64_t shown = line->waiting.back();
        line->waiting.pop_back();
        // Half a picture's time over is rounding; a picture and a half is a gap.
        const double apart = line->last == INT64_MIN ? 0 : double(shown - line->last);
        if (apart > 1.5 * fTicksPerPicture)
            Keep(line, Gap{line->shown, std::llround(apart / fTicksPerPicture) - 1, line->last});
        line->last = std::max(line->last, shown);
        line->shown++;
    }
}

void HostChunkSource::Keep(TimeLine* line, const Gap& gap) const
{
    if (gap.at <= line->after)
        return;
    if (gap.at > line->through) {
        line->gaps.push_back(gap);
        return;
    }
    // Gaps are counted in rising order: the first counted is the first.
    HostGaps& gaps = line->counted;
    if (gaps.gaps++ == 0)
        gaps.firstAt = (double(gap.before - fStartStamp) + fTicksPerPicture) * fSecondsPerTick;
    gaps.pictures += gap.missing;
    gaps.seconds += double(gap.missing) * fTicksPerPicture * fSecondsPerTick;
}

void HostChunkSource::Fold(TimeLine* line, int64_t after, int64_t through) const
{
    line->after = after;
    line->through = through;
    while (!line->gaps.empty() && line->gaps.front().at <= std::max(after, through)) {
        const Gap gap = line->gaps.front();
        line->gaps.pop_front();
        Keep(line, gap);
    }
}

void HostChunkSource::KeepGaps(int64_t seek, int64_t first, int64_t last)
{
    // Every picture written lies at or after the first one, which lies at
    // or after the seek point.
    Fold(&fTimeLine, first >= 0 ? first : std::max<int64_t>(seek, 0), first >= 0 ? last : -1);
}

HostGaps HostChunkSource::Gaps(int64_t first, int64_t last) const
{
    // The stamps still waiting are shown: those of the pictures up to the
    // last one written have all been read by the time its place is known.
    TimeLine line = fTimeLine;
    Fold(&line, first, last);
    Show(&line, 0);
    return line.counted;
}

int64_t HostChunkSource::Reached() const
{
    // An AVI's time stamps count its ticks, those of the empty chunks the
    // demuxer passes over too, and the ticks the pictures, whether or not
    // an index was read (a pipe reads none).
    if (fAvi && fLastDts >= 0)
        return std::max<int64_t>(int64_t(fPosition),
                                 int64_t(std::ceil(double(fLastDts + 1) * fPicturesPerTick - 1e-6)));
    return int64_t(fPosition);
}

bool HostChunkSource::Reopen()
{
    DropHeld();
    fHolding = false;
    avformat_close_input(&fFile);
    av_packet_unref(fPacket);
    fPosition = 0;
    fPeeked = false;
    fAtEnd = false;
    fEndTold = false;
    fLastDts = -1;
    fLastCut = false;
    fTimeLine = TimeLine{};
    fError.clear();
    int index = -1;
    fFile = OpenVideo(fPath.c_str(), &index, &fError);
    if (fFile != nullptr && index != fStream) {
        fError = "cannot read " + InputName(fPath) + " again: its video track moved";
        avformat_close_input(&fFile);
    }
    return fFile != nullptr;
}

bool HostChunkSource::IndexCovers(size_t chunk) const
{
    if (fReadsOnce || fFile == nullptr || !(fAvi || IsMov(fFile)))
        return false;
    if (fIndexTrusted < 0)
        fIndexTrusted = AviIndexMatchesChunks(fPath.c_str(), fFile, fStream) ? 1 : 0;
    if (fIndexTrusted == 0)
        return false;
    return size_t(avformat_index_get_entries_count(fFile->streams[fStream])) > chunk;
}

bool HostChunkSource::SeekWithIndex(size_t next)
{
    constexpr int kEarlyChunks = 16;
    if (!IndexCovers(next))
        return false;
    const int64_t stamp = avformat_index_get_entry(fFile->streams[fStream], int(next))->timestamp;
    fPeeked = false;
    fAtEnd = false;
    fEndTold = false;
    fError.clear();
    if (av_seek_frame(fFile, fStream, stamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 || !ReadPacket())
        return false;
    // An MP4 or MOV whose edit list delays the pictures (one with B-VOPs)
    // lands the seek as many chunks early as the delay: the demuxer seeks
    // by the stamp less the delay. The chunks before are passed over.
    for (int early = 0; fPacket->dts != AV_NOPTS_VALUE && fPacket->dts < stamp && early < kEarlyChunks; early++)
        if (!ReadPacket())
            return false;
    // The demuxer must stand where the index says; else the file is read
    // again from its start.
    if (fPacket->dts != stamp)
        return false;
    fPeeked = true;
    fPosition = next;
    return true;
}

bool HostChunkSource::ReadTo(size_t next)
{
    while (fPosition < next) {
        if (!fHeld.empty()) {
            TakeHeld();
        } else if (!fPeeked && !ReadPacket()) {
            if (fError.empty() && fAtEnd)
                fError = InputName(fPath) + " ends at chunk " + std::to_string(fPosition) + ", before chunk " +
                         std::to_string(next);
            return false;
        }
        fPeeked = false;
        Passed();
    }
    return true;
}

bool HostChunkSource::Seek(size_t next)
{
    if (next == fPosition && fError.empty())
        return true;
    DropHeld();
    fHolding = false;
    // The time line and the chunks cut short are counted from where the
    // reading goes on: a decode that starts again from the track's start
    // counts a chunk it reads again once.
    fTimeLine = TimeLine{};
    fCutChunks = 0;
    if (fReadsOnce) {
        if (next < fPosition) {
            fError = InputName(fPath) + " can be read only once: it cannot go back to chunk " + std::to_string(next);
            return false;
        }
        return ReadTo(next);
    }
    return SeekWithIndex(next) || (Reopen() && ReadTo(next));
}

size_t HostChunkSource::KeyChunkBefore(size_t chunk, size_t* keyBefore)
{
    size_t key = 0, before = 0;
    if (IndexCovers(chunk)) {
        // From the chunk back: the cost of a seek grows with its distance
        // from the key chunks, not with the track's length.
        AVStream* stream = fFile->streams[fStream];
        const auto keyAtOrBefore = [stream](size_t i) {
            for (; i > 0; i--)
                if (avformat_index_get_entry(stream, int(i))->flags & AVINDEX_KEYFRAME)
                    return i;
            return size_t(0);
        };
        key = keyAtOrBefore(chunk);
        before = key > 0 ? keyAtOrBefore(key - 1) : 0;
    } else if (!fReadsOnce && Reopen()) {
        // The file read from its start as far as the chunk, unwatched; a
        // seek follows, which reads it again.
        for (size_t i = 0; i <= chunk && ReadPacket(); i++)
            if (fPacket->flags & AV_PKT_FLAG_KEY) {
                before = key;
                key = i;
            }
        fPosition = SIZE_MAX;
        fPeeked = false;
        fAtEnd = false;
        fError.clear();
    }
    if (keyBefore != nullptr)
        *keyBefore = before;
    return key;
}

bool HostTrack_FindFormat(const HostTrack& track, const media_format* formats, size_t count, media_format* encoded,
                          bool aviReversed)
{
    const media_format_family other =
        track.family == B_AVI_FORMAT_FAMILY ? B_QUICKTIME_FORMAT_FAMILY : B_AVI_FORMAT_FAMILY;
    for (media_format_family family : {track.family, other}) {
        for (size_t i = 0; i < count; i++) {
            media_format_description description;
            if (BMediaFormats().GetCodeFor(formats[i], family, &description) != B_OK)
                continue;
            const bool match = family == B_AVI_FORMAT_FAMILY
                                   ? description.u.avi.codec == (aviReversed ? SwapFourCC(track.fourCC) : track.fourCC)
                                   : description.u.quicktime.codec == track.fourCC;
            if (match) {
                *encoded = formats[i];
                return true;
            }
        }
    }
    return false;
}

bool HostTrack_EncodedFormat(const HostTrack& track, const media_format* formats, size_t count,
                             media_format* encoded, bool aviReversed)
{
    if (!HostTrack_FindFormat(track, formats, count, encoded, aviReversed))
        return false;
    media_raw_video_format& output = encoded->u.encoded_video.output;
    output.field_rate = track.FieldRate();
    output.display.line_width = uint32_t(track.width);
    output.display.line_count = uint32_t(track.height);
    output.interlace = 1;
    output.pixel_width_aspect = uint16(track.parWidth);
    output.pixel_height_aspect = uint16(track.parHeight);
    encoded->SetMetaData(track.headers.data(), track.headers.size());
    return true;
}

size_t HostTrack_KeyChunkBefore(const HostTrack& track, size_t chunk)
{
    if (track.chunks.empty())
        return 0;
    for (size_t i = std::min(chunk, track.chunks.size() - 1) + 1; i-- > 0;)
        if (track.chunks[i].key)
            return i;
    return 0;
}

status_t HostChunkProvider::GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader)
{
    return GetNextChunk(chunkBuffer, chunkSize, mediaHeader, nullptr);
}

status_t HostChunkProvider::GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader,
                                         media_decode_info* info)
{
    fLastInfo = info;
    const uint8_t* data = nullptr;
    size_t size = 0;
    const size_t index = Position();
    if (fSource != nullptr) {
        if (!fSource->Next(&data, &size))
            return B_LAST_BUFFER_ERROR;
    } else {
        if (fNext >= fChunks->size())
            return B_LAST_BUFFER_ERROR;
        const HostChunk& chunk = (*fChunks)[fNext++];
        data = chunk.data.data();
        size = chunk.data.size();
    }
    *chunkBuffer = data;
    *chunkSize = size;
    if (mediaHeader != nullptr) {
        mediaHeader->size_used = size;
        mediaHeader->start_time =
            fFieldRate > 0 ? bigtime_t(double(index) * 1000000.0 / double(fFieldRate)) : bigtime_t(0);
        mediaHeader->user_data_type = 0;
        if (index == fTimesChunk && fTimes.headers) {
            static_assert(sizeof(fTimes) <= sizeof(mediaHeader->user_data), "a time line fits the user data");
            mediaHeader->user_data_type = kStreamTimesUserData;
            std::memcpy(mediaHeader->user_data, &fTimes, sizeof(fTimes));
        }
    }
    return B_OK;
}

bool HostChunkProvider::SetPosition(size_t next)
{
    if (fSource != nullptr)
        return fSource->Seek(next);
    fNext = next;
    return true;
}

int Host_Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("kelo-host: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return 1;
}

std::string Host_AvError(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}
