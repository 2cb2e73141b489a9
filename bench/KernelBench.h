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
#pragma once

#include <benchmark/benchmark.h>

#include "core/VantoHooks.h"

namespace kbench {

typedef void (*BenchFn)(benchmark::State& state, const VantoHooks& hooks);
int Register(int slot, BenchFn run);

}  // namespace kbench

#define KELO_BENCH_CAT2(a, b) a##b
#define KELO_BENCH_CAT(a, b) KELO_BENCH_CAT2(a, b)
#define KELO_KERNEL_BENCH(slot, fn) static const int KELO_BENCH_CAT(kKernelBench_, __LINE__) = ::kbench::Register((slot), (fn))
