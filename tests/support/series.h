// Deterministic test series, identical on every platform: built from integer
// bit patterns only, with no math library involved.
#ifndef HANN_TEST_SERIES_H
#define HANN_TEST_SERIES_H

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace hann_test {

inline float FloatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint32_t BitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// xorshift64*: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

private:
    std::uint64_t state_;
};

inline std::vector<std::string> SplitCsvLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    return cells;
}

enum class SeriesKind {
    kRandomWalk,     // price-like: positive, drifting, cents
    kWideMagnitude,  // any sign, exponents across the whole float range
    kSubnormal,      // subnormals and signed zeros
    kSpecial,        // ordinary values with NaN and both infinities sprinkled in
};

inline const char* NameOf(SeriesKind kind) {
    switch (kind) {
        case SeriesKind::kRandomWalk: return "random_walk";
        case SeriesKind::kWideMagnitude: return "wide_magnitude";
        case SeriesKind::kSubnormal: return "subnormal";
        case SeriesKind::kSpecial: return "special";
    }
    return "unknown";
}

inline std::vector<float> MakeSeries(SeriesKind kind, int size, std::uint64_t seed) {
    Random random(seed);
    std::vector<float> series(static_cast<size_t>(size > 0 ? size : 0));
    std::int64_t cents = 250000;
    for (float& value : series) {
        std::uint32_t sign = static_cast<std::uint32_t>(random.Next() & 1) << 31;
        switch (kind) {
            case SeriesKind::kRandomWalk:
                cents += static_cast<std::int64_t>(random.Below(2001)) - 1000;
                if (cents < 100) cents = 100;
                value = static_cast<float>(cents) / 100.0f;
                break;
            case SeriesKind::kWideMagnitude:
                value = FloatFromBits(sign | (1 + random.Below(254)) << 23 | random.Below(1u << 23));
                break;
            case SeriesKind::kSubnormal:
                value = FloatFromBits(sign | (random.Below(4) == 0 ? 0 : random.Below(1u << 23)));
                break;
            case SeriesKind::kSpecial: {
                std::uint32_t pick = random.Below(16);
                if (pick == 0) value = std::numeric_limits<float>::quiet_NaN();
                else if (pick == 1) value = std::numeric_limits<float>::infinity();
                else if (pick == 2) value = -std::numeric_limits<float>::infinity();
                else value = static_cast<float>(random.Below(2000000)) / 1000.0f - 1000.0f;
                break;
            }
        }
    }
    return series;
}

// A column of a plain CSV file (a header row, no quoted fields), by name.
inline std::vector<float> ReadCsvColumn(const std::string& path, const std::string& column) {
    std::ifstream file(path);
    std::string line;
    std::vector<float> values;
    if (!std::getline(file, line)) return values;
    std::vector<std::string> names = SplitCsvLine(line);
    size_t index = 0;
    while (index < names.size() && names[index] != column) ++index;
    while (std::getline(file, line)) {
        std::vector<std::string> cells = SplitCsvLine(line);
        if (index >= cells.size()) break;
        float value = 0.0f;
        std::from_chars(cells[index].data(), cells[index].data() + cells[index].size(), value);
        values.push_back(value);
    }
    return values;
}

}  // namespace hann_test

#endif  // HANN_TEST_SERIES_H
