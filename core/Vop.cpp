/*
 * Builds and tears down the picture state of a codec context. Vop_Create sizes a macroblock grid
 * with a 16-sample border on every side, makes the current, input, newest and forward planes as
 * its flags ask, and allocates the AC, motion-vector, DC and column predictor stores along with
 * the fixed offsets into them. References rotate by swapping pointers only: Vop_ShiftReferences
 * and then Vop_KeepCurrentAsNewest move the plane sets along, while the own* pointers keep the
 * planes that were actually made, and Vop_Destroy frees those.
 */
#include "Vop.h"

#include <climits>

#include "../encoder/EncoderState.h"
#include "Memory.h"
#include "Plane.h"
#include "VantoHooks.h"

namespace {

// Makes the luma and chroma planes of one picture; false when any is missing
// (the ones made stay in place for the caller to destroy).
bool Vop_MakePlanes(const Vop* vop, Plane** y, Plane** cb, Plane** cr)
{
    *y = Plane_Create(vop->planeStride, vop->planeRows, kPlaneLuma);
    *cb = Plane_Create(vop->planeStride / 2, vop->planeRows / 2, kPlaneChroma);
    *cr = Plane_Create(vop->planeStride / 2, vop->planeRows / 2, kPlaneChroma);
    // All three planes are attempted before the test, so each one made is recorded for
    // Vop_Destroy.
    return *y && *cb && *cr;
}

void Vop_DestroyPlanes(Plane* y, Plane* cb, Plane* cr)
{
    Plane_Destroy(y);
    Plane_Destroy(cb);
    Plane_Destroy(cr);
}

// A per-macroblock array of 16 bytes per macroblock, allocated 16 bytes
// larger and viewed from its first 16-byte-aligned address.
template <typename T>
bool Vop_MakeMBArray(int32_t mbCount, void** raw, T** view)
{
    static_assert(sizeof(T) == 16, "16 bytes per macroblock");
    return Mem_CallocAligned16(size_t(mbCount), sizeof(T), raw, view);
}

// v as an int32 edge position, or -1 (outside every plane) when it does not fit.
int32_t Vop_Edge(int64_t v)
{
    // A result of -1 stands for an edge that cannot be held in int32.
    return v > INT32_MAX ? -1 : int32_t(v);
}

// Block b takes its above row from the row at this index and its left area from the next table;
// luma blocks swap in pairs and the chroma blocks 4 and 5 map to themselves.
const int kAcAboveRow[6] = {2, 3, 0, 1, 4, 5};
const int kAcLeftArea[6] = {1, 0, 3, 2, 4, 5};

}  // namespace

Vop* Vop_Create(uint32_t width, uint32_t height, uint8_t makeCurrent, uint8_t encoder, int32_t extraSets)
{
    if (width == 0 || height == 0)
        return nullptr;
    int64_t mbWidth = (int64_t(width) + 15) / 16;
    int64_t mbHeight = (int64_t(height) + 15) / 16;
    // There is one extra macroblock of border on each side. For example, 176 x 144 gives an 11 x 9
    // grid, a stride of 208, 176 rows and 99 macroblocks; the chroma planes are 104 x 88.
    int64_t planeStride = (mbWidth + 2) * 16;
    int64_t planeRows = (mbHeight + 2) * 16;
    // Every plane's byte count (with its alignment slack) must fit int32.
    if (planeStride > INT32_MAX || planeRows > INT32_MAX || planeStride * planeRows > INT32_MAX - 31)
        return nullptr;
    // At -1 the count still works out: size_t(-1) + 2 wraps to 1, giving one node.
    if (encoder && (extraSets < -1 || extraSets > 1024))
        return nullptr;

    auto* vop = static_cast<Vop*>(Mem_Calloc(1, sizeof(Vop)));
    if (!vop)
        return nullptr;
    vop->mbWidth = int32_t(mbWidth);
    vop->mbHeight = int32_t(mbHeight);
    vop->paddedWidth = int32_t(mbWidth * 16);
    vop->paddedHeight = int32_t(mbHeight * 16);
    vop->mbCount = int32_t(mbWidth * mbHeight);
    vop->planeStride = int32_t(planeStride);
    vop->planeRows = int32_t(planeRows);
    const int32_t mbw = vop->mbWidth;

    bool ok = true;
    if (makeCurrent) {
        vop->ownsCur = 1;
        ok = Vop_MakePlanes(vop, &vop->ownCurY, &vop->ownCurCb, &vop->ownCurCr);
        vop->curY = vop->ownCurY;
        vop->curCb = vop->ownCurCb;
        vop->curCr = vop->ownCurCr;
    }

    if (ok && encoder) {
        // Calloc leaves every node's pointers null, so a failure partway through still leaves a
        // node array that Vop_Destroy can walk.
        vop->ipf = static_cast<IPF*>(Mem_Calloc(size_t(extraSets) + 2, sizeof(IPF)));
        ok = vop->ipf != nullptr;
        if (ok) {
            vop->ownsEncoderSets = 1;
            vop->ipfCount = extraSets + 2;
        }
        for (int32_t i = 0; ok && i < vop->ipfCount; i++) {
            IPF* node = &vop->ipf[i];
            ok = Vop_MakePlanes(vop, &node->y, &node->u, &node->v) &&
                 Vop_MakeMBArray(vop->mbCount, &node->mbMotionRaw, &node->mbMotion) &&
                 Vop_MakeMBArray(vop->mbCount, &node->mbStatsRaw, &node->mbStats);
        }
        if (ok) {
            // The first node's planes serve as the input picture being coded.
            vop->srcY = vop->ipf[0].y;
            vop->srcCb = vop->ipf[0].u;
            vop->srcCr = vop->ipf[0].v;
            ok = Vop_MakePlanes(vop, &vop->ownNewY, &vop->ownNewCb, &vop->ownNewCr);
            vop->newY = vop->ownNewY;
            vop->newCb = vop->ownNewCb;
            vop->newCr = vop->ownNewCr;
        }
    }

    if (ok) {
        ok = Vop_MakePlanes(vop, &vop->ownFwdY, &vop->ownFwdCb, &vop->ownFwdCr);
        vop->fwdY = vop->initFwdY = vop->ownFwdY;
        vop->fwdCb = vop->initFwdCb = vop->ownFwdCb;
        vop->fwdCr = vop->initFwdCr = vop->ownFwdCr;
    }

    vop->rounding = 0;
    vop->qp = 1;
    vop->topFieldFirst = 0;
    vop->alternateVerticalScan = 0;

    if (ok) {
        // Six rows of 8 int16 per macroblock column, one row per block position.
        vop->acRowStoreRaw = Mem_Calloc(size_t(mbw) * 6 * 8, sizeof(int16_t));
        ok = vop->acRowStoreRaw != nullptr;
    }
    if (ok) {
        vop->acRowStore = static_cast<int16_t*>(vop->acRowStoreRaw);
        for (int k = 0; k < 6; k++) {
            vop->acRows[k] = vop->acRowStore + k * 8 * mbw;
            vop->acLeftAreaOf[k] = vop->acLeftArea[k];
        }
        for (int b = 0; b < 6; b++) {
            vop->acAbove[b] = vop->acRows[kAcAboveRow[b]];
            vop->acLeft[b] = vop->acLeftArea[kAcLeftArea[b]];
        }
        // There are two extra entries so that columns -1 and mbWidth can be read at the row ends.
        vop->mvRowStoreRaw = Mem_Calloc(size_t(mbw) + 2, sizeof(Motion2));
        ok = vop->mvRowStoreRaw != nullptr;
    }
    if (ok) {
        vop->mvRowStore = static_cast<Motion2*>(vop->mvRowStoreRaw) + 1;
        const int32_t s = 6 * (mbw + 1);
        vop->dcStride = s;
        size_t entries = size_t(vop->mbHeight + 1) * size_t(s);
        // There are mbHeight + 1 rows of 6 * (mbWidth + 1) entries; the extra row and column form
        // a top and left border.
        vop->dcStoreRaw = Mem_Calloc(entries, sizeof(int16_t));
        ok = vop->dcStoreRaw != nullptr;
        if (ok) {
            auto* dc = static_cast<int16_t*>(vop->dcStoreRaw);
            for (size_t i = 0; i < entries; i++)
                dc[i] = 1024;
            // The view skips one row and one macroblock of 6 entries. For example, with mbWidth 11
            // the stride is 72 and the view starts 78 entries in.
            vop->dcStore = dc + s + 6;
        }
        // These are offsets from a macroblock's first entry. For block 0, -5 is block 1 of the
        // left macroblock, -s + 2 is block 2 of the one above and -s - 3 is block 3 of the one
        // above-left; chroma block 4 uses -2, -s + 4 and -s - 2.
        const int32_t left[6] = {-5, 0, -3, 2, -2, -1};
        const int32_t above[6] = {-s + 2, -s + 3, 0, 1, -s + 4, -s + 5};
        const int32_t aboveLeft[6] = {-s - 3, -s + 2, -5, 0, -s - 2, -s - 1};
        for (int b = 0; b < 6; b++) {
            vop->dcLeft[b] = left[b];
            vop->dcAbove[b] = above[b];
            vop->dcAboveLeft[b] = aboveLeft[b];
        }
    }
    if (ok) {
        vop->columnFlagsRaw = Mem_Calloc(size_t(mbw) + 1, 1);
        ok = vop->columnFlagsRaw != nullptr;
        if (ok)
            vop->columnFlags = static_cast<uint8_t*>(vop->columnFlagsRaw) + 1;
    }

    vop->vopMode = VOP_I;
    vop->fcodeForward = 1;
    vop->fcodeBackward = 1;
    vop->skipBVop = 0;

    // The header values above are set even on failure; everything made so far is freed through
    // Vop_Destroy.
    if (!ok) {
        Vop_Destroy(vop);
        return nullptr;
    }
    return vop;
}

void Vop_Destroy(Vop* vop)
{
    if (!vop)
        return;
    Mem_Free(vop->acRowStoreRaw);
    Mem_Free(vop->mvRowStoreRaw);
    Mem_Free(vop->dcStoreRaw);
    Mem_Free(vop->columnFlagsRaw);
    // Only the planes this Vop made are freed, through the own* pointers, whatever the cur, fwd
    // and new pointers point at after rotation.
    if (vop->ownsCur)
        Vop_DestroyPlanes(vop->ownCurY, vop->ownCurCb, vop->ownCurCr);
    if (vop->ownsEncoderSets && vop->ipf) {
        for (int32_t i = 0; i < vop->ipfCount; i++) {
            IPF* node = &vop->ipf[i];
            Vop_DestroyPlanes(node->y, node->u, node->v);
            Mem_Free(node->mbMotionRaw);
            Mem_Free(node->mbStatsRaw);
        }
        Mem_Free(vop->ipf);
    }
    Vop_DestroyPlanes(vop->ownFwdY, vop->ownFwdCb, vop->ownFwdCr);
    Vop_DestroyPlanes(vop->ownNewY, vop->ownNewCb, vop->ownNewCr);
    Mem_Free(vop);
}

void Vop_StartFrame(Vop* vop)
{
    // A full VOP is the default count, before a decoder lowers it when it stops early.
    vop->mbDecoded = vop->mbCount;
}

void Vop_ShiftReferences(Vop* vop)
{
    // These are pointer moves only: the planes dropped from the forward slot stay reachable
    // through old* until the next shift.
    vop->oldY = vop->fwdY;
    vop->oldCb = vop->fwdCb;
    vop->oldCr = vop->fwdCr;
    vop->oldQP = vop->fwdQP;
    vop->fwdY = vop->newY;
    vop->fwdCb = vop->newCb;
    vop->fwdCr = vop->newCr;
    vop->fwdQP = vop->newQP;
}

void Vop_KeepCurrentAsNewest(Vop* vop)
{
    vop->newY = vop->curY;
    vop->newCb = vop->curCb;
    vop->newCr = vop->curCr;
    vop->newQP = vop->qp;
    // The per-macroblock flag and motion stores also move by pointer, so the reference view and
    // the current view share the same arrays until curFlags and curMotion are pointed elsewhere.
    vop->refFlags = vop->curFlags;
    vop->refMotion = vop->curMotion;
}

void Vop_ExtendPlanes(Plane* y, Plane* cb, Plane* cr, int32_t width, int32_t height)
{
    const int32_t lumaBottom = Vop_Edge(int64_t(height) + 15);
    const int32_t lumaRight = Vop_Edge(int64_t(width) + 15);
    // Chroma uses half the size rounded down, so a height of 145 gives 72 + 7 = 79. A width of 176
    // gives a luma value of 191 and a chroma value of 95.
    const int32_t chromaBottom = Vop_Edge(int64_t(height / 2) + 7);
    const int32_t chromaRight = Vop_Edge(int64_t(width / 2) + 7);
    gHooks.ExtendTopBottomY(y, 16, lumaBottom);
    gHooks.ExtendLeftRightY(y, 16, lumaRight);
    gHooks.ExtendLeftRightUV(cb, 8, chromaRight);
    gHooks.ExtendTopBottomUV(cb, 8, chromaBottom);
    gHooks.ExtendLeftRightUV(cr, 8, chromaRight);
    gHooks.ExtendTopBottomUV(cr, 8, chromaBottom);
}
