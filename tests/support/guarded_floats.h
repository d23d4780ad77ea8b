// Float arrays whose neighbourhood is inaccessible memory, so that any read or
// write outside the allowed range faults at once.
#ifndef HANN_TEST_GUARDED_FLOATS_H
#define HANN_TEST_GUARDED_FLOATS_H

#include "cosine_of_degree.h"
#include "edge_cases.h"
#include "series.h"
#include "writes_anything.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hann_test {

// Elements [first, last) of data() are accessible; all other memory of the
// mapping is not. One edge lies exactly on a page boundary: touching element
// `last` faults (Edge::kLast) or touching element first - 1 does (Edge::kFirst).
// The other edge is only as tight as the page size allows.
class GuardedFloats {
public:
    enum class Edge { kFirst, kLast };

    GuardedFloats(size_t first, size_t last, Edge exact) {
        const size_t page = PageSize();
        const size_t bytes = (last - first) * sizeof(float);
        const size_t accessible_pages = (bytes + page - 1) / page + 1;
        const size_t below_pages = (first * sizeof(float) + page - 1) / page + 1;
        mapping_size_ = (below_pages + accessible_pages + 1) * page;
        mapping_ = Reserve(mapping_size_);
        std::uintptr_t open = reinterpret_cast<std::uintptr_t>(mapping_) + below_pages * page;
        std::uintptr_t data = exact == Edge::kFirst
                                  ? open - first * sizeof(float)
                                  : open + accessible_pages * page - last * sizeof(float);
        data_ = reinterpret_cast<float*>(data);
        std::uintptr_t begin = (data + first * sizeof(float)) / page * page;
        std::uintptr_t end = (data + last * sizeof(float) + page - 1) / page * page;
        if (end > begin) Open(reinterpret_cast<void*>(begin), end - begin);
    }
    ~GuardedFloats() { Release(mapping_, mapping_size_); }
    GuardedFloats(const GuardedFloats&) = delete;
    GuardedFloats& operator=(const GuardedFloats&) = delete;

    float* data() const { return data_; }

private:
#if defined(_WIN32)
    static size_t PageSize() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static void* Reserve(size_t size) {
        void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
        if (!memory) throw std::runtime_error("VirtualAlloc failed");
        return memory;
    }
    static void Open(void* address, size_t size) {
        DWORD old;
        if (!VirtualProtect(address, size, PAGE_READWRITE, &old)) throw std::runtime_error("VirtualProtect failed");
    }
    static void Release(void* address, size_t) { VirtualFree(address, 0, MEM_RELEASE); }
#else
    static size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    static void* Reserve(size_t size) {
        void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
        return memory;
    }
    static void Open(void* address, size_t size) {
        if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) throw std::runtime_error("mprotect failed");
    }
    static void Release(void* address, size_t size) { munmap(address, size); }
#endif

    void* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    float* data_ = nullptr;
};

// Calls smooth(input, length, size, output) on guarded arrays with each edge
// exact in turn: only inputs 0 to size - 3 are readable and only the outputs
// that the call writes are writeable. Their values must match the reference.
template <class Smooth>
void ExpectTouchesOnlyWhatItUses(int length, int size, Smooth smooth) {
    const std::vector<float> series = MakeSeries(SeriesKind::kRandomWalk, size, 3);
    std::vector<float> expected(series.size(), Untouched());
    ReferenceHann(series.data(), length, size, expected.data());
    const bool writes = hann::WritesAnything(length, size);
    const size_t read = writes && length >= 1 ? static_cast<size_t>(size - 2) : 0;
    const size_t first_written = writes ? static_cast<size_t>(std::max(length + 1, 0)) : 0;
    const size_t end_written = writes ? static_cast<size_t>(size) : 0;
    using Edge = GuardedFloats::Edge;
    for (Edge input_edge : {Edge::kFirst, Edge::kLast}) {
        for (Edge output_edge : {Edge::kFirst, Edge::kLast}) {
            GuardedFloats input(0, read, input_edge);
            GuardedFloats output(first_written, end_written, output_edge);
            std::copy(series.begin(), series.begin() + static_cast<long>(read), input.data());
            std::fill(output.data() + first_written, output.data() + end_written, Untouched());
            smooth(input.data(), length, size, output.data());
            for (size_t i = first_written; i < end_written; ++i) {
                ASSERT_TRUE(Matches(output.data()[i], expected[i]))
                    << "length " << length << " size " << size << " output[" << i << "]";
            }
        }
    }
}

}  // namespace hann_test

#endif  // HANN_TEST_GUARDED_FLOATS_H
