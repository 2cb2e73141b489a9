#include "KernelBench.h"

#include <string>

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

const VantoHooks& Probed()
{
    static const VantoHooks* table = [] {
        static VantoHooks h;
        Hooks_InitGeneric(&h);
        return &h;
    }();
    return *table;
}

}  // namespace

int Register(int slot, BenchFn run)
{
    std::string base = "kernel/" + std::to_string(slot) + "/";
    benchmark::RegisterBenchmark((base + "portable").c_str(),
                                 [run](benchmark::State& state) { run(state, Portable()); });
    if (const char* name = Hooks_SlotName(&Probed(), slot))
        benchmark::RegisterBenchmark((base + name).c_str(), [run](benchmark::State& state) { run(state, Probed()); });
    return slot;
}

}  // namespace kbench
