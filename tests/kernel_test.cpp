// Every kernel, forced, against the plain scalar loop and the literal
// reference: lengths on both sides of every register block, run and working
// area size, sizes that leave each kind of remainder, and all data kinds.
#include "smooth.h"
#include "cpu_features.h"
#include "support/cosine_of_degree.h"
#include "support/edge_cases.h"
#include "support/guarded_floats.h"
#include "support/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace hann_test {
namespace {

struct NamedKernel {
    const char* name;
    hann::Kernel kernel;
};

void PrintTo(const NamedKernel& kernel, std::ostream* out) { *out << kernel.name; }

std::vector<NamedKernel> Kernels() {
    std::vector<NamedKernel> kernels = {{"scalar", hann::AccumulateScalar}};
#if defined(HANN_HAVE_X86_KERNELS)
    kernels.push_back({"sse2", hann::AccumulateSse2});
    if (hann::ProcessorHasAvx2()) kernels.push_back({"avx2", hann::AccumulateAvx2});
#endif
    return kernels;
}

// Hann's own argument check, then the chosen kernel.
void SmoothWith(hann::Kernel kernel, const float* input, int length, int size, float* output) {
    if (size <= 0 || length >= size - 1) return;
    hann::Smooth(kernel, input, length, size, output);
}

long FirstMismatch(const std::vector<float>& actual, const std::vector<float>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!Matches(actual[i], expected[i])) return static_cast<long>(i);
    }
    return -1;
}

class KernelTest : public ::testing::TestWithParam<NamedKernel> {
protected:
    void Smooth(const float* input, int length, int size, float* output) {
        SmoothWith(GetParam().kernel, input, length, size, output);
    }
};

// Register blocks of 2 to 56 outputs, blocks of 168 and 504, runs of 128 taps.
std::vector<int> LengthsAroundEveryBoundary() {
    std::vector<int> lengths;
    for (int length = 1; length <= 60; ++length) lengths.push_back(length);
    for (int edge : {112, 128, 168, 256, 384, 504, 640, 1024, 2048}) {
        for (int around = edge - 1; around <= edge + 1; ++around) lengths.push_back(around);
    }
    lengths.push_back(2500);
    return lengths;
}

TEST_P(KernelTest, MatchesTheScalarLoopAndTheReference) {
    const SeriesKind kinds[] = {SeriesKind::kRandomWalk, SeriesKind::kWideMagnitude, SeriesKind::kSubnormal,
                                SeriesKind::kSpecial};
    for (int length : LengthsAroundEveryBoundary()) {
        for (int outputs : {1, 2, 3, 5, 55, 57, 167, 169, 503, 505, 1100}) {
            const int size = length + 1 + outputs;
            const SeriesKind kind = kinds[static_cast<size_t>(length + outputs) % 4];
            const std::vector<float> input = MakeSeries(kind, size, static_cast<std::uint64_t>(length) * 31 + outputs);
            std::vector<float> expected(input.size(), Untouched());
            std::vector<float> scalar(input.size(), Untouched());
            std::vector<float> actual(input.size(), Untouched());
            ReferenceHann(input.data(), length, size, expected.data());
            SmoothWith(hann::AccumulateScalar, input.data(), length, size, scalar.data());
            Smooth(input.data(), length, size, actual.data());
            const long against_scalar = FirstMismatch(actual, scalar);
            const long against_reference = FirstMismatch(actual, expected);
            ASSERT_EQ(against_scalar, -1) << NameOf(kind) << " length " << length << " size " << size;
            ASSERT_EQ(against_reference, -1) << NameOf(kind) << " length " << length << " size " << size;
        }
    }
}

TEST_P(KernelTest, EdgeCases) {
    for (const EdgeCase& c : EdgeCases()) {
        std::vector<float> output(c.input.size(), Untouched());
        Smooth(c.input.data(), c.length, c.size, output.data());
        EXPECT_EQ(FirstMismatch(output, c.expected), -1) << c.name;
    }
}

// The last two inputs, the warm-up outputs and everything outside the arrays
// are on inaccessible pages.
TEST_P(KernelTest, TouchesOnlyTheInputsItReadsAndTheOutputsItWrites) {
    struct Shape {
        int length, size;
    };
    const Shape shapes[] = {{1, 3},     {3, 9},     {5, 600},   {14, 1000}, {50, 1026},
                            {128, 131}, {129, 900}, {400, 403}, {700, 2000}};
    for (const Shape& shape : shapes) {
        ExpectTouchesOnlyWhatItUses(shape.length, shape.size, [this](const float* in, int length, int size, float* out) {
            Smooth(in, length, size, out);
        });
    }
}

TEST_P(KernelTest, InPlaceGivesTheSameValuesAsSeparateArrays) {
    for (int length : {1, 6, 14, 50, 129, 400}) {
        for (int size : {length + 2, length + 3, 1000, 2000}) {
            const std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, 5);
            std::vector<float> expected = input;
            ReferenceHann(input.data(), length, size, expected.data());
            std::vector<float> buffer = input;
            Smooth(buffer.data(), length, size, buffer.data());
            EXPECT_EQ(FirstMismatch(buffer, expected), -1) << "length " << length << " size " << size;
        }
    }
}

// Hosts run indicators on threads with small stacks: the working area is
// fixed, whatever the length.
#if defined(_WIN32)
template <class Body>
void RunOnSmallStack(Body body) {
    struct Call {
        static DWORD WINAPI Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Call::Run, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
template <class Body>
void RunOnSmallStack(Body body) {
    struct Call {
        static void* Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return nullptr;
        }
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);  // room for a sanitizer's red zones too
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, Call::Run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}
#endif

TEST_P(KernelTest, RunsOnASmallStackWhateverTheLength) {
    const int length = 100000, size = length + 600;
    const std::vector<float> input = MakeSeries(SeriesKind::kRandomWalk, size, 13);
    std::vector<float> expected(input.size(), Untouched());
    std::vector<float> actual(input.size(), Untouched());
    SmoothWith(hann::AccumulateScalar, input.data(), length, size, expected.data());
    RunOnSmallStack([&] { Smooth(input.data(), length, size, actual.data()); });
    EXPECT_EQ(FirstMismatch(actual, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(Forced, KernelTest, ::testing::ValuesIn(Kernels()),
                         [](const ::testing::TestParamInfo<NamedKernel>& kernel) {
                             return std::string(kernel.param.name);
                         });

TEST(KernelChoice, SmallCallsTakeTheBaselineAndLargeCallsTheWidest) {
#if defined(HANN_HAVE_X86_KERNELS)
    EXPECT_EQ(hann::KernelFor(14, 1000), hann::AccumulateSse2);
    EXPECT_EQ(hann::KernelFor(4, 10000), hann::AccumulateSse2);
    EXPECT_EQ(hann::KernelFor(50, 100000),
              hann::ProcessorHasAvx2() ? hann::AccumulateAvx2 : hann::AccumulateSse2);
    if (!hann::ProcessorHasAvx2()) std::printf("note: no AVX2 here; its kernel is not tested\n");
#else
    EXPECT_EQ(hann::KernelFor(50, 100000), hann::AccumulateScalar);
#endif
}

}  // namespace
}  // namespace hann_test
