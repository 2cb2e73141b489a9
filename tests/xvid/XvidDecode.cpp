// kelo_xvid_decode IN.m4v OUT.y4m: decodes an MPEG-4 elementary stream with
// libxvid's own decoder (Debian's libxvidcore) into a y4m file, pictures in
// display order at the VOL size. libxvid's decoder knows its own encoder's
// builds, so its pictures are what that encoder reconstructed: the fixture
// scripts take their reference checksums for libxvid's streams from here.
// Not part of the test run; built only where libxvidcore is installed.
#include <xvid.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelo_xvid_decode IN.m4v OUT.y4m\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::fprintf(stderr, "kelo_xvid_decode: cannot read %s\n", argv[1]);
        return 1;
    }
    stream.resize(stream.size() + 64, 0);  // the reader's slack
    const size_t length = stream.size() - 64;

    xvid_gbl_init_t init = {};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_dec_create_t create = {};
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0) {
        std::fprintf(stderr, "kelo_xvid_decode: no decoder\n");
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "kelo_xvid_decode: cannot write %s\n", argv[2]);
        return 1;
    }

    int width = 0, height = 0, pictures = 0;
    std::vector<unsigned char> picture;
    size_t at = 0;
    for (;;) {
        const bool flushing = at >= length;
        xvid_dec_frame_t frame = {};
        frame.version = XVID_VERSION;
        frame.bitstream = flushing ? nullptr : &stream[at];
        frame.length = flushing ? -1 : int(length - at);  // -1: hand out the picture still held
        if (picture.empty()) {
            frame.output.csp = XVID_CSP_NULL;
        } else {
            const int cw = (width + 1) / 2, ch = (height + 1) / 2;
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = &picture[0];
            frame.output.plane[1] = &picture[size_t(width) * height];
            frame.output.plane[2] = &picture[size_t(width) * height + size_t(cw) * ch];
            frame.output.stride[0] = width;
            frame.output.stride[1] = frame.output.stride[2] = cw;
        }
        xvid_dec_stats_t stats = {};
        stats.version = XVID_VERSION;
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        if (stats.type == XVID_TYPE_VOL && picture.empty()) {
            width = stats.data.vol.width;
            height = stats.data.vol.height;
            picture.resize(size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2));
            std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height);
        } else if (stats.type > 0 && !picture.empty()) {
            std::fprintf(out, "FRAME\n");
            std::fwrite(picture.data(), 1, picture.size(), out);
            pictures++;
        }
        if (flushing) {
            if (used < 0 || stats.type <= 0)
                break;
            continue;
        }
        if (used < 0)
            break;
        at += used > 0 ? size_t(used) : 1;  // a call that takes nothing skips a byte
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    std::fclose(out);
    std::fprintf(stderr, "kelo_xvid_decode: %d pictures of %dx%d\n", pictures, width, height);
    return pictures > 0 ? 0 : 1;
}
