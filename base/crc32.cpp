// Two ways to the same CRC:
//
// Sliced tables (every machine). Table k advances a byte's CRC over k further zero bytes, so sixteen
// input bytes cost sixteen independent table reads and a tree of exclusive ors instead of sixteen
// dependent one-byte steps. The input's words are assembled from bytes, least significant first, so
// the result is the same on any byte order (compilers fold that into one load on a little-endian
// machine).
//
// Folding (x86-64 processors with a carry-less multiply, chosen at run time). The message is a
// polynomial M(x), the first bit on the wire its highest coefficient, and its CRC is M(x)*x^32 mod P.
// Four 128-bit accumulators take the message 64 bytes at a time: an accumulator A = Ah*x^64 + Al
// moves T bits on by A*x^T = Ah*x^(T+64) + Al*x^T, where each power of x is replaced by a polynomial
// of degree at most 32 with the same remainder mod P; two 64x64-bit carry-less products do that, and
// the next 16 message bytes are added. The result has the message's remainder, so the sliced tables
// turn its 16 bytes (preceded by a zero CRC) into the CRC, and they take the last bytes too.
//
// Bit order, since both CRCs are reflected: a 16-byte load puts the first bit on the wire at bit 0 of
// the register, so register bit m stands for x^(127-m). The carry-less product of a 64-bit half (bit
// k for x^(63-k)) with a constant whose bit j stands for x^(64-j) then lands with bit m standing for
// x^(127-m) again. A constant for x^N is thus x*(x^(N-1) mod P): the 32-bit reflected remainder of
// x^(N-1), shifted into the upper half of the 64-bit operand.
#include "hwabase/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <wmmintrin.h>
#define HWABASE_CRC_FOLDING 1
#endif

namespace hwabase {

namespace {

constexpr int kSlices = 16;

struct Polynomial {
    std::uint32_t t[kSlices][256]; // the sliced tables; t[0] is the one-byte step
    std::uint64_t fold512[2];      // constants to move an accumulator 512 bits on (low, high half)
    std::uint64_t fold128[2];      // ... and 128 bits
};

// x^n mod P, reflected (bit i stands for x^(31-i)).
constexpr std::uint32_t PowerMod(std::uint32_t reflected, unsigned n) {
    std::uint32_t r = 0x80000000u; // x^0
    for (unsigned i = 0; i < n; i++) {
        r = (r & 1) != 0 ? (r >> 1) ^ reflected : r >> 1;
    }
    return r;
}

// The carry-less multiplier standing for x^n (see the bit order above).
constexpr std::uint64_t FoldConstant(std::uint32_t reflected, unsigned n) {
    return std::uint64_t(PowerMod(reflected, n - 1)) << 32;
}

constexpr Polynomial MakePolynomial(std::uint32_t reflected) {
    Polynomial s{};
    for (std::uint32_t i = 0; i < 256; i++) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ reflected : crc >> 1;
        }
        s.t[0][i] = crc;
    }
    for (int k = 1; k < kSlices; k++) {
        for (std::uint32_t i = 0; i < 256; i++) {
            const std::uint32_t prev = s.t[k - 1][i];
            s.t[k][i] = (prev >> 8) ^ s.t[0][prev & 0xFF];
        }
    }
    // The low half of an accumulator holds its higher-order coefficients (Ah), which move T + 64 bits.
    s.fold512[0] = FoldConstant(reflected, 512 + 64);
    s.fold512[1] = FoldConstant(reflected, 512);
    s.fold128[0] = FoldConstant(reflected, 128 + 64);
    s.fold128[1] = FoldConstant(reflected, 128);
    return s;
}

constexpr Polynomial kCrc32Polynomial = MakePolynomial(0xEDB88320u);
constexpr Polynomial kCrc32cPolynomial = MakePolynomial(0x82F63B78u);

inline std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint32_t Sliced(const Polynomial& s, std::uint32_t crc, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto& t = s.t;
    while (length >= kSlices) {
        const std::uint32_t a = crc ^ Load32(p);
        const std::uint32_t b = Load32(p + 4);
        const std::uint32_t c = Load32(p + 8);
        const std::uint32_t d = Load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += kSlices;
        length -= kSlices;
    }
    while (length-- > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    }
    return crc;
}

#ifdef HWABASE_CRC_FOLDING
constexpr std::size_t kFoldBlock = 64;

// Only these functions are compiled for the carry-less multiply; the rest of the program keeps the
// build's own target.
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)),
                         next);
}

__attribute__((target("pclmul"))) std::uint32_t Folded(const Polynomial& s, std::uint32_t crc,
                                                       const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // The CRC register stands for the message's first 32 bits added to what it held.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += kFoldBlock;
    length -= kFoldBlock;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(s.fold512[1]), static_cast<long long>(s.fold512[0]));
    while (length >= kFoldBlock) {
        x0 = Fold(x0, k512, load(p));
        x1 = Fold(x1, k512, load(p + 16));
        x2 = Fold(x2, k512, load(p + 32));
        x3 = Fold(x3, k512, load(p + 48));
        p += kFoldBlock;
        length -= kFoldBlock;
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(s.fold128[1]), static_cast<long long>(s.fold128[0]));
    __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
    while (length >= 16) {
        x = Fold(x, k128, load(p));
        p += 16;
        length -= 16;
    }
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return Sliced(s, Sliced(s, 0, rest, sizeof(rest)), p, length);
}

bool HasCarrylessMultiply() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return has;
}
#endif

std::uint32_t Update(const Polynomial& s, std::uint32_t crc, const void* data, std::size_t length) {
#ifdef HWABASE_CRC_FOLDING
    if (length >= kFoldBlock && HasCarrylessMultiply()) {
        return Folded(s, crc, data, length);
    }
#endif
    return Sliced(s, crc, data, length);
}

} // namespace

const std::uint32_t* const kCrc32Table = kCrc32Polynomial.t[0];
const std::uint32_t* const kCrc32cTable = kCrc32cPolynomial.t[0];

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    return Update(kCrc32Polynomial, crc, data, length);
}

std::uint32_t Crc32cUpdate(std::uint32_t crc, const void* data, std::size_t length) {
    return Update(kCrc32cPolynomial, crc, data, length);
}

std::uint32_t Crc32UpdatePortable(std::uint32_t crc, const void* data, std::size_t length) {
    return Sliced(kCrc32Polynomial, crc, data, length);
}

std::uint32_t Crc32cUpdatePortable(std::uint32_t crc, const void* data, std::size_t length) {
    return Sliced(kCrc32cPolynomial, crc, data, length);
}

bool CrcFoldingUsed() {
#ifdef HWABASE_CRC_FOLDING
    return HasCarrylessMultiply();
#else
    return false;
#endif
}

} // namespace hwabase
