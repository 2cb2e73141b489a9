// Kernel benchmarks: every slot at the level the probe installs on this
// processor, beside its portable twin, so a kernel slower than the C it
// replaces shows. A family adds its slots in a file of its own:
//
//   void BenchSad16(benchmark::State& state, const VantoHooks& h) {
//       ... set up inputs; for (auto _ : state) benchmark::DoNotOptimize(h.BlockSAD16(...));
//   }
//   KELO_KERNEL_BENCH(470, BenchSad16);
//
// Each slot gives kernel/<slot>/portable and, when the probe installed a
// processor-specific kernel there, kernel/<slot>/<its name>.
//
// Kernels of the set that no installer puts into the table appear beside
// them: KELO_EXTRA_KERNEL_BENCH(slot, kernel, needs) runs the slot's benchmark
// on the probed table with the kernel written into the slot, as
// kernel/<slot>/<kernel>; a kernel without a twin slot registers a benchmark
// of its own under a group name with KELO_GROUP_BENCH. Either is left out
// on a processor without the feature bits (kCpu*) in needs.
#pragma once

#include <benchmark/benchmark.h>

#include "core/VantoHooks.h"

namespace kbench {

typedef void (*BenchFn)(benchmark::State& state, const VantoHooks& hooks);
int Register(int slot, BenchFn run);

typedef void (*AnyKernel)();
int RegisterExtra(int slot, AnyKernel kernel, const char* name, uint32_t needs);
// kernel/<group>/<name> on the probed table; "portable" runs on the portable one.
int RegisterGroup(const char* group, const char* name, BenchFn run, uint32_t needs);

}  // namespace kbench

#define KELO_BENCH_CAT2(a, b) a##b
#define KELO_BENCH_CAT(a, b) KELO_BENCH_CAT2(a, b)
#define KELO_KERNEL_BENCH(slot, fn) static const int KELO_BENCH_CAT(kKernelBench_, __LINE__) = ::kbench::Register((slot), (fn))
#define KELO_EXTRA_KERNEL_BENCH(slot, kernel, needs)                                                        \
    static const int KELO_BENCH_CAT(kExtraBench_, __LINE__) =                                                \
        ::kbench::RegisterExtra((slot), reinterpret_cast<::kbench::AnyKernel>(&kernel), #kernel, (needs))
#define KELO_GROUP_BENCH(group, name, fn, needs)                                                            \
    static const int KELO_BENCH_CAT(kGroupBench_, __LINE__) = ::kbench::RegisterGroup((group), (name), (fn), (needs))
