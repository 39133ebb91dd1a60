#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace orrery::utf8 {

namespace {

// The sequence at the start of `s`: its length and code point when it is well-formed (length 0
// when it is not); `subpart` is how many bytes to replace with one U+FFFD when it is not (the
// bytes that began a valid sequence, at least one). Each continuation byte must lie in the range
// its position allows, which rules out overlong forms, surrogates and values above U+10FFFF.
struct Sequence {
    std::size_t length = 0;
    std::size_t subpart = 1;
    char32_t codePoint = 0;
};

Sequence decode(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return {1, 1, b0};
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; cp = b0 & 0x1Fu; }
    else if (b0 == 0xE0) { length = 3; low = 0xA0; cp = b0 & 0x0Fu; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) { length = 3; cp = b0 & 0x0Fu; }
    else if (b0 == 0xED) { length = 3; high = 0x9F; cp = b0 & 0x0Fu; }
    else if (b0 >= 0xEE && b0 <= 0xEF) { length = 3; cp = b0 & 0x0Fu; }
    else if (b0 == 0xF0) { length = 4; low = 0x90; cp = b0 & 0x07u; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) { length = 4; cp = b0 & 0x07u; }
    else if (b0 == 0xF4) { length = 4; high = 0x8F; cp = b0 & 0x07u; }
    else return {};
    Sequence result;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return result;
        const std::uint8_t b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return result;
        cp = (cp << 6) | (b & 0x3Fu);
        result.subpart = i + 1;
    }
    return {length, length, cp};
}

bool refusedByDbus(char32_t cp) { return cp == 0 || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFEu) == 0xFFFEu; }

template <typename Refuse>
std::string repair(std::string_view text, Refuse refuse) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Sequence seq = decode(text);
        if (seq.length > 0 && !refuse(seq.codePoint)) {
            out.append(text.substr(0, seq.length));
            text.remove_prefix(seq.length);
        } else {
            out.append(kReplacement);
            text.remove_prefix(seq.length > 0 ? seq.length : seq.subpart);
        }
    }
    return out;
}

template <typename Refuse>
bool check(std::string_view text, Refuse refuse) {
    while (!text.empty()) {
        const Sequence seq = decode(text);
        if (seq.length == 0 || refuse(seq.codePoint)) return false;
        text.remove_prefix(seq.length);
    }
    return true;
}

}  // namespace

bool isValid(std::string_view text) {
    return check(text, [](char32_t) { return false; });
}

std::string repaired(std::string_view text) {
    return repair(text, [](char32_t) { return false; });
}

std::string forDbus(std::string_view text) { return repair(text, refusedByDbus); }

bool isValidForDbus(std::string_view text) {
    // Most text is ASCII without NUL: those bytes need no decoding. Eight at a time: a byte of 0
    // borrows into its top bit when one is taken from it, a byte past ASCII has it already.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    std::size_t ascii = 0;
    for (std::uint64_t word; text.size() - ascii >= 8; ascii += 8) {
        std::memcpy(&word, text.data() + ascii, 8);
        if (((word - kOnes) | word) & kTops) break;
    }
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) - 1u < 0x7Fu) ++ascii;
    return check(text.substr(ascii), refusedByDbus);
}

}  // namespace orrery::utf8
