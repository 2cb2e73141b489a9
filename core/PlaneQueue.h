// The decoder's frame ring: a circle of elements that receive decoded
// pictures, are lent to the add-ons and come back.
#pragma once

#include <cstdint>

#include "CodecTypes.h"

struct Plane;
struct VantoParams;

struct PlaneQElem {
    PlaneQElem* next;
    PlaneQElem* prev;
    Plane* y;  // the element's picture; exchanged with the previous element's after a B-VOP
    Plane* cb;
    Plane* cr;
    Plane* refNewY;  // the Vop's newest reference when the element was handed out
    Plane* refNewCb;
    Plane* refNewCr;
    Plane* refFwdY;  // the Vop's forward reference when the element was handed out
    Plane* refFwdCb;
    Plane* refFwdCr;
    uint8_t refNewQP;
    uint8_t qp;  // the picture's quantiser
    VantoParams* owner;
    uint8_t isFree;
    uint8_t isDecoded;
    uint8_t notReference;
    uint8_t isDelivered;
    uint8_t isPostProcessed;
    Plane* ownY;
    Plane* ownCb;
    Plane* ownCr;
    uint16_t* mbFlags;   // flag word per macroblock
    Motion4* mbMotion;   // vectors per macroblock
    uint32_t time;       // low 32 bits of the decoded VOP's time
    int32_t vopMode;     // VOPMODE
    // Macroblocks of the picture decoded, from the top: its VOP's mbDecoded,
    // fewer than the picture's when damaged data stopped the VOP. It travels
    // with the planes when elements exchange them.
    int32_t mbDecoded;
};

// The ring header. The elements are one contiguous array starting at head,
// linked into a circle in array order.
struct PlaneQ {
    uint32_t count;
    PlaneQElem* head;
};

// A ring of count elements whose planes are width x height (luma stride and
// rows; chroma half of each), with per-macroblock stores for macroblocks
// macroblocks. Null on failure, with everything made so far freed.
PlaneQ* PlaneQ_Create(VantoParams* ctx, uint32_t count, int32_t width, int32_t height, uint32_t macroblocks);
// Gives an empty ring its elements. Returns the ring, or null after
// destroying it. A ring that already has elements is refused (null, and the
// ring is left as it was).
PlaneQ* PlaneQ_Add(VantoParams* ctx, PlaneQ* ring, uint32_t count, int32_t width, int32_t height,
                   uint32_t macroblocks);
// Initialises and links count elements of array (status flags set, stores
// allocated). Returns the array, or null when a store could not be allocated.
PlaneQElem* PlaneQ_Init(VantoParams* ctx, PlaneQ* ring, PlaneQElem* array, uint32_t count, uint32_t macroblocks);
void PlaneQ_Destroy(PlaneQ* ring);
PlaneQElem* PlaneQ_Head(const PlaneQ* ring);
uint32_t PlaneQ_Count(const PlaneQ* ring);
