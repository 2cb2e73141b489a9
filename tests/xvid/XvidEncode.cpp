// kelo_xvid_encode IN.y4m|- OUT.m4v [BFRAMES [KEYINT [QUANT [INTERLACED [RATE INCREMENT]]]]]:
// encodes 4:2:0 y4m pictures (from standard input with -) with libxvid's own
// encoder (Debian's libxvidcore) into an MPEG-4 elementary stream, at a fixed
// quantiser, with up to BFRAMES B-VOPs in a row (default 2), an I-VOP every
// KEYINT pictures at most (default 12), interlaced (field DCT and field
// motion, top field first) with INTERLACED 1, and RATE / INCREMENT pictures a
// second (default 25 / 1; its layer header declares that fixed rate). FFmpeg's
// wrapper of libxvid makes no interlaced streams; this one does, for the
// scripts that compare the library with libxvid's streams. Not part of the
// test run; built only where libxvidcore is installed.
#include <xvid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelo_xvid_encode IN.y4m OUT.m4v [BFRAMES [KEYINT [QUANT [INTERLACED [RATE "
                             "INCREMENT]]]]]\n");
        return 2;
    }
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    const int bframes = arg(3, 2), keyint = arg(4, 12), quant = arg(5, 4), interlaced = arg(6, 0);
    const int rate = arg(7, 25), increment = arg(8, 1);

    // The pictures are read one at a time, from standard input with "-".
    std::ifstream file;
    if (std::strcmp(argv[1], "-") != 0)
        file.open(argv[1], std::ios::binary);
    std::istream& in = std::strcmp(argv[1], "-") == 0 ? std::cin : file;
    std::string header;
    std::getline(in, header);
    int width = 0, height = 0;
    for (size_t at = header.find(' '); at != std::string::npos; at = header.find(' ', at + 1)) {
        if (header[at + 1] == 'W')
            width = std::atoi(header.c_str() + at + 2);
        if (header[at + 1] == 'H')
            height = std::atoi(header.c_str() + at + 2);
        if (header[at + 1] == 'C' && header.compare(at + 1, 4, "C420") != 0)
            width = 0;
    }
    if (header.compare(0, 9, "YUV4MPEG2") != 0 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "kelo_xvid_encode: %s is no 4:2:0 y4m file\n", argv[1]);
        return 1;
    }
    const size_t picture = size_t(width) * size_t(height) * 3 / 2;
    std::vector<unsigned char> pixels(picture);

    xvid_gbl_init_t init = {};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_enc_create_t create = {};
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_AS_L4;
    create.width = width;
    create.height = height;
    create.max_bframes = bframes;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;
    create.fincr = increment;
    create.fbase = rate;
    create.max_key_interval = keyint;
    xvid_plugin_single_t single = {};
    single.version = XVID_VERSION;
    xvid_enc_plugin_t plugins[1] = {{xvid_plugin_single, &single}};
    create.plugins = plugins;
    create.num_plugins = 1;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) != 0) {
        std::fprintf(stderr, "kelo_xvid_encode: libxvid refuses the settings\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "kelo_xvid_encode: cannot write %s\n", argv[2]);
        return 1;
    }
    std::vector<unsigned char> bitstream(picture * 4 + (1 << 16));
    for (bool more = true; more;) {
        xvid_enc_frame_t frame = {};
        frame.version = XVID_VERSION;
        frame.vol_flags = interlaced ? XVID_VOL_INTERLACING : 0;
        frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V | (interlaced ? XVID_VOP_TOPFIELDFIRST : 0);
        frame.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16;
        frame.type = XVID_TYPE_AUTO;
        frame.quant = quant;
        frame.bitstream = bitstream.data();
        frame.length = int(bitstream.size());
        std::string line;
        const bool have = std::getline(in, line) && line.compare(0, 5, "FRAME") == 0 &&
                          in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(picture));
        if (have) {
            frame.input.csp = XVID_CSP_PLANAR;
            frame.input.plane[0] = pixels.data();
            frame.input.plane[1] = pixels.data() + size_t(width) * size_t(height);
            frame.input.plane[2] = pixels.data() + size_t(width) * size_t(height) * 5 / 4;
            frame.input.stride[0] = width;
            frame.input.stride[1] = frame.input.stride[2] = width / 2;
        } else {
            frame.input.csp = XVID_CSP_NULL;  // the pictures still held (B-VOPs' references)
        }
        const int bytes = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, nullptr);
        if (bytes > 0)
            std::fwrite(bitstream.data(), 1, size_t(bytes), out);
        more = have || bytes > 0;
    }
    xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
    return std::fclose(out) == 0 ? 0 : 1;
}
