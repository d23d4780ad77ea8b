// AVX2 for short windows: no skew, one weight broadcast per tap for a whole
// block of registers. Up to 10 taps, four neighbouring outputs per register
// in the unskewed shape of kernel_shape.h, whose loads are three of four off
// a 32-byte boundary; from 11 taps on x86-64, the lanes below, whose loads
// are all on one, at the cost of two transposes per four registers. The
// lanes are AVX2's own form: the shape's other instruction sets have no use
// for them.
#include "isa_avx2.h"
#include "register_shapes.h"
#include "kernel_shape.h"
#include "kernels.h"

#include <cstdint>

namespace hann {
namespace avx2 {
namespace {

static_assert(KernelNamed("avx2_short").function == AccumulateAvx2Short &&
                  KernelNamed("avx2_short").block_outputs == Isa::kRegisters * Isa::kLanes,
              "the kernel table must give this kernel's register block");

// Up to this many taps, converting a run's floats inside the loop costs less
// than widening them into the working area first and loading them back.
constexpr int kFloatsConvertedInPlaceUpToTaps = 2;
// From this many taps on, a run of one pass (TapRun::output set on its first
// run) is worked on in lanes: below it, the transposes cost more than the
// aligned loads save. On 32-bit x86, in blocks of 6 or of 4 registers, the
// lanes were slower at 14 taps and at 300 bars, and faster only by 2% from
// 20 taps and 5,000 bars (docs/speed.md), so it does not use them.
#if !HANN_X86_32_SHAPES
constexpr bool kUseLanes = true;
#else
constexpr bool kUseLanes = false;
#endif
constexpr int kLanesFromTaps = 11;
constexpr int kLanesRegisters = Isa::kRegisters;

// The lane layout: a chunk of outputs is cut into four lanes of Q
// consecutive outputs, and register lane l holds an output of lane l, so
// that output q + l Q of the chunk is lane l of sums register q. At tap t it
// needs sample q + l Q + taps - 1 - t of the chunk: lane l of vector
// q + taps - 1 - t of the chunk's widened samples, which the chunk's
// widening writes that way round. Every load of the loop is then one whole
// 32-byte vector, on a 32-byte boundary, where the unskewed block's loads
// are three of four off one (docs/speed.md, short windows).
struct Chunk {
    const double* widened;  // 32-byte aligned, four doubles per vector
    float* output;          // the chunk's first output
    int lane_outputs;       // Q, even
    int outputs;            // at most 4 Q
};

// Vector i of the chunk, lane l: sample i + l Q of the chunk, for i in
// [0, vectors), or zero from `real` samples on (which are not read).
HANN_ALWAYS_INLINE void WidenLanes(const float* samples, int real, int lane_outputs, int vectors, double* widened) {
    const int q = lane_outputs;
    int i = 0;
    // Eight vectors a step while every lane has eight samples: each 128-bit
    // half transposed on its own.
    for (; i + 8 <= vectors && i + 3 * q + 8 <= real; i += 8) {
        const __m256 a0 = _mm256_loadu_ps(samples + i), a1 = _mm256_loadu_ps(samples + i + q);
        const __m256 a2 = _mm256_loadu_ps(samples + i + 2 * q), a3 = _mm256_loadu_ps(samples + i + 3 * q);
        const __m256 low01 = _mm256_unpacklo_ps(a0, a1), high01 = _mm256_unpackhi_ps(a0, a1);
        const __m256 low23 = _mm256_unpacklo_ps(a2, a3), high23 = _mm256_unpackhi_ps(a2, a3);
        const __m256 v0 = _mm256_shuffle_ps(low01, low23, 0x44), v1 = _mm256_shuffle_ps(low01, low23, 0xEE);
        const __m256 v2 = _mm256_shuffle_ps(high01, high23, 0x44), v3 = _mm256_shuffle_ps(high01, high23, 0xEE);
        _mm256_store_pd(widened + 4 * i, _mm256_cvtps_pd(_mm256_castps256_ps128(v0)));
        _mm256_store_pd(widened + 4 * i + 4, _mm256_cvtps_pd(_mm256_castps256_ps128(v1)));
        _mm256_store_pd(widened + 4 * i + 8, _mm256_cvtps_pd(_mm256_castps256_ps128(v2)));
        _mm256_store_pd(widened + 4 * i + 12, _mm256_cvtps_pd(_mm256_castps256_ps128(v3)));
        _mm256_store_pd(widened + 4 * i + 16, _mm256_cvtps_pd(_mm256_extractf128_ps(v0, 1)));
        _mm256_store_pd(widened + 4 * i + 20, _mm256_cvtps_pd(_mm256_extractf128_ps(v1, 1)));
        _mm256_store_pd(widened + 4 * i + 24, _mm256_cvtps_pd(_mm256_extractf128_ps(v2, 1)));
        _mm256_store_pd(widened + 4 * i + 28, _mm256_cvtps_pd(_mm256_extractf128_ps(v3, 1)));
    }
    for (; i < vectors; i += 4) {
        __m128 a0, a1, a2, a3;
        if (i + 3 * q + 4 <= real) {
            a0 = _mm_loadu_ps(samples + i);
            a1 = _mm_loadu_ps(samples + i + q);
            a2 = _mm_loadu_ps(samples + i + 2 * q);
            a3 = _mm_loadu_ps(samples + i + 3 * q);
        } else {
            const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
            a0 = _mm_maskload_ps(samples + i, _mm_cmpgt_epi32(_mm_set1_epi32(real - i), lane));
            a1 = _mm_maskload_ps(samples + i + q, _mm_cmpgt_epi32(_mm_set1_epi32(real - i - q), lane));
            a2 = _mm_maskload_ps(samples + i + 2 * q, _mm_cmpgt_epi32(_mm_set1_epi32(real - i - 2 * q), lane));
            a3 = _mm_maskload_ps(samples + i + 3 * q, _mm_cmpgt_epi32(_mm_set1_epi32(real - i - 3 * q), lane));
        }
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _mm256_store_pd(widened + 4 * i, _mm256_cvtps_pd(a0));
        _mm256_store_pd(widened + 4 * i + 4, _mm256_cvtps_pd(a1));
        _mm256_store_pd(widened + 4 * i + 8, _mm256_cvtps_pd(a2));
        _mm256_store_pd(widened + 4 * i + 12, _mm256_cvtps_pd(a3));
    }
}

// Sums registers q0 .. q0 + kRegisters - 1 of the chunk, on the first and
// only run, finished four registers at a time: their quotients transposed
// back, so that each lane's four outputs are one store.
template <int kRegisters>
HANN_ALWAYS_INLINE void LanesBlock(const TapRun& run, const Chunk& chunk, int q0) {
    static_assert(kRegisters % 2 == 0, "registers are finished four or two at a time");
    Isa::Vector sum[kRegisters];
#pragma GCC unroll 16
    for (int r = 0; r < kRegisters; ++r) sum[r] = Isa::Zero();
    const double* samples = chunk.widened + 4 * (q0 + run.taps - 1);
    const double* weights = run.weights;
    const double* const weights_end = run.weights + run.taps;
#pragma GCC unroll 2
    for (; weights != weights_end; ++weights, samples -= 4) {
        const Isa::Vector weight = Isa::Broadcast(weights);
#pragma GCC unroll 16
        for (int r = 0; r < kRegisters; ++r) {
            sum[r] = Isa::Add(sum[r], Isa::Mul(_mm256_load_pd(samples + 4 * r), weight));
        }
    }
    const shape::Finish<Isa> finish(run);
    const bool whole = chunk.outputs == 4 * chunk.lane_outputs;
    // Lane l's outputs of registers g, g + 1, ...: `count` of them, at most
    // `width`, from chunk output `first` on.
    const auto lane_store = [&](int first, __m128 f, int width) __attribute__((always_inline)) {
        const int count = whole ? width : chunk.outputs - first;
        if (count >= width) {
            if (width == 4) {
                Isa::StoreFloats(chunk.output + first, f);
            } else {
                _mm_storel_pi(reinterpret_cast<__m64*>(chunk.output + first), f);
            }
        } else if (count > 0) {
            Isa::StoreFloats(chunk.output + first, f, count);
        }
    };
    int g = 0;
#pragma GCC unroll 4
    for (; g + 4 <= kRegisters; g += 4) {
        __m128 f0 = finish.Quotients(sum[g]), f1 = finish.Quotients(sum[g + 1]);
        __m128 f2 = finish.Quotients(sum[g + 2]), f3 = finish.Quotients(sum[g + 3]);
        _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
        const int first = q0 + g;
        lane_store(first, f0, 4);
        lane_store(first + chunk.lane_outputs, f1, 4);
        lane_store(first + 2 * chunk.lane_outputs, f2, 4);
        lane_store(first + 3 * chunk.lane_outputs, f3, 4);
    }
    if constexpr (kRegisters % 4 == 2) {
        const __m128 f0 = finish.Quotients(sum[g]), f1 = finish.Quotients(sum[g + 1]);
        const __m128 low = _mm_unpacklo_ps(f0, f1), high = _mm_unpackhi_ps(f0, f1);  // lanes 0, 1 and 2, 3
        const int first = q0 + g;
        lane_store(first, low, 2);
        lane_store(first + chunk.lane_outputs, _mm_movehl_ps(low, low), 2);
        lane_store(first + 2 * chunk.lane_outputs, high, 2);
        lane_store(first + 3 * chunk.lane_outputs, _mm_movehl_ps(high, high), 2);
    }
}

// Registers q0 .. chunk.lane_outputs - 1, fewer than a whole block (an even
// number), as one block of just as many.
template <int kRegisters = kLanesRegisters - 2>
HANN_ALWAYS_INLINE void PartialLanesBlock(const TapRun& run, const Chunk& chunk, int q0) {
    if constexpr (kRegisters > 2) {
        if (chunk.lane_outputs - q0 < kRegisters) return PartialLanesBlock<kRegisters - 2>(run, chunk, q0);
    }
    LanesBlock<kRegisters>(run, chunk, q0);
}

// The run in chunks of outputs from the highest down, each chunk's samples
// widened first: in place, an output replaces a sample that only higher
// outputs read, so every float is read before it is replaced. False where
// not even one whole block of lanes fits the working area.
HANN_ALWAYS_INLINE bool AccumulateLanes(const TapRun& run) {
    double* const area =
        reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(run.widened) + 31) & ~std::uintptr_t{31});
    const int room = run.widened_room - static_cast<int>(area - run.widened);
    // The widening writes vectors four at a time: Q + taps - 1 of them,
    // rounded up, must fit.
    const int vectors = room / 4 / 4 * 4;
    const int most_lane_outputs = (vectors - (run.taps - 1)) / kLanesRegisters * kLanesRegisters;
    if (most_lane_outputs < kLanesRegisters) return false;
    const int chunk_outputs = 4 * most_lane_outputs;
    for (int first = (run.outputs - 1) / chunk_outputs * chunk_outputs; first >= 0; first -= chunk_outputs) {
        Chunk chunk;
        chunk.widened = area;
        chunk.output = run.output + first;
        chunk.outputs = run.outputs - first < chunk_outputs ? run.outputs - first : chunk_outputs;
        chunk.lane_outputs = chunk.outputs == chunk_outputs ? most_lane_outputs : ((chunk.outputs + 3) / 4 + 1) / 2 * 2;
        WidenLanes(run.oldest + first, chunk.outputs + run.taps - 1, chunk.lane_outputs,
                   (chunk.lane_outputs + run.taps - 1 + 3) / 4 * 4, area);
        int q0 = 0;
        for (; q0 + kLanesRegisters <= chunk.lane_outputs; q0 += kLanesRegisters) LanesBlock<kLanesRegisters>(run, chunk, q0);
        if (q0 < chunk.lane_outputs) PartialLanesBlock(run, chunk, q0);
    }
    return true;
}

}  // namespace
}  // namespace avx2

void AccumulateAvx2Short(const TapRun& run) {
    using avx2::Isa;
    if constexpr (avx2::kUseLanes) {
        if (run.taps >= avx2::kLanesFromTaps && run.first_run && run.output && avx2::AccumulateLanes(run)) return;
    }
    shape::AccumulateUnskewedShort<Isa>(run, avx2::kFloatsConvertedInPlaceUpToTaps);
}

}  // namespace hann
