// Writes seeds for the 'kel1' fuzz target with the test suite's writer of
// the older format (tests/Kel1Stream.h): short sequences of random I- and
// P-pictures, each behind a VOP header, in the fuzz input layout. Built and
// run by make_corpus.py; arguments: the output directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/Kel1Stream.h"

using namespace kel1;

namespace {

const char kTag[] = "KELO-CHK";

// VOP start code, coding type, modulo time base, time increment of the
// one bit a context without configuration reads, and the markers.
Bits VopHeader(int codingType, int time)
{
    Bits bits;
    bits.Put(0x000001B6, 32);
    bits.Put(uint32_t(codingType - 1), 2);
    bits.Put("0");
    bits.Put("1");
    bits.Put(uint32_t(time & 1), 1);
    bits.Put("1");
    return bits;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const struct {
        int mbw, mbh;
        uint32_t seed;
        int layout, level;
    } cases[] = {{1, 1, 1, 5, 2}, {2, 2, 2, 11, 5}, {4, 3, 3, 13, 1}, {3, 5, 4, 16 + 6, 3}, {11, 9, 5, 32 + 10, 4}};
    const int kTypes[] = {VOP_I, VOP_P, VOP_P, 0, VOP_B, VOP_I, VOP_P};
    for (const auto& c : cases) {
        std::mt19937 rng(c.seed);
        Writer writer(c.mbw, c.mbh);
        std::string input;  // an empty configuration piece
        int time = 0;
        for (int type : kTypes) {
            PictureSpec pic = RandomPicture(rng, c.mbw, c.mbh, type ? type : VOP_P);
            pic.coded = type != 0;
            Bits bits = VopHeader(pic.codingType, time++);
            bits.s += writer.Write(pic).s;
            const std::vector<uint8_t> bytes = bits.Bytes();
            input += kTag;
            input.append(bytes.begin(), bytes.end());
            if (input.size() > 8000)
                break;
        }
        input += char(16 * c.mbw - 1);
        input += char(16 * c.mbh - 1);
        input += char(c.layout);
        input += char(c.level | 8);
        const std::string path = std::string(argv[1]) + "/random-" + std::to_string(c.mbw) + "x" +
                                 std::to_string(c.mbh);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return 1;
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
}
