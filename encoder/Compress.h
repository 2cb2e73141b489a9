// The encoder's frame road: one call per caller picture imports it, lets the
// type decision pick the picture to code next, codes it as one VOP into the
// context's output buffer and reconstructs the reference picture.
#pragma once

#include <cstdint>

#include "../core/CodecTypes.h"
#include "../core/VantoHooks.h"
#include "EncoderState.h"

struct BitStream;
struct Plane;
struct Vop;
struct VantoParams;
struct VantoPixMap;

// --- frame entry ---------------------------------------------------------------

// Codes at most one VOP. Before the call the caller stores the picture's
// address and row bytes in the picture descriptor (a null address gives no
// picture: a held picture is coded, if any), its byte count in inputBytes and
// its PixelFormatCode; afterwards it reads data/bytesUsed (0 bytes: nothing to
// emit), lastWasKey and the Vop's QP. Results: 0; 2 when the output buffer
// cannot be enlarged for the VOP (its modulo_time_base writes a bit for every
// second since the reference before it); 3 when the context is not an
// encoder, the picture does not match the context's size or its byte count,
// or rate control refused the picture; 4 for a pixel-format code without an
// input converter; 5 when no input node is free. A refused picture leaves the
// context as it was, its frame counter included.
CodecStatus Compress_Frame(VantoParams* ctx);

// The longest time between the two references of a B-VOP, in ticks: decoders
// keep the distances around a B-VOP in 16 bits (FFmpeg's drops a B-VOP whose
// distances wrap past them), so pictures farther apart are coded P.
constexpr int64_t kCompressLongestBDistance = 0xFFFF;

// The caller's picture rate, rateNum / rateDen pictures a second, written into
// the VOL as its time resolution and fixed increment (25 and 1 until set).
// A rate whose reduced terms exceed 16 bits takes the nearest fraction that
// fits. Results: 0; 3 when the context is not an encoder or has coded a VOP
// (the stream's times are counted in the rate it began with); 4 for a rate
// that is not positive or that no such fraction comes near (above 65535 or
// below 1/65535 pictures a second).
CodecStatus Compress_SetFrameRate(VantoParams* ctx, int64_t rateNum, int64_t rateDen);

// Bytes of output for one VOP of the worst case (every coefficient of every
// block an escape-coded level) whose modulo_time_base runs runSeconds 1-bits,
// plus the stream headers; -1 when a writer cannot address that many. An
// encoder context starts with room for a run of one second and Compress_Frame
// enlarges it before a VOP that needs more.
int64_t Compress_OutputCapacity(int32_t mbCount, int64_t runSeconds);

// The bytes of the macroblock layer of the I-VOP being coded (its blocks
// predicted, before its texture is coded) at QP quant, its first finer
// macroblocks (in raster order) at quant - 1, as the writer would write it;
// the VOP's coding is left where it was. -1 when the memory for the trial
// cannot be had.
int64_t Compress_TrialIntraVopBytes(VantoParams* ctx, int32_t quant, int32_t finer = 0);

// Exchanges the Vop's current and reference plane triples.
void Compress_SwapCurrentAndReference(Vop* vop);

// --- input pictures ------------------------------------------------------------

// Converts the caller's picture into the Vop's source planes, through the
// resize planes and the scaler when its size differs from the coded size.
void Compress_LoadInputFrame(VantoParams* ctx);
// Runs the converter of the pixel-format code; an unknown code converts
// nothing. Always 0.
int32_t Compress_ImportPixMap(VantoPixMap* pixMap, int32_t pixelFormat, Plane* y, Plane* u, Plane* v);
// Whether the code has an input converter.
bool Compress_KnownPixelFormat(int32_t pixelFormat);
// Extends the source planes over the coded size; the chroma of a planar
// picture of an odd width or height from its own last column and row.
void Compress_ExtendInputPlanes(VantoParams* ctx);
// Mean and activity of every macroblock's luma, and their total.
void Compress_MeasureInputFrame(IPF* node, int32_t mbCount, int32_t width, int32_t height);
// Types the new picture (null: none), queues it for B-VOP reordering and
// returns the picture to code next, or null.
IPF* VopModeDecision(VantoParams* ctx, IPF* node);
// The import, measurement and type decision of Compress_Frame without coding.
IPF* Compress_Prepass(VantoParams* ctx);

// --- VOP coder -------------------------------------------------------------------

// Codes the picture (its type already in the Vop) into the writer. Always 0.
int32_t Compress_EncodeVop(VantoParams* ctx, BitStream* bs, IPF* picture);
void Compress_InitMBModes(VantoParams* ctx);
void SetVOPTime(Vop* vop, int32_t frameNumber);
void Compress_InitIntraVop(VantoParams* ctx);
void Compress_ResetMotionStats(EncoderState* enc);

// --- prediction, texture, reconstruction -----------------------------------------

void Compress_PredictVop(Vop* vop, int32_t type, int32_t rounding, int32_t width, int32_t height, Plane* refY,
                         Plane* refU, Plane* refV, Plane* srcY, Plane* srcU, Plane* srcV, MBMode* modes,
                         const MBMode* refModes, Motion4* forward, Motion4* backward, const Motion4* refMotion,
                         uint8_t* predictionPixels, int16_t* sourceBlocks, uint8_t quarterPel);
// Prediction and blocks of macroblock i alone, as Compress_PredictVop makes them.
void Compress_PredictMacroBlock(Vop* vop, int32_t i, int32_t type, int32_t rounding, int32_t width, int32_t height,
                                Plane* refY, Plane* refU, Plane* refV, Plane* srcY, Plane* srcU, Plane* srcV,
                                MBMode* modes, const MBMode* refModes, Motion4* forward, Motion4* backward,
                                const Motion4* refMotion, uint8_t* predictionPixels, int16_t* sourceBlocks,
                                uint8_t quarterPel);
// The quantiser kernels of the texture coder for an option word.
struct TextureKernels {
    bool mpeg;
    QuantIntraFn quantIntra;
    QuantInterFn quantInter;
    DequantIntraCopyFn dequantIntra;
    DequantInterCopyFn dequantInter;
};
TextureKernels Compress_TextureKernels(uint32_t options);
// Transform, quantisation, coded-block and not-coded decisions of one
// macroblock at qp; returns its new flags. Leaves the QP and the counters of
// its mode record to the caller.
uint16_t Compress_CodeTextureMacroBlock(int32_t type, const Motion4& forward, uint16_t flags, int32_t qp,
                                        int16_t* src, int16_t* levels, int16_t* recon, const TextureKernels& kernels,
                                        const QuantTable* intraTable, const QuantTable* interTable,
                                        uint8_t skipReconstruction, uint8_t alreadyTransformed);
// SAD of a waiting B picture's macroblock against the past reference at zero
// motion, per unit of QP, above which the co-located macroblock of the P-VOP
// is not skipped (a B-VOP must skip wherever its future reference did).
constexpr int32_t kNeededByBSadPerQP = 64;
// Marks (MBMode::neededByB) the macroblocks of the P-VOP being coded that a
// B picture waiting for it in readyQueue needs coded.
void Compress_MarkMacroBlocksForBVops(EncoderState* enc, const Vop* vop);
// Returns the macroblock count.
int32_t Compress_CodeTexture(int32_t type, const Motion4* forward, int32_t mbCount, MBMode* modes,
                             int16_t* sourceBlocks, int16_t* quantBlocks, int16_t* reconBlocks, uint32_t options,
                             const QuantTable* intraTable, const QuantTable* interTable, uint8_t* anythingCoded,
                             uint8_t skipReconstruction, uint8_t alreadyTransformed);
// Forward transform of the six blocks of every coded macroblock (slot 48).
void Compress_ForwardDCTCoded(int32_t mbCount, MBMode* modes, int16_t* blocks);
// Writes every macroblock's reconstruction into the planes: intra macroblocks
// from their blocks alone, the others as prediction plus coded residual.
void Compress_ReconstructVop(const EncoderState* enc, const Vop* vop, Plane* y, Plane* u, Plane* v);

// --- test seams (EncoderState::seams; zero-filled, none of them acts) -------------

// Rate-control seam: 0 to code the picture, 1 to refuse it.
int32_t EncoderSeam_BeginFrame(VantoParams* ctx);
// Rate-control seam: the QP of the VOP and of each macroblock.
void EncoderSeam_SetFrameQuant(VantoParams* ctx);
// Type-decision seam of the tests (a scripted pattern): 2 (P) or 3 (B) for a
// picture that is not forced I.
int32_t EncoderSeam_DecideVopType(VantoParams* ctx, IPF* node);
// Motion-search seam of the tests: the vectors a script writes (from zero
// vectors) in place of the search; sets the f_codes the vectors need.
// Returns the complexity for rate control (0).
int32_t EncoderSeam_SearchVop(VantoParams* ctx);
