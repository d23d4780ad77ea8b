// The loader of a 32-bit Windows DLL on 32-bit x86 Linux, without Windows
// or Wine, so that hann.dll itself, the file Windows hosts load, can be
// tested on a machine that runs no Windows (under qemu-i386 where it runs no
// 32-bit code either). hann.dll imports nothing, so loading it is what
// Windows does with the file alone: map the image, apply its base
// relocations, give it the shared user data page that it reads at
// 0x7FFE0000 (the Windows version and the processor's features), call its
// entry point and find Hann in its export table. An image that needs more
// (imports, thread-local storage) is refused.
//
// HANN_PE_MASK, such as "-AVX512F,-AVX2", clears features in that page, as
// glibc.cpu.hwcaps does in glibc's record, so that the DLL's own choice
// takes each narrower kernel in turn.
#include "hann_loader.h"

#include "platform.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if !defined(__i386__) || !defined(__linux__)
#error "the PE loader runs on 32-bit x86 Linux only"
#endif

namespace {

// winnt.h's values, for a PE32 image.
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr int kDirectoryExport = 0, kDirectoryImport = 1, kDirectoryRelocations = 5, kDirectoryTls = 9;
constexpr int kRelocationAbsolute = 0, kRelocationHighLow = 3;
constexpr std::uint32_t kSectionExecute = 0x20000000, kSectionRead = 0x40000000, kSectionWrite = 0x80000000;
constexpr unsigned long kDllProcessDetach = 0, kDllProcessAttach = 1;
constexpr std::uint32_t kPageSize = 4096;

using DllEntry = int(__attribute__((stdcall)) *)(void* module, unsigned long reason, void* reserved);

// KUSER_SHARED_DATA: what of it a DLL of this project reads.
constexpr std::uintptr_t kSharedUserData = 0x7FFE0000;
constexpr std::uint32_t kNtMajorVersion = 0x26C, kNtMinorVersion = 0x270, kProcessorFeatures = 0x274;

struct Feature {
    const char* name;
    int index;  // PF_ constant
};
// PF_XMMI_, PF_XMMI64_, PF_SSE3_INSTRUCTIONS_AVAILABLE, PF_XSAVE_ENABLED, PF_AVX_, PF_AVX2_,
// PF_AVX512F_INSTRUCTIONS_AVAILABLE
const Feature kFeatures[] = {{"SSE", 6},  {"SSE2", 10}, {"SSE3", 13},    {"XSAVE", 17},
                             {"AVX", 39}, {"AVX2", 40}, {"AVX512F", 41}};

int FeatureIndex(const std::string& name) {
    for (const Feature& feature : kFeatures) {
        if (name == feature.name) return feature.index;
    }
    return -1;
}

// What Windows records: the processor's features, AVX and AVX-512F only
// where the system saves their registers (XCR0).
void RecordProcessorFeatures(unsigned char* features) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;
    const bool sse = d >> 25 & 1, sse2 = d >> 26 & 1, sse3 = c & 1, osxsave = c >> 27 & 1, avx = c >> 28 & 1;
    unsigned xcr0 = 0;
    if (osxsave) {
        unsigned high;
        __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    }
    unsigned b7 = 0;
    if (!__get_cpuid_count(7, 0, &a, &b7, &c, &d)) b7 = 0;
    const bool saves_avx = (xcr0 & 0x06) == 0x06, saves_avx512 = (xcr0 & 0xE6) == 0xE6;
    features[FeatureIndex("SSE")] = sse;
    features[FeatureIndex("SSE2")] = sse2;
    features[FeatureIndex("SSE3")] = sse3;
    features[FeatureIndex("XSAVE")] = osxsave;
    features[FeatureIndex("AVX")] = avx && osxsave && saves_avx;
    features[FeatureIndex("AVX2")] = features[FeatureIndex("AVX")] && (b7 >> 5 & 1);
    features[FeatureIndex("AVX512F")] = features[FeatureIndex("AVX")] && (b7 >> 16 & 1) && saves_avx512;
}

// Clears the features that HANN_PE_MASK names; an error text for a setting it cannot read.
std::string ApplyMask(unsigned char* features) {
    const char* setting = std::getenv("HANN_PE_MASK");
    if (!setting) return "";
    std::string text = setting;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) continue;
        const int index = item[0] == '-' ? FeatureIndex(item.substr(1)) : -1;
        if (index < 0) {
            std::string names;
            for (const Feature& feature : kFeatures) names += std::string(names.empty() ? "" : ", ") + feature.name;
            return "HANN_PE_MASK: \"" + item + "\" is not -NAME with NAME one of " + names;
        }
        features[index] = 0;
    }
    return "";
}

// The page, once per process and read-only once written, as Windows gives
// it. qemu-user may take MAP_FIXED_NOREPLACE as a mere hint, so the address
// obtained is checked.
std::string MakeSharedUserData() {
    void* wanted = reinterpret_cast<void*>(kSharedUserData);
    void* page = mmap(wanted, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                      -1, 0);
    const std::string what = "cannot map the shared user data page at 0x7ffe0000: ";
    if (page == MAP_FAILED) return what + ErrorText(LastError());
    if (page != wanted) {
        munmap(page, kPageSize);
        return what + "the address is taken";
    }
    unsigned char* bytes = static_cast<unsigned char*>(page);
    const std::uint32_t major = 10, minor = 0;
    std::memcpy(bytes + kNtMajorVersion, &major, sizeof major);
    std::memcpy(bytes + kNtMinorVersion, &minor, sizeof minor);
    RecordProcessorFeatures(bytes + kProcessorFeatures);
    std::string mask_error = ApplyMask(bytes + kProcessorFeatures);
    if (!mask_error.empty()) {
        munmap(page, kPageSize);
        return mask_error;
    }
    if (mprotect(page, kPageSize, PROT_READ) != 0) return what + ErrorText(LastError());
    return "";
}

const std::string& SharedUserDataError() {
    static const std::string error = MakeSharedUserData();
    return error;
}

// Little-endian fields of a byte range, every read bounds-checked: a read
// outside it gives 0 and clears ok.
class Bytes {
public:
    Bytes(const unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}
    std::uint32_t U32(std::uint64_t offset) { return static_cast<std::uint32_t>(Read(offset, 4)); }
    std::uint16_t U16(std::uint64_t offset) { return static_cast<std::uint16_t>(Read(offset, 2)); }
    bool Contains(std::uint64_t offset, std::uint64_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    bool ok = true;

private:
    std::uint64_t Read(std::uint64_t offset, int count) {
        if (!Contains(offset, static_cast<std::uint64_t>(count))) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i) value = value << 8 | data_[offset + static_cast<std::uint64_t>(i)];
        return value;
    }
    const unsigned char* data_;
    std::uint64_t size_;
};

struct Image {
    unsigned char* base = nullptr;
    std::uint32_t size = 0;
    std::uint32_t entry = 0;  // RVA of DllMain, or 0
};

std::uint32_t RoundUpToPage(std::uint32_t value) { return (value + kPageSize - 1) / kPageSize * kPageSize; }

// Reads the whole file; an error text if it cannot.
std::string ReadFile(const std::string& path, std::vector<unsigned char>* contents) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return ErrorText(LastError());
    struct stat status;
    std::string error;
    if (fstat(descriptor, &status) != 0) {
        error = ErrorText(LastError());
    } else if (S_ISDIR(status.st_mode)) {
        error = "is a directory";
    } else {
        unsigned char buffer[65536];
        for (;;) {
            ssize_t count = read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) error = ErrorText(LastError());
            if (count <= 0) break;
            contents->insert(contents->end(), buffer, buffer + count);
        }
    }
    close(descriptor);
    return error;
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Maps the DLL in `file` and relocates it; returns an error text, or "" with *image set.
std::string MapImage(const std::vector<unsigned char>& file, Image* image, std::uint32_t* hann) {
    Bytes in(file.data(), file.size());
    const std::string not_pe = "not a 32-bit Windows DLL (";
    if (in.U16(0) != 0x5A4D) return not_pe + "no MZ header)";
    const std::uint32_t pe = in.U32(0x3C);
    if (in.U32(pe) != 0x00004550) return not_pe + "no PE header)";
    const std::uint32_t header = pe + 4;  // IMAGE_FILE_HEADER
    const std::uint16_t machine = in.U16(header);
    if (machine != kMachineI386) return not_pe + "machine " + Hex(machine) + ", not i386)";
    if (!(in.U16(header + 18) & kFileDll)) return not_pe + "an executable, not a DLL)";
    const std::uint16_t sections = in.U16(header + 2);
    const std::uint32_t optional = header + 20;
    const std::uint32_t sections_at = optional + in.U16(header + 16);
    if (in.U16(optional) != kMagicPe32) return not_pe + "not a PE32 optional header)";
    const std::uint32_t image_base = in.U32(optional + 28);
    const std::uint32_t section_alignment = in.U32(optional + 32);
    const std::uint32_t size = in.U32(optional + 56);
    const std::uint32_t headers_size = in.U32(optional + 60);
    const std::uint32_t directories = in.U32(optional + 92);
    if (!in.ok) return not_pe + "truncated headers)";
    if (section_alignment % kPageSize != 0) return "its sections are aligned to less than a page";
    if (size == 0 || size > (1u << 30) || headers_size > size || headers_size > file.size()) {
        return "its headers give an impossible size";
    }
    auto directory = [&](int index, std::uint32_t* rva, std::uint32_t* bytes) {
        *rva = index < static_cast<int>(directories) ? in.U32(optional + 96 + 8 * index) : 0;
        *bytes = index < static_cast<int>(directories) ? in.U32(optional + 100 + 8 * index) : 0;
    };

    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return "cannot map " + std::to_string(size) + " bytes: " + ErrorText(LastError());
    image->base = static_cast<unsigned char*>(mapping);
    image->size = size;
    unsigned char* base = image->base;
    std::memcpy(base, file.data(), headers_size);
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::uint32_t at = sections_at + 40 * i;
        const std::uint32_t virtual_size = in.U32(at + 8), address = in.U32(at + 12);
        const std::uint32_t raw_size = in.U32(at + 16), raw_at = in.U32(at + 20);
        const std::uint32_t copied = virtual_size ? std::min(virtual_size, raw_size) : raw_size;
        if (!in.ok || !in.Contains(raw_at, copied) || !Bytes(base, size).Contains(address, std::max(copied, virtual_size))) {
            return "its section " + std::to_string(i + 1) + " lies outside the file or the image";
        }
        std::memcpy(base + address, file.data() + raw_at, copied);
    }

    Bytes mapped(base, size);
    std::uint32_t rva, bytes;
    // Nothing to resolve: the import directory, if any, must hold only its terminating entry.
    directory(kDirectoryImport, &rva, &bytes);
    if (rva != 0 && bytes != 0) {
        const std::uint32_t name = mapped.U32(rva + 12), thunks = mapped.U32(rva + 16);
        if (!mapped.ok) return "its import directory lies outside the image";
        if (name != 0 || thunks != 0) {
            std::string dll = mapped.Contains(name, 1) ? std::string(reinterpret_cast<const char*>(base + name),
                                                                     strnlen(reinterpret_cast<const char*>(base + name),
                                                                             size - name))
                                                       : "another DLL";
            return "it imports from " + dll + ", and this loader resolves no imports";
        }
    }
    directory(kDirectoryTls, &rva, &bytes);
    if (rva != 0 && bytes != 0) return "it has thread-local storage (TLS callbacks), which this loader does not run";

    // Base relocations: every 32-bit address in the image moves with it.
    const std::uint32_t delta = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base)) - image_base;
    directory(kDirectoryRelocations, &rva, &bytes);
    if (delta != 0 && (rva == 0 || bytes == 0)) return "it has no base relocations, so it cannot be moved";
    if (!mapped.Contains(rva, bytes)) return "its relocation directory lies outside the image";
    for (std::uint32_t block = rva; delta != 0 && block + 8 <= rva + bytes;) {
        const std::uint32_t page = mapped.U32(block), block_size = mapped.U32(block + 4);
        if (block_size < 8 || block_size > rva + bytes - block) return "its relocation block at " + Hex(block) + " is malformed";
        for (std::uint32_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
            const std::uint16_t value = mapped.U16(entry);
            const int type = value >> 12;
            const std::uint32_t target = page + (value & 0xFFFu);
            if (type == kRelocationAbsolute) continue;
            if (type != kRelocationHighLow) return "it has a relocation of type " + std::to_string(type) + ", not HIGHLOW";
            const std::uint32_t moved = mapped.U32(target) + delta;
            if (!mapped.ok) return "its relocation at " + Hex(target) + " lies outside the image";
            std::memcpy(base + target, &moved, sizeof moved);
        }
        block += block_size;
    }

    // Hann by name in the export table.
    directory(kDirectoryExport, &rva, &bytes);
    const std::uint32_t functions = mapped.U32(rva + 20), names = mapped.U32(rva + 24);
    const std::uint32_t function_table = mapped.U32(rva + 28), name_table = mapped.U32(rva + 32);
    const std::uint32_t ordinal_table = mapped.U32(rva + 36);
    *hann = 0;
    for (std::uint32_t i = 0; rva != 0 && mapped.ok && i < names; ++i) {
        const std::uint32_t name = mapped.U32(name_table + 4 * i);
        if (!mapped.Contains(name, 5) || std::memcmp(base + name, "Hann", 5) != 0) continue;
        const std::uint16_t ordinal = mapped.U16(ordinal_table + 2 * i);
        if (ordinal >= functions) break;
        const std::uint32_t function = mapped.U32(function_table + 4 * ordinal);
        if (function >= rva && function < rva + bytes) return "its Hann is forwarded to another DLL";
        if (mapped.ok && function != 0 && function < size) *hann = function;
        break;
    }
    if (!mapped.ok) return "its export directory lies outside the image";

    // Each section as its header says; the headers read-only.
    if (mprotect(base, size, PROT_READ) != 0) return "cannot protect its pages: " + ErrorText(LastError());
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::uint32_t at = sections_at + 40 * i;
        const std::uint32_t address = in.U32(at + 12);
        const std::uint32_t extent = RoundUpToPage(std::max(in.U32(at + 8), in.U32(at + 16)));
        const std::uint32_t flags = in.U32(at + 36);
        const int protection = (flags & kSectionRead ? PROT_READ : 0) | (flags & kSectionWrite ? PROT_WRITE : 0) |
                               (flags & kSectionExecute ? PROT_EXEC : 0);
        if (extent > 0 && mprotect(base + address, std::min(extent, size - address), protection) != 0) {
            return "cannot protect its section " + std::to_string(i + 1) + ": " + ErrorText(LastError());
        }
    }
    image->entry = in.U32(optional + 16);
    if (image->entry >= size) return "its entry point lies outside the image";
    return "";
}

}  // namespace

const char* HannLibraryFileName() { return "hann.dll"; }

std::string HannDefaultLibrary() { return HannLibraryBesideExecutable(); }

HannLibrary::HannLibrary(const std::string& path) {
    std::vector<unsigned char> file;
    std::string reason = ReadFile(path, &file);
    if (reason.empty()) reason = SharedUserDataError();
    Image image;
    std::uint32_t hann = 0;
    if (reason.empty()) reason = MapImage(file, &image, &hann);
    if (reason.empty() && image.entry != 0) {
        DllEntry entry = reinterpret_cast<DllEntry>(image.base + image.entry);
        if (!entry(image.base, kDllProcessAttach, nullptr)) reason = "its initialisation failed";
    }
    if (!reason.empty()) {
        if (image.base) munmap(image.base, image.size);
        error_ = "cannot load " + path + ": " + reason;
        return;
    }
    handle_ = new Image(image);
    function_ = hann ? reinterpret_cast<HannFunction>(image.base + hann) : nullptr;
    if (!function_) error_ = path + " has no function Hann";
}

HannLibrary::~HannLibrary() {
    if (!handle_) return;
    Image* image = static_cast<Image*>(handle_);
    if (image->entry != 0) reinterpret_cast<DllEntry>(image->base + image->entry)(image->base, kDllProcessDetach, nullptr);
    munmap(image->base, image->size);
    delete image;
}
