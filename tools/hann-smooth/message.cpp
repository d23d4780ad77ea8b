#include "message.h"

#include <cstdint>

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendByteEscape(std::string* out, unsigned char byte) {
    switch (byte) {
        case '\n': *out += "\\n"; return;
        case '\r': *out += "\\r"; return;
        case '\t': *out += "\\t"; return;
        default:
            *out += "\\x";
            *out += kHex[byte >> 4];
            *out += kHex[byte & 15];
    }
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or
// 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* code_point) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t value, minimum;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

// Appends text escaped, piece by piece (a character or its escape), while the
// pieces fit in limit characters; returns how many bytes of text it took.
size_t AppendEscaped(std::string* out, std::string_view text, size_t limit) {
    size_t shown = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t code_point = 0;
        size_t length = DecodeUtf8(text, i, &code_point);
        std::string piece;
        if (length == 0) {
            AppendByteEscape(&piece, static_cast<unsigned char>(text[i]));
            length = 1;
        } else if (code_point < 0x20 || code_point == 0x7F) {
            AppendByteEscape(&piece, static_cast<unsigned char>(code_point));
        } else if ((code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
                   code_point == 0x2029) {
            // C1 controls (NEL among them) and the Unicode line breaks.
            piece = "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) piece += kHex[(code_point >> shift) & 15];
        } else {
            piece.assign(text, i, length);
        }
        size_t width = piece.size() == length && code_point >= 0x80 ? 1 : piece.size();
        if (shown + width > limit) break;
        *out += piece;
        shown += width;
        i += length;
    }
    return i;
}

}  // namespace

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(&out, text, static_cast<size_t>(-1));
    return out;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    size_t taken = AppendEscaped(&out, text, 40);
    out += '"';
    if (taken < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string FailureLine(std::string_view message) {
    return "hann-smooth: " + Escape(message) + "\n";
}
