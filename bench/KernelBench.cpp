#include "KernelBench.h"

#include <cstring>
#include <map>
#include <string>

#include "Intel/Source/IntelHooks.h"

namespace kbench {

namespace {

const VantoHooks& Portable()
{
    static const VantoHooks* table = [] {
        static VantoHooks h;
        Hooks_InitForcedLevels(&h, 0);
        return &h;
    }();
    return *table;
}

// The library's own table as start-up fills it: kernels that reach others
// through the table (the packed output drivers' writers, the portable
// search's block compare) find them there.
const VantoHooks& Probed()
{
    static const VantoHooks* table = [] {
        Hooks_InitGeneric(&gHooks);
        return &gHooks;
    }();
    return *table;
}

std::map<int, BenchFn>& SlotBenches()
{
    static std::map<int, BenchFn> benches;
    return benches;
}

bool ProcessorHas(uint32_t needs)
{
    return (Hooks_UsableLevels(CpuFeatures_Detect()) & needs) == needs;
}

}  // namespace

int Register(int slot, BenchFn run)
{
    SlotBenches()[slot] = run;
    std::string base = "kernel/" + std::to_string(slot) + "/";
    benchmark::RegisterBenchmark((base + "portable").c_str(),
                                 [run](benchmark::State& state) { run(state, Portable()); });
    if (const char* name = Hooks_SlotName(&Probed(), slot))
        benchmark::RegisterBenchmark((base + name).c_str(), [run](benchmark::State& state) { run(state, Probed()); });
    return slot;
}

int RegisterExtra(int slot, AnyKernel kernel, const char* name, uint32_t needs)
{
    if (!ProcessorHas(needs))
        return slot;
    std::string label = "kernel/" + std::to_string(slot) + "/" + name;
    benchmark::RegisterBenchmark(label.c_str(), [slot, kernel](benchmark::State& state) {
        // The slot's benchmark registers from another file, in no set order;
        // by the time benchmarks run every one has.
        VantoHooks table = Probed();
        std::memcpy(reinterpret_cast<unsigned char*>(&table) + size_t(slot) * sizeof(void*), &kernel, sizeof kernel);
        const auto found = SlotBenches().find(slot);
        if (found == SlotBenches().end()) {
            state.SkipWithError("no benchmark for the slot");
            return;
        }
        found->second(state, table);
    });
    return slot;
}

int RegisterGroup(const char* group, const char* name, BenchFn run, uint32_t needs)
{
    if (!ProcessorHas(needs))
        return 0;
    const bool portable = std::strcmp(name, "portable") == 0;
    benchmark::RegisterBenchmark((std::string("kernel/") + group + "/" + name).c_str(),
                                 [run, portable](benchmark::State& state) { run(state, portable ? Portable() : Probed()); });
    return 0;
}

}  // namespace kbench
