// Double-precision reference transforms and the installer of the transform
// kernels (slots 49-52).
#pragma once

#include <cstdint>

struct VantoHooks;

// Separable 8-point transforms in double precision, rounded once at the end
// (forward: floor(x + 0.499999), inverse: floor(x + 0.5)), no clipping.
void FDCT_Double(const int16_t* src, int16_t* dst);
void IDCT_Double(const int16_t* src, int16_t* dst);
void FDCT_Double_inplace(int16_t* blk);
void IDCT_Double_inplace(int16_t* blk);

// Puts j_rev_dct in slot 50 in place of IDCT_Fast, so decodes can be compared
// bit for bit with decoders built on that integer transform. Slot 52 (the
// older-format decoder) keeps IDCT_Fast.
void Dct_UseReferenceIDCT(VantoHooks* hooks);
