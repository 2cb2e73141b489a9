// The processor probe, the level installers and the harness's run of every
// registered kernel check at every forced level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "Intel/Source/IntelHooks.h"
#include "KernelCheck.h"

namespace {

// Builds the answers CPUID would give. The struct is zeroed first, so every leaf and field not set
// here reads as 0. hasCpuid is true and maxBasic is 1, so leaf 1 counts as readable unless a case
// overrides them. The vendor is copied as exactly 12 bytes with no terminator, so each vendor
// argument must have 12 characters.
CpuidResults Cpu(const char* vendor, uint32_t edx, uint32_t ecx, uint32_t maxExt, uint32_t extEdx)
{
    CpuidResults cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.hasCpuid = true;
    cpu.maxBasic = 1;
    memcpy(cpu.vendor, vendor, 12);
    cpu.leaf1Edx = edx;
    cpu.leaf1Ecx = ecx;
    cpu.maxExtended = maxExt;
    cpu.ext1Edx = extEdx;
    return cpu;
}

// Kernel slots 48-477 and the two writer slots; 0-47 point into their own
// table and 478-965 are copies of kernel slots.
bool IsKernelSlot(int n)
{
    return (n >= 48 && n <= 477) || n >= 966;
}

// Compares only kernel slots. Slots 0-47 point into each table's own storage, so two separately
// filled tables would always differ there even when they hold the same kernels.
bool SameKernels(const VantoHooks& a, const VantoHooks& b)
{
    for (int n = 0; n < kHookSlotCount; n++)
        if (IsKernelSlot(n) && Hooks_Slot(&a, n) != Hooks_Slot(&b, n))
            return false;
    return true;
}

// Standard CPUID bit positions: MMX, SSE and SSE2 in leaf 1 EDX; 3DNow!, its extensions and the
// AMD MMX extensions in EDX of leaf 0x80000001.
const uint32_t kEdxMMX = 1u << 23, kEdxSSE = 1u << 25, kEdxSSE2 = 1u << 26;
const uint32_t kExt3DNow = 1u << 31, kExt3DNowExt = 1u << 30, kExtAmdMmx = 1u << 22;

}  // namespace

TEST(CpuProbe, DecisionFromCpuidAnswers)
{
    struct Case {
        const char* what;
        CpuidResults cpu;
        uint32_t flags;
    };
    // Both of these have feature bits set but must decide to 0: without CPUID, or with no basic
    // leaf above 0, leaf 1 is not to be read.
    CpuidResults noCpuid = Cpu("GenuineIntel", kEdxMMX, 0, 0x80000008u, 0);
    noCpuid.hasCpuid = false;
    CpuidResults leafZero = Cpu("GenuineIntel", kEdxMMX | kEdxSSE2, 0, 0x80000008u, kExt3DNow);
    leafZero.maxBasic = 0;
    // ECX bits 0, 9, 19 and 20 are SSE3, SSSE3, SSE4.1 and SSE4.2.
    const uint32_t allEcx = 1u | (1u << 9) | (1u << 19) | (1u << 20);
    // A maximum extended leaf of exactly 0x80000000 keeps even an all-ones EDX from being read.
    // The AMD MMX extension bit counts only for the exact 12-byte vendor "AuthenticAMD", so
    // "AuthenticAMX" keeps just 0x1. The 3DNow! bit adds 0x2 even for a Cyrix vendor.
    const Case cases[] = {
        {"no CPUID", noCpuid, 0},
        {"highest basic leaf 0", leafZero, 0},
        {"Pentium MMX", Cpu("GenuineIntel", kEdxMMX, 0, 0, 0), 0x1},
        {"SSE2 and every later level", Cpu("GenuineIntel", kEdxMMX | kEdxSSE | kEdxSSE2, allEcx, 0, 0), 0x7C9},
        {"3DNow! read for every vendor", Cpu("CyrixInstead", kEdxMMX, 0, 0x80000001u, kExt3DNow | kExtAmdMmx), 0x3},
        {"AMD MMX extensions without SSE", Cpu("AuthenticAMD", kEdxMMX, 0, 0x80000001u, kExt3DNowExt | kExtAmdMmx),
         0xD},
        {"extended leaf exactly 0x80000000", Cpu("AuthenticAMD", kEdxMMX, 0, 0x80000000u, ~0u), 0x1},
        {"vendor compared over all 12 bytes", Cpu("AuthenticAMX", kEdxMMX, 0, 0x80000001u, kExtAmdMmx), 0x1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpuFeatures_Decide(&c.cpu), c.flags) << c.what;
}

TEST(CpuProbe, DetectOnlyAddsBitsAndKeepsVendor)
{
    // Presetting 0x2 shows that Detect ORs its findings into the global instead of replacing it.
    // The saved value is put back at the end because later tests read the global.
    uint32_t saved = gCpuFeatureFlags;
    gCpuFeatureFlags = 0x2;
    uint32_t flags = CpuFeatures_Detect();
    EXPECT_EQ(flags & 0x2u, 0x2u);
    EXPECT_EQ(flags, gCpuFeatureFlags);
#if defined(__x86_64__)
    // Every x86-64 processor has the three levels the installers use.
    EXPECT_EQ(flags & 0x49u, 0x49u);
#endif
    CpuidResults cpu;
    CpuFeatures_ReadCpuid(&cpu);
    EXPECT_EQ(std::string(CpuFeatures_Vendor()), std::string(cpu.vendor, 12));
    gCpuFeatureFlags = saved;
}

TEST(KernelInstallers, LinesPrintedPerLevel)
{
    struct Case {
        uint32_t flags;
        const char* lines;
    };
    const Case cases[] = {
        {0, ""},
        {0x8 | 0x1 | 0x2 | 0x4, "MMX SSE "},
        {0x40, "SSE2 "},  // a missing lower level does not stop a higher one
        {0x7C9, "MMX SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 "},
    };
    // Flags 0 still print the header line. A level is printed only when its own bit is set: 0x40
    // alone prints SSE2 without MMX.
    for (const Case& c : cases) {
        VantoHooks h;
        testing::internal::CaptureStdout();
        Hooks_InitForcedLevels(&h, c.flags);
        std::string out = testing::internal::GetCapturedStdout();
        std::string want = "Initialising INTEL specific functions\n";
        // Every token in c.lines ends with a space, the last one included, so strchr never returns
        // null inside this loop. For "SSE2 " it yields a single "Initialising INTEL SSE2 specific
        // functions" line after the header.
        for (const char* p = c.lines; *p;) {
            const char* space = strchr(p, ' ');
            want += "Initialising INTEL " + std::string(p, space) + " specific functions\n";
            p = space + 1;
        }
        EXPECT_EQ(out, want) << "flags " << c.flags;
    }
}

TEST(KernelInstallers, NoLevelLeavesThePortableTable)
{
    VantoHooks h;
    testing::internal::CaptureStdout();
    // With no installer run, the kernel slots keep the portable kernels, the two writer slots stay
    // null (the writers have no portable version) and no slot carries a name.
    Hooks_InitForcedLevels(&h, 0x2 | 0x4);  // 3DNow! selects no installer
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(SameKernels(h, kcheck::PortableTable()));
    EXPECT_EQ(h.Set_4x2_UYVY_Pixels, nullptr);
    EXPECT_EQ(h.Set_4x2_YUYV_Pixels, nullptr);
    for (int n = 0; n < kHookSlotCount; n++)
        EXPECT_EQ(Hooks_SlotName(&h, n), nullptr) << n;
}

TEST(KernelInstallers, LevelsAboveSSE2ChangeNothingAndRefillsAreIdentical)
{
    VantoHooks a, b;
    testing::internal::CaptureStdout();
    // 0x49 and 0x7C9 must give the same kernels and names, so SSE3 and above install nothing. A
    // null name is compared as an empty string.
    Hooks_InitForcedLevels(&a, 0x49);
    Hooks_InitForcedLevels(&b, 0x7C9);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(SameKernels(a, b));
    for (int n = 0; n < kHookSlotCount; n++) {
        const char* na = Hooks_SlotName(&a, n);
        const char* nb = Hooks_SlotName(&b, n);
        EXPECT_EQ(std::string(na ? na : ""), std::string(nb ? nb : "")) << n;
    }
    // The probe's own fill (a start-up, again after a full shut-down) is the
    // table of the levels it found and this build may use.
    VantoHooks probed, forced;
    testing::internal::CaptureStdout();
    // Filling the same table twice must give the same result as forcing exactly the usable levels
    // that Detect reports.
    Hooks_InitGeneric(&probed);
    Hooks_InitGeneric(&probed);
    Hooks_InitForcedLevels(&forced, Hooks_UsableLevels(CpuFeatures_Detect()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(SameKernels(probed, forced));
}

// The kernel each checked slot names at each level (the check's list per
// level), composed the way the dispatcher runs the installers: the highest
// level that writes a slot wins.
TEST(KernelInstallers, SlotNamesPerForcedLevel)
{
    const auto& levels = kcheck::Levels();
    for (const kcheck::Check& check : kcheck::Registry()) {
        for (size_t i = 0; i < levels.size(); i++) {
            const char* want = nullptr;
            // Levels run from low to high, so a later level that names the slot overwrites an
            // earlier one. For flags 0x49 and names {"..._MMX", "..._MMXEXT", null}, want ends as
            // the MMXEXT name.
            const uint32_t bits[3] = {0x1, 0x8, 0x40};
            for (int l = 0; l < 3; l++)
                if ((levels[i].flags & bits[l]) && check.names[l])
                    want = check.names[l];
            const char* got = kcheck::LevelName(i, check.slot);
            EXPECT_EQ(std::string(got ? got : "(portable)"), std::string(want ? want : "(portable)"))
                << "slot " << check.slot << " at " << levels[i].label;
            // A slot that no level names must still hold the very portable pointer, not some
            // unnamed kernel.
            if (!want) {
                EXPECT_EQ(Hooks_Slot(&kcheck::LevelTable(i), check.slot), Hooks_Slot(&kcheck::PortableTable(), check.slot))
                    << "slot " << check.slot << " at " << levels[i].label;
            }
        }
    }
}

TEST(KernelInstallers, EveryInstalledSlotHasACheck)
{
    std::set<int> checked;
    for (const kcheck::Check& check : kcheck::Registry())
        checked.insert(check.slot);
    for (size_t i = 0; i < kcheck::Levels().size(); i++) {
        for (int n = 0; n < kHookSlotCount; n++) {
            const char* name = kcheck::LevelName(i, n);
            if (name) {
                // Any slot given a name by any level must have a registered check, so each newly
                // installed kernel needs a KELO_KERNEL_CHECK.
                EXPECT_TRUE(checked.count(n)) << name << " in slot " << n << " has no kernel check";
            } else if (IsKernelSlot(n)) {
                // An installer writes only slots it names.
                EXPECT_EQ(Hooks_Slot(&kcheck::LevelTable(i), n), Hooks_Slot(&kcheck::PortableTable(), n)) << n;
            }
        }
    }
}

// --- every registered check at every level that installs a distinct kernel ---

namespace {

struct Case {
    size_t check;
    size_t level;
    std::string name;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    std::set<std::string> seen;
    const auto& registry = kcheck::Registry();
    for (size_t c = 0; c < registry.size(); c++) {
        for (size_t l = 0; l < kcheck::Levels().size(); l++) {
            const char* name = kcheck::LevelName(l, registry[c].slot);
            if (!name)
                continue;
            // The id joins slot and kernel name, for example "s451_YUV420_to_YUYV_Packed_MMX".
            // Levels are walked from low to high, so a kernel that several levels install runs
            // once, against the lowest level's table. The id is also the gtest name.
            std::string id = "s" + std::to_string(registry[c].slot) + "_" + name;
            if (seen.insert(id).second)
                cases.push_back({c, l, id});
        }
    }
    return cases;
}

class SimdKernel : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(SimdKernel, MatchesItsReference)
{
    const Case& p = GetParam();
    const kcheck::Check& check = kcheck::Registry()[p.check];
    // XOR-ing in the slot gives each slot its own random stream. The trace prints the base seed,
    // which reproduces the whole run.
    uint64_t seed = kcheck::Seed() ^ uint64_t(check.slot);
    SCOPED_TRACE("kernel " + p.name + " at level " + kcheck::Levels()[p.level].label + ", KELO_CHECK_SEED=" +
                 std::to_string(kcheck::Seed()));
    kcheck::Rng rng(seed);
    const char* name = kcheck::LevelName(p.level, check.slot);
    // A tag word of 0xFFFF marks every x87 register empty. MMX code leaves them tagged until EMMS
    // runs. Asserting beforehand pins a failure on this kernel rather than an earlier one.
    ASSERT_EQ(kcheck::X87TagWord(), 0xFFFF);
    // The fields are ref, simd, rng, name and slot, in that order, as the checks read them through
    // c.ref, c.simd and c.rng.
    check.run({kcheck::PortableTable(), kcheck::LevelTable(p.level), rng, name, check.slot});
    EXPECT_EQ(kcheck::X87TagWord(), 0xFFFF) << name << " left the x87/MMX state set";
}

INSTANTIATE_TEST_SUITE_P(AllLevels, SimdKernel, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });
// Allows the suite to produce no cases without gtest reporting it as uninstantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdKernel);

// --- the members of the set that no installer puts into the table ---

TEST(KernelInstallers, NoLevelInstallsTheExtraKernels)
{
    std::set<std::string> extras;
    // Extra kernel names must be unique, since each name becomes a test name and is used in the
    // seed.
    for (const kcheck::ExtraCheck& x : kcheck::ExtraRegistry())
        EXPECT_TRUE(extras.insert(x.name).second) << x.name << " registered twice";
    for (size_t i = 0; i < kcheck::Levels().size(); i++) {
        const VantoHooks& table = kcheck::LevelTable(i);
        for (int n = 0; n < kHookSlotCount; n++) {
            const char* name = kcheck::LevelName(i, n);
            EXPECT_FALSE(name && extras.count(name)) << name << " installed in slot " << n;
            for (const kcheck::ExtraCheck& x : kcheck::ExtraRegistry())
                EXPECT_NE(Hooks_Slot(&table, n), reinterpret_cast<const void*>(x.kernel)) << x.name << " in slot " << n;
        }
    }
}

namespace {

class SimdExtraKernel : public testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(SimdExtraKernel, MatchesItsTwin)
{
    const kcheck::ExtraCheck& x = kcheck::ExtraRegistry()[GetParam()];
    // An extra may need instructions beyond the levels the table reaches, so it is skipped rather
    // than run on a processor without them.
    if (!kcheck::ProcessorHas(x.needs))
        GTEST_SKIP() << x.name << " uses instructions this processor lacks";
    SCOPED_TRACE(std::string("kernel ") + x.name + ", KELO_CHECK_SEED=" + std::to_string(kcheck::Seed()));
    kcheck::Rng rng(kcheck::Seed() ^ std::hash<std::string>()(x.name));
    // With a slot of 0 or above, the extra is put into a copy of the top table at that slot, so
    // the check reaches it through the table. A negative slot runs the check on the top table
    // unchanged.
    const VantoHooks table = x.slot >= 0 ? kcheck::WithKernel(kcheck::TopTable(), x.slot, x.kernel) : kcheck::TopTable();
    ASSERT_EQ(kcheck::X87TagWord(), 0xFFFF);
    x.run({kcheck::PortableTable(), table, rng, x.name, x.slot});
    EXPECT_EQ(kcheck::X87TagWord(), 0xFFFF) << x.name << " left the x87/MMX state set";
}

INSTANTIATE_TEST_SUITE_P(Extras, SimdExtraKernel, testing::Range(size_t(0), kcheck::ExtraRegistry().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kcheck::ExtraRegistry()[info.param].name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdExtraKernel);
