// A bounded differential run of a fuzz target where libFuzzer is not at hand
// (the 64-bit ARM build under qemu): every seed of the corpus folders, then
// COUNT inputs drawn from them and from a fixed pseudo-random sequence, so
// that each run tries the same inputs. The target aborts on any difference.
//   differential_main COUNT [FOLDER...]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15u;

std::uint32_t Next() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Du) >> 32);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: differential_main COUNT [FOLDER...]\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int a = 2; a < argc; ++a) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
            std::ifstream file(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (long i = 0; i < count; ++i) {
        // Half from a seed with a few bytes changed, half wholly drawn.
        std::vector<std::uint8_t> input;
        if (!seeds.empty() && Next() % 2) {
            input = seeds[Next() % seeds.size()];
            for (int change = Next() % 4; change >= 0 && !input.empty(); --change) {
                input[Next() % input.size()] = static_cast<std::uint8_t>(Next());
            }
        } else {
            input.resize(7 + Next() % 120);
            for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(Next());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("differential: %zu seeds and %ld drawn inputs, no difference\n", seeds.size(), count);
    return 0;
}
