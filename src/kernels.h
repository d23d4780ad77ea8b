// The inner loop of the average, in one variant per instruction set and
// layout, and the one table of them that the choice, the tests and the
// benchmarks read. Every variant gives exactly the bits of AccumulateScalar:
// each lane of a vector holds one output's sum, each product is rounded before
// it is added, and the products are added in increasing tap order. Only the
// order in which different outputs are worked on changes, never the order
// within one.
#ifndef HANN_KERNELS_H
#define HANN_KERNELS_H

#include "register_shapes.h"

#include <climits>
#include <cstdint>
#include <string_view>

namespace hann {

// Space kept readable, and zero, on each side of TapRun::weights, so that a
// vector of consecutive weights may start up to this many taps early or end
// this many taps late.
constexpr int kWeightPadding = 7;

// The divisor W of every output, and what lets most outputs be finished with
// a multiplication instead of a division, which costs several times more.
//
// Let u = 2^-53 and r = fl(1/W) = (1 + d0)/W with |d0| <= u, and let
//   up = fl(r (1 + 8u)),  down = fl(r (1 - 8u))      (8u = 2^-50).
// For a sum S > 0, with |d1|, |d2| <= u for the two further roundings,
//   fl(S up)   = (S/W)(1 + d0)(1 + 8u)(1 + d1)(1 + d2) >= (S/W)(1 - u)^3 (1 + 8u) > (S/W)(1 + 4u),
//   fl(S down) <= (S/W)(1 + u)^3 (1 - 8u) < (S/W)(1 - 4u),
// while fl(S/W) lies within (S/W)(1 +- u). So fl(S down) < fl(S/W) < fl(S up),
// with at least 3u to spare on each side; for S < 0 the two bounds swap, and
// for S = 0 all three are 0. Rounding a double to float is monotone, so when
// (float)fl(S up) == (float)fl(S down), that float is (float)fl(S/W), the
// result. Otherwise (a float rounding boundary lies between them, or S is
// NaN, which compares unequal) the kernel divides.
//
// The relative bounds hold because nothing here leaves the normal range of
// double: W lies in [1, 2^32]; a product of a float (a multiple of 2^-149) and
// a nonzero weight (at least 1 - cos(F) > 2^-13) is a multiple of 2^-214, so a
// nonzero sum is at least 2^-214 in magnitude; and no finite sum exceeds
// 2^32 * 2^128. Infinite sums give equal infinities, which are the quotient.
struct Divisor {
    double total = 1.0;
    double reciprocal_up = 1.0;
    double reciprocal_down = 1.0;
};

inline Divisor DivisorOf(double total) {
    const double reciprocal = 1.0 / total;
    return Divisor{total, reciprocal * (1.0 + 0x1p-50), reciprocal * (1.0 - 0x1p-50)};
}

// One run of consecutive taps over a block of consecutive outputs. Built
// field by field at the call site.
struct TapRun {
    // The run's samples, oldest first: tap t of output j is oldest[taps - 1 + j - t],
    // for j in [0, outputs) and t in [0, taps).
    const float* oldest = nullptr;
    // Room for the outputs + taps - 1 samples widened to double, and more:
    // with the outputs rounded up to a multiple of 8, so that a kernel's last
    // register may run on zeros in lanes that have no output. In place,
    // output j replaces the sample that outputs j + 2 and above read first;
    // so a kernel either widens every sample before it writes an output, or
    // works from its highest outputs down.
    double* widened = nullptr;
    // The doubles at `widened`, at least the room above: a kernel that lays
    // the samples out its own way may use all of them.
    int widened_room = 0;
    // weights[t] for t in [0, taps), with kWeightPadding zeros on both sides.
    const double* weights = nullptr;
    int taps = 0;
    int outputs = 0;
    // The running sums, one per output, with room for the outputs rounded
    // up to a multiple of 8. Read first unless `first_run`; written unless
    // `output` is set.
    double* sums = nullptr;
    bool first_run = true;
    // Set on the last run of taps: output[j] = (float)(sum_j / divisor.total).
    float* output = nullptr;
    Divisor divisor;
};

using Kernel = void (*)(const TapRun& run);

void AccumulateScalar(const TapRun& run);
// The scalar loop for outputs [first_output, run.outputs) only, on samples
// already widened: the vector kernels finish the outputs left over after
// their last full vector with it, where they have no partial block.
void AccumulateScalarFrom(const TapRun& run, int first_output);
#if defined(HANN_HAVE_X86_KERNELS)  // set by the build, which alone decides whether they exist
void AccumulateSse2(const TapRun& run);
void AccumulateAvx2(const TapRun& run);
void AccumulateAvx2Short(const TapRun& run);
void AccumulateAvx512(const TapRun& run);
void AccumulateAvx512Short(const TapRun& run);
#endif
#if defined(__wasm_simd128__)  // hann.wasm; the engine that accepts the module runs it
void AccumulateWasmSimd128(const TapRun& run);
#endif
#if defined(HANN_HAVE_NEON_KERNEL)  // set by the build for AArch64
void AccumulateNeon(const TapRun& run);
#endif
// The long-window path (long_window.cpp), plain C++, and compiled for AVX2
// and for AVX-512:
// not kernels of runs of taps but a whole call's way, which Smooth takes when
// given one of these functions, with the direct kernels for what it leaves
// to them. Called with a run of taps, as no caller does, each is the scalar
// loop.
void AccumulateLongWindow(const TapRun& run);
#if defined(HANN_HAVE_X86_KERNELS)
void AccumulateAvx2LongWindow(const TapRun& run);
void AccumulateAvx512LongWindow(const TapRun& run);
#endif
// The shortest windows they are chosen for: where each, timed against the
// direct kernel beside it (AVX-512, AVX2, or SSE2) on prices and on their
// returns, stops being slower on either (docs/speed.md, Long windows).
constexpr int kLongWindowFrom = 800;
constexpr int kAvx2LongWindowFrom = 1100;
constexpr int kAvx512LongWindowFrom = 1300;

enum class InstructionSet {
    kAny,   // plain C++
    kSse2,  // the baseline of every x86 target: never asked for
    kAvx2,    // as the system records it (cpu_features.h)
    kAvx512,  // AVX-512F (no other subset), as the system records it
    kNeon,  // the baseline of every AArch64 target: never asked for
};

// What the processor runs beyond each target's baseline, as a call sees it.
struct Processor {
    bool avx2 = false;
    bool avx512 = false;  // only with avx2
};

// The processor as a call of `work` multiply-adds sees it: where the system
// records nothing, a small call does not ask (cpu_features.h).
Processor ProcessorForCall(std::int64_t work);
// The processor as it is: what the tests and the benchmarks force kernels on.
Processor ThisProcessor();

// Whether `processor` runs kernels that need `needs`: the one answer, for the
// choice, the tests and the benchmarks alike.
constexpr bool Runs(const Processor& processor, InstructionSet needs) {
    switch (needs) {
        case InstructionSet::kAny: return true;
        case InstructionSet::kSse2: return true;
        case InstructionSet::kAvx2: return processor.avx2;
        case InstructionSet::kAvx512: return processor.avx512;
        case InstructionSet::kNeon: return true;
    }
    return false;
}

// The name that a kernel needing `needs` starts with, and that every function
// compiled for that instruction set bears (tests/release/check_binaries.sh
// finds them by it); empty for the instruction sets that every build of the
// target runs.
constexpr std::string_view NameOf(InstructionSet needs) {
    switch (needs) {
        case InstructionSet::kAny: return "";
        case InstructionSet::kSse2: return "";
        case InstructionSet::kAvx2: return "avx2";
        case InstructionSet::kAvx512: return "avx512";
        case InstructionSet::kNeon: return "";
    }
    return "";
}

// Any window length at all.
constexpr int kAnyLength = INT_MAX;

// Whether `kernel` is one of the long-window path's, which sum by runs of
// degrees rather than every tap.
inline bool IsLongWindow(Kernel kernel) {
#if defined(HANN_HAVE_X86_KERNELS)
    if (kernel == AccumulateAvx2LongWindow || kernel == AccumulateAvx512LongWindow) return true;
#endif
    return kernel == AccumulateLongWindow;
}

struct KernelInfo {
    const char* name;
    Kernel function;
    // Outputs that one block of its registers works on. Blocks of outputs
    // are whole multiples of it, so only a call's last block has outputs
    // left over for its slower remainder paths.
    int block_outputs;
    InstructionSet needs;
    // The longest window it is chosen for: where it stops being the faster.
    // Every kernel is correct for every length.
    int chosen_up_to_length;
    // And the shortest.
    int chosen_from_length = 1;
};

// A number of the kernel table that differs between x86-64 (sixteen vector
// registers, thirty-two with AVX-512) and 32-bit x86 (eight): both columns
// in one row.
constexpr int ByTarget(int x86_64, int x86_32) {
#if !HANN_X86_32_SHAPES
    (void)x86_32;
    return x86_64;
#else
    (void)x86_64;
    return x86_32;
#endif
}

// Every kernel, in order of preference: KernelFor takes the first that the
// processor runs and that is chosen for the call's length, from
// chosen_from_length to chosen_up_to_length.
inline constexpr KernelInfo kKernels[] = {
#if defined(HANN_HAVE_X86_KERNELS)
    {"avx512_long_window", AccumulateAvx512LongWindow, 1, InstructionSet::kAvx512, kAnyLength, kAvx512LongWindowFrom},
    {"avx2_long_window", AccumulateAvx2LongWindow, 1, InstructionSet::kAvx2, kAnyLength, kAvx2LongWindowFrom},
    {"avx512_short", AccumulateAvx512Short, 48, InstructionSet::kAvx512, ByTarget(13, 20)},
    {"avx512", AccumulateAvx512, 48, InstructionSet::kAvx512, kAnyLength},
    {"avx2_short", AccumulateAvx2Short, ByTarget(48, 24), InstructionSet::kAvx2, ByTarget(60, 20)},
    {"avx2", AccumulateAvx2, ByTarget(48, 24), InstructionSet::kAvx2, kAnyLength},
    {"long_window", AccumulateLongWindow, 1, InstructionSet::kAny, kAnyLength, kLongWindowFrom},
    {"sse2", AccumulateSse2, ByTarget(24, 12), InstructionSet::kSse2, kAnyLength},
#else  // the plain long-window path before any other target's kernels
    {"long_window", AccumulateLongWindow, 1, InstructionSet::kAny, kAnyLength, kLongWindowFrom},
#endif
#if defined(HANN_HAVE_NEON_KERNEL)
    {"neon", AccumulateNeon, 16, InstructionSet::kNeon, kAnyLength},
#endif
#if defined(__wasm_simd128__)
    {"wasm_simd128", AccumulateWasmSimd128, 12, InstructionSet::kAny, kAnyLength},
#endif
    {"scalar", AccumulateScalar, 1, InstructionSet::kAny, kAnyLength},
};

constexpr bool kKernelsAreNamedForTheirInstructionSets = [] {
    for (const KernelInfo& kernel : kKernels) {
        if (std::string_view(kernel.name).substr(0, NameOf(kernel.needs).size()) != NameOf(kernel.needs)) return false;
    }
    return true;
}();
static_assert(kKernelsAreNamedForTheirInstructionSets, "a kernel's name starts with its instruction set's");

// The table's entry of that name; the kernels check their own layout against it.
constexpr const KernelInfo& KernelNamed(std::string_view name) {
    for (const KernelInfo& kernel : kKernels) {
        if (name == kernel.name) return kernel;
    }
    return kKernels[sizeof kKernels / sizeof kKernels[0] - 1];
}

}  // namespace hann

#endif  // HANN_KERNELS_H
