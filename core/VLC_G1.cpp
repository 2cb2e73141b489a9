// Coefficient lookups of the older native format ('KEL1'): the MPEG-4
// coefficient code words with an escape syntax of the format's own, read as
// a whole (last, run, signed level) event with one table lookup.

#include "VLC.h"

#include "Memory.h"
#include "VLCTables.h"

// Set by VLC_InitTables_G1 before building, so VLC_FreeTables_G1 can also undo a failed build;
// each pointer below stays null until its table is built and returns to null when freed.
int32_t gG1DecodingTablesInited = 0;
G1CoeffMapEntry* gG1IntraCoeffMap = nullptr;
G1CoeffEvent* gG1IntraEscapeLookup = nullptr;
G1CoeffEvent* gG1IntraLookup = nullptr;
G1CoeffMapEntry* gG1InterCoeffMap = nullptr;
G1CoeffEvent* gG1InterEscapeLookup = nullptr;
G1CoeffEvent* gG1InterLookup = nullptr;

namespace {

// Only the address matters: kVLCEscape points here, so callers compare pointers and its zero
// fields are never used as an event.
const VLCInfo gEscapeMarker = {};

// Everything that differs between the intra and the inter lookups.
struct G1Kind {
    const VLCInfo* info;
    int32_t lastTable;  // index into max_level/max_run of last = 0
    G1CoeffMapEntry** map;
    G1CoeffEvent** escape;
    G1CoeffEvent** direct;
};

// lastTable 0 and 2 pick the intra and inter row pairs of max_level and max_run; the pointers name
// the globals each builder fills.
const G1Kind kIntra = {intra_coeff_info.data(), 0, &gG1IntraCoeffMap, &gG1IntraEscapeLookup, &gG1IntraLookup};
const G1Kind kInter = {inter_coeff_info.data(), 2, &gG1InterCoeffMap, &gG1InterEscapeLookup, &gG1InterLookup};

// The escape code word 0000011, the same as entry 102 of both code tables.
const uint8_t kEscapeLength = 7;
const uint8_t kEscapeCode = 3;

// n bits at bit position pos of the first 32 bits of buf; bits past them are 0.
uint32_t ShowBits(const uint8_t* buf, int32_t pos, int32_t n)
{
    // Positions outside the first 32 bits read as 0 and never touch buf past its four bytes.
    if (pos < 0 || pos >= 32)
        return 0;
    // The 32 bits fill the upper half of a 64-bit word, so the left shift by pos brings in zeros;
    // pos 0, n 12 gives buf[0] and the high nibble of buf[1].
    uint64_t word = (uint64_t(buf[0]) << 56) | (uint64_t(buf[1]) << 48) | (uint64_t(buf[2]) << 40) |
                    (uint64_t(buf[3]) << 32);
    return uint32_t((word << pos) >> (64 - n));
}

void PutWord(uint8_t* buf, uint32_t v)
{
    // Big-endian, the order ShowBits reads, so a value shifted to bit 31 puts its first bit at
    // position 0.
    buf[0] = uint8_t(v >> 24);
    buf[1] = uint8_t(v >> 16);
    buf[2] = uint8_t(v >> 8);
    buf[3] = uint8_t(v);
}

// The description-table code word that begins the 12-bit value v (followed
// by zero bits), found bit by bit.
G1CoeffMapEntry MatchCode(const G1Kind& k, uint32_t v)
{
    int32_t code = 0;
    // Lengths are tried from 1 up, so the shortest code word that begins v wins; step 13 appends a
    // 0 because v holds only 12 bits.
    for (int32_t len = 1; len <= 13; len++) {
        int32_t bit = len <= 12 ? int32_t((v >> (12 - len)) & 1) : 0;
        code = (code << 1) | bit;
        // Example: v = 0x800 matches at length 2, code 2, entry 0; any v beginning 0000011 returns
        // the escape at length 7, checked before the table scan.
        const VLCInfo* e = VLC_FindCode(VLCCodeKey{len, code}, kCoeffCodes, k.info);
        if (e == kVLCEscape)
            return G1CoeffMapEntry{kEscapeLength, -1};
        if (e)
            return G1CoeffMapEntry{len, int32_t(e - k.info)};
    }
    // No code word of 1..13 bits begins v, e.g. v = 0.
    return G1CoeffMapEntry{0, kG1Invalid};
}

int32_t MaxLevel(const G1Kind& k, const VLCInfo* e)
{
    // A run with no max_level column counts as having no code.
    if (e->run < 0 || e->run > 63)
        return 0;
    return max_level[k.lastTable + (e->last ? 1 : 0)][e->run];
}

int32_t MaxRun(const G1Kind& k, const VLCInfo* e)
{
    // A level with no max_run column gives -1, the same marker as a level without a code.
    if (e->level < 0 || e->level > 255)
        return -1;
    return max_run[k.lastTable + (e->last ? 1 : 0)][e->level];
}

// Every index comes from the description table itself (through the map, or
// the same bitwise match while the map is not built).
const VLCInfo* DecodeCode(const G1Kind& k, const uint8_t* buf, int32_t* pos)
{
    uint32_t v = ShowBits(buf, *pos, 12);
    // The map and MatchCode give the same entry; the map only saves the bitwise search once built.
    G1CoeffMapEntry m = *k.map ? (*k.map)[v] : MatchCode(k, v);
    if (m.index == -1) {
        *pos += kEscapeLength;
        return kVLCEscape;
    }
    // An invalid code leaves *pos unchanged.
    if (m.index == kG1Invalid)
        return nullptr;
    *pos += m.length;
    return &k.info[m.index];
}

int32_t DecodeSymbol(const G1Kind& k, const uint8_t* buf, VLCInfo* out)
{
    int32_t pos = 0;
    const VLCInfo* e = DecodeCode(k, buf, &pos);
    if (e == kVLCEscape)
        return -1;
    if (!e)
        return 0;
    *out = *e;
    // The sign bit follows the code; the returned count includes it. Example inter: bits 101
    // decode code 10, run 0, level 1, negated to -1, returning 3.
    if (ShowBits(buf, pos, 1))
        out->level = -out->level;
    return pos + 1;
}

int32_t DecodeEscape(const G1Kind& k, const uint8_t* buf, VLCInfo* out)
{
    int32_t pos;
    if (ShowBits(buf, 0, 1)) {
        // 1: level offset by LMAX
        pos = 1;
        const VLCInfo* e = DecodeCode(k, buf, &pos);
        // Another escape or an invalid code after the prefix makes the escape invalid.
        if (!e || e == kVLCEscape)
            return 0;
        int32_t lmax = MaxLevel(k, e);
        if (lmax == 0)
            return 0;
        *out = *e;
        // Example inter: bits 1 10 0 decode run 0, level 1, whose LMAX is 12, so the level becomes
        // 13 and 4 bits are used.
        out->level += lmax;
    } else if (ShowBits(buf, 0, 2) == 1) {
        // 01: run offset by RMAX + 1
        pos = 2;
        const VLCInfo* e = DecodeCode(k, buf, &pos);
        if (!e || e == kVLCEscape)
            return 0;
        int32_t rmax = MaxRun(k, e);
        if (rmax == -1)
            return 0;
        *out = *e;
        out->run += rmax + 1;
    } else {
        return -1;  // 00: fixed-length form
    }
    if (ShowBits(buf, pos, 1))
        out->level = -out->level;
    return pos + 1;
}

G1CoeffEvent EventFrom(int32_t result, const VLCInfo& e)
{
    // -1 is stored as 7 bits with zero last, run and level; 0 fills all four fields with
    // kG1Invalid.
    if (result > 0)
        return G1CoeffEvent{result, e.last, e.run, e.level};
    if (result == -1)
        return G1CoeffEvent{kEscapeLength, 0, 0, 0};
    return G1CoeffEvent{kG1Invalid, kG1Invalid, kG1Invalid, kG1Invalid};
}

int32_t BuildCoeffMap(const G1Kind& k)
{
    // Already built: nothing is done and success is returned.
    if (*k.map)
        return 0;
    G1CoeffMapEntry* map = static_cast<G1CoeffMapEntry*>(Mem_Calloc(kG1CoeffMapEntries, sizeof(G1CoeffMapEntry)));
    if (!map)
        return 1;
    for (int32_t v = 0; v < kG1CoeffMapEntries; v++)
        map[v] = MatchCode(k, uint32_t(v));
    *k.map = map;
    return 0;
}

int32_t BuildEscapeLookup(const G1Kind& k)
{
    if (*k.escape)
        return 0;
    G1CoeffEvent* t = static_cast<G1CoeffEvent*>(Mem_Calloc(kG1EscapeLookupEntries, sizeof(G1CoeffEvent)));
    if (!t)
        return 1;
    for (int32_t i = 0; i < kG1EscapeLookupEntries; i++) {
        uint8_t buf[4];
        // Indexes cover the 15-bit values 0x2000..0x7FFF, the ones starting 1 or 01; values below
        // begin 00, the fixed-length form. Fifteen bits hold the longest escape: two prefix bits,
        // a 12-bit code and the sign.
        PutWord(buf, uint32_t(0x2000 + i) << 17);
        VLCInfo e = {};
        t[i] = EventFrom(DecodeEscape(k, buf, &e), e);
    }
    *k.escape = t;
    return 0;
}

void FreeCoeffMap(const G1Kind& k)
{
    Mem_Free(*k.map);
    *k.map = nullptr;
}

void FreeEscapeLookup(const G1Kind& k)
{
    Mem_Free(*k.escape);
    *k.escape = nullptr;
}

int32_t BuildLookup(const G1Kind& k)
{
    // The map comes first so that the escape and direct builds decode through it.
    int32_t failed = BuildCoeffMap(k);
    if (!failed)
        failed = BuildEscapeLookup(k);
    G1CoeffEvent* direct = *k.direct;
    if (!failed && !direct) {
        direct = static_cast<G1CoeffEvent*>(Mem_Calloc(kG1DirectLookupEntries, sizeof(G1CoeffEvent)));
        failed = direct == nullptr;
    }
    // On failure the map and escape lookup are freed even when they existed before this call.
    if (failed) {
        FreeCoeffMap(k);
        FreeEscapeLookup(k);
        return 1;
    }
    if (!*k.direct) {
        for (int32_t i = 0; i < kG1DirectLookupEntries; i++) {
            uint8_t buf[4];
            // Thirteen bits hold the longest code word (12 bits) and its sign.
            PutWord(buf, uint32_t(i) << 19);
            VLCInfo e = {};
            direct[i] = EventFrom(DecodeSymbol(k, buf, &e), e);
        }
        *k.direct = direct;
    }
    return 0;
}

void FreeLookup(const G1Kind& k)
{
    FreeCoeffMap(k);
    FreeEscapeLookup(k);
    Mem_Free(*k.direct);
    *k.direct = nullptr;
}

}  // namespace

const VLCInfo* const kVLCEscape = &gEscapeMarker;

const VLCInfo* VLC_FindCode(VLCCodeKey key, int32_t count, const VLCInfo* table)
{
    if (count == 0)
        return nullptr;
    // The escape word is recognised before the scan, since the description tables hold only the
    // 102 event codes; a zero count returns null even for it.
    if (key.length == kEscapeLength && key.code == kEscapeCode)
        return kVLCEscape;
    for (int32_t i = 0; i < count; i++)
        if (table[i].length == key.length && table[i].code == key.code)
            return &table[i];
    return nullptr;
}

// Each wrapper binds the shared routine to the intra or inter description table and globals.
const VLCInfo* VLC_DecodeIntraCode(const uint8_t* buf, int32_t* pos) { return DecodeCode(kIntra, buf, pos); }
const VLCInfo* VLC_DecodeInterCode(const uint8_t* buf, int32_t* pos) { return DecodeCode(kInter, buf, pos); }
int32_t VLC_DecodeIntraSymbol(const uint8_t* buf, VLCInfo* out) { return DecodeSymbol(kIntra, buf, out); }
int32_t VLC_DecodeInterSymbol(const uint8_t* buf, VLCInfo* out) { return DecodeSymbol(kInter, buf, out); }
int32_t VLC_DecodeIntraEscape(const uint8_t* buf, VLCInfo* out) { return DecodeEscape(kIntra, buf, out); }
int32_t VLC_DecodeInterEscape(const uint8_t* buf, VLCInfo* out) { return DecodeEscape(kInter, buf, out); }
int32_t VLC_IntraMaxLevel(const VLCInfo* info) { return MaxLevel(kIntra, info); }
int32_t VLC_InterMaxLevel(const VLCInfo* info) { return MaxLevel(kInter, info); }
int32_t VLC_IntraMaxRun(const VLCInfo* info) { return MaxRun(kIntra, info); }
int32_t VLC_InterMaxRun(const VLCInfo* info) { return MaxRun(kInter, info); }

// Build calls are idempotent per table and return 1 only when an allocation fails.
int32_t VLC_BuildIntraCoeffMap_G1() { return BuildCoeffMap(kIntra); }
int32_t VLC_BuildInterCoeffMap_G1() { return BuildCoeffMap(kInter); }
int32_t VLC_BuildIntraEscapeLookup_G1() { return BuildEscapeLookup(kIntra); }
int32_t VLC_BuildInterEscapeLookup_G1() { return BuildEscapeLookup(kInter); }
int32_t VLC_BuildIntraLookup_G1() { return BuildLookup(kIntra); }
int32_t VLC_BuildInterLookup_G1() { return BuildLookup(kInter); }
void VLC_FreeIntraCoeffMap_G1() { FreeCoeffMap(kIntra); }
void VLC_FreeInterCoeffMap_G1() { FreeCoeffMap(kInter); }
void VLC_FreeIntraEscapeLookup_G1() { FreeEscapeLookup(kIntra); }
void VLC_FreeInterEscapeLookup_G1() { FreeEscapeLookup(kInter); }
void VLC_FreeIntraLookup_G1() { FreeLookup(kIntra); }
void VLC_FreeInterLookup_G1() { FreeLookup(kInter); }

int32_t VLC_InitTables_G1()
{
    if (gG1DecodingTablesInited)
        return 0;
    // The flag is set first so the free below runs when a build fails.
    gG1DecodingTablesInited = 1;
    // If the intra build fails, the inter build is not tried.
    if (VLC_BuildIntraLookup_G1() || VLC_BuildInterLookup_G1()) {
        VLC_FreeTables_G1();
        return 1;
    }
    return 0;
}

void VLC_FreeTables_G1()
{
    // Only tables built through VLC_InitTables_G1 are freed here; without the flag this does
    // nothing.
    if (!gG1DecodingTablesInited)
        return;
    VLC_FreeIntraLookup_G1();
    VLC_FreeInterLookup_G1();
    gG1DecodingTablesInited = 0;
}
