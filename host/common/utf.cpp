// UTF-8 / UTF-16 conversion and ASCII case folding for Windows-style names.
#include <cstdint>

#include "hoststate.h"

namespace hwahost::backend {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Expects a value up to 0x10FFFF that is no surrogate; the caller replaces lone surrogates first.
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // 0x1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}
} // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        std::size_t len;
        char32_t c;
        // Smallest value that needs this sequence length; anything below it is an overlong
        // encoding.
        char32_t min;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte or a lead byte from F8 up costs one replacement character
            // per byte.
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < s.size(); ++k) {
            const auto b = static_cast<std::uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                break;
            c = (c << 6) | (b & 0x3F);
        }
        // Rejects truncated, overlong, out-of-range and surrogate values. C0 80 decodes to 0,
        // below the minimum 0x80, so the pair becomes one replacement character.
        if (k != len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            // `k` is at least 1, so the loop always advances. In E2 82 41 it stops at 2, and the
            // 41 is then decoded as its own character.
            i += k; // skip the lead byte and the continuation bytes that belonged to it
            continue;
        }
        AppendUtf16(out, c);
        i += len;
    }
    return out;
}

// Unpaired surrogates become U+FFFD, so malformed input does not survive a round trip.
std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                // Steps over the low half, which would otherwise be seen as unpaired.
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Counts 16-bit units up to the terminator, so a surrogate pair counts as two; null counts as
// empty.
std::size_t Utf16Length(const char16_t* s) {
    if (s == nullptr)
        return 0;
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass through unchanged
// whatever the locale.
std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Equal lengths also keep `b[i]` in range below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds copies by the same rule as ToLowerAscii, without building new strings.
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace hwahost::backend
