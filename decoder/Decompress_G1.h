// The VOP decoder of the older native format ('KEL1', codec state 1).
#pragma once

#include <cstdint>

struct BitStream;
struct Vop;

// Decodes one VOP whose header has been read up to vop_time_increment and its
// marker bit: the rest of the header, then every macroblock into the Vop's
// current planes. Always 0. Damaged data (an invalid code, a coefficient
// beyond scan position 63, a zero quantiser, data that runs out) stops the
// VOP at the failing macroblock, whose number goes into vop->mbDecoded; the
// newest reference and the last quantiser then stay those of the previous
// picture.
int16_t Decompress_DecodeVop_G1(Vop* vop, BitStream* bs);
