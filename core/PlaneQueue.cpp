/*
 * Builds and tears down the frame ring: a header, one zero-filled array of elements linked into a
 * circle, and for each element per-macroblock stores plus its own luma and two chroma planes.
 * PlaneQ_Create makes the header and passes it to PlaneQ_Add. PlaneQ_Add allocates the array, has
 * PlaneQ_Init set flags, links and stores, and then creates the planes. Every failure goes to
 * PlaneQ_Destroy, which frees whatever is non-null, so a partly built ring is released in full.
 */
#include "PlaneQueue.h"

#include "Memory.h"
#include "Plane.h"

PlaneQ* PlaneQ_Create(VantoParams* ctx, uint32_t count, int32_t width, int32_t height, uint32_t macroblocks)
{
    auto* ring = static_cast<PlaneQ*>(Mem_Calloc(1, sizeof(PlaneQ)));
    if (!ring)
        return nullptr;
    return PlaneQ_Add(ctx, ring, count, width, height, macroblocks);
}

PlaneQ* PlaneQ_Add(VantoParams* ctx, PlaneQ* ring, uint32_t count, int32_t width, int32_t height,
                   uint32_t macroblocks)
{
    if (ring->count != 0)
        return nullptr;
    // A count of zero counts as a failure, so the ring is destroyed as on any other failure.
    if (count == 0) {
        PlaneQ_Destroy(ring);
        return nullptr;
    }
    auto* array = static_cast<PlaneQElem*>(Mem_Calloc(count, sizeof(PlaneQElem)));
    if (!array) {
        PlaneQ_Destroy(ring);
        return nullptr;
    }
    // The ring owns the (zero-filled) elements from here on, so destroying it
    // frees whatever the steps below managed to make.
    ring->head = array;
    ring->count = count;
    if (!PlaneQ_Init(ctx, ring, array, count, macroblocks)) {
        PlaneQ_Destroy(ring);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) {
        PlaneQElem* e = &array[i];
        e->ownY = Plane_Create(width, height, kPlaneLuma);
        // Chroma planes get half the luma stride and rows, rounded down, so 176 x 144 gives 88 x
        // 72.
        e->ownCb = Plane_Create(width / 2, height / 2, kPlaneChroma);
        e->ownCr = Plane_Create(width / 2, height / 2, kPlaneChroma);
        if (!e->ownY || !e->ownCb || !e->ownCr) {
            PlaneQ_Destroy(ring);
            return nullptr;
        }
        // The views start out as the element's own planes; Destroy frees only the own planes,
        // since the views may be exchanged between elements.
        e->y = e->ownY;
        e->cb = e->ownCb;
        e->cr = e->ownCr;
    }
    return ring;
}

PlaneQElem* PlaneQ_Init(VantoParams* ctx, PlaneQ*, PlaneQElem* array, uint32_t count, uint32_t macroblocks)
{
    bool ok = true;
    for (uint32_t i = 0; i < count; i++) {
        PlaneQElem* e = &array[i];
        // Every element starts free, decoded, delivered and post-processed and marked not a
        // reference, with all of its macroblocks counted as decoded.
        e->isFree = e->isDecoded = e->notReference = e->isDelivered = e->isPostProcessed = 1;
        e->qp = 0;
        e->mbDecoded = int32_t(macroblocks);
        e->ownY = e->ownCb = e->ownCr = nullptr;
        e->y = e->cb = e->cr = nullptr;
        e->owner = ctx;
        // After one failed allocation, later elements get no stores but are still flagged and
        // linked, and Mem_Free skips their null stores.
        if (ok) {
            e->mbFlags = static_cast<uint16_t*>(Mem_Calloc(macroblocks, sizeof(uint16_t)));
            e->mbMotion = static_cast<Motion4*>(Mem_Calloc(macroblocks, sizeof(Motion4)));
            ok = e->mbFlags && e->mbMotion;
        }
        // Element i links to i + 1 and i - 1, wrapping at both ends, so a single element is its
        // own next and prev.
        e->next = &array[i + 1 < count ? i + 1 : 0];
        e->prev = &array[i > 0 ? i - 1 : count - 1];
    }
    return ok ? array : nullptr;
}

void PlaneQ_Destroy(PlaneQ* ring)
{
    if (!ring)
        return;
    // A header whose array was never allocated has head null and count 0, so only the header
    // itself is freed.
    if (ring->head) {
        for (uint32_t i = 0; i < ring->count; i++) {
            PlaneQElem* e = &ring->head[i];
            Plane_Destroy(e->ownY);
            Plane_Destroy(e->ownCb);
            Plane_Destroy(e->ownCr);
            Mem_Free(e->mbFlags);
            Mem_Free(e->mbMotion);
        }
        Mem_Free(ring->head);
    }
    Mem_Free(ring);
}

PlaneQElem* PlaneQ_Head(const PlaneQ* ring)
{
    return ring->head;
}

uint32_t PlaneQ_Count(const PlaneQ* ring)
{
    return ring->count;
}
