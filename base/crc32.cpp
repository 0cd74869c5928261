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
// From 16 bytes on the same folding serves shorter runs: one accumulator, 16 bytes at a time, and a last
// piece of fewer than 16 bytes folded in by splitting the accumulator (the 60-byte check of a minimum
// frame is three folds and one sliced step instead of a sliced step and twelve one-byte steps).
//
// CRC-32C instruction (x86-64 processors with SSE4.2, chosen at run time). The instruction steps the
// CRC-32C register over 8 bytes with a latency of three cycles and a throughput of one, so a long run
// is cut into three streams of equal length stepped side by side, and their registers are joined: the
// register after a stream of n bytes is the one-stream register moved over n zero bytes, which is a
// multiplication by x^(8n) mod P (one carry-less product and one step of the instruction), added to
// the register of the stream started at zero. Short runs take one stream.
//
// Bit order, since both CRCs are reflected: a 16-byte load puts the first bit on the wire at bit 0 of
// the register, so register bit m stands for x^(127-m). The carry-less product of a 64-bit half (bit
// k for x^(63-k)) with a constant whose bit j stands for x^(64-j) then lands with bit m standing for
// x^(127-m) again. A constant for x^N is thus x*(x^(N-1) mod P): the 32-bit reflected remainder of
// x^(N-1), shifted into the upper half of the 64-bit operand.
#include "hwabase/crc32.h"

#include <algorithm>
#include <iterator>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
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
constexpr std::size_t kFoldMin = 16;

// Only these functions are compiled for the carry-less multiply and the byte shuffles; the rest of the
// program keeps the build's own target.
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)),
                         next);
}

// Byte shuffles that move an accumulator's bytes r places (0 < r < 16): loaded from kShiftDown + r, they
// give each byte k the source byte k + r (zero past the end); from kShiftUp + r, the source byte k + r - 16
// (zero before the start, where the control byte has its high bit set).
alignas(16) constexpr std::uint8_t kShiftDown[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr std::uint8_t kShiftUp[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};

__attribute__((target("pclmul,ssse3,sse4.1"))) std::uint32_t Folded(const Polynomial& s, std::uint32_t crc,
                                                                    const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(s.fold128[1]), static_cast<long long>(s.fold128[0]));
    // The CRC register stands for the message's first 32 bits added to what it held.
    __m128i x = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    if (length >= kFoldBlock) {
        __m128i x1 = load(p + 16);
        __m128i x2 = load(p + 32);
        __m128i x3 = load(p + 48);
        p += kFoldBlock;
        length -= kFoldBlock;
        const __m128i k512 =
            _mm_set_epi64x(static_cast<long long>(s.fold512[1]), static_cast<long long>(s.fold512[0]));
        while (length >= kFoldBlock) {
            x = Fold(x, k512, load(p));
            x1 = Fold(x1, k512, load(p + 16));
            x2 = Fold(x2, k512, load(p + 32));
            x3 = Fold(x3, k512, load(p + 48));
            p += kFoldBlock;
            length -= kFoldBlock;
        }
        x = Fold(Fold(Fold(x, k128, x1), k128, x2), k128, x3);
    } else {
        p += 16;
        length -= 16;
    }
    while (length >= 16) {
        x = Fold(x, k128, load(p));
        p += 16;
        length -= 16;
    }
    if (length > 0) {
        // The accumulator and the last r bytes are 16 + r bytes of message: its first r bytes, as a block
        // ending 16 bytes before the message does, move 128 bits on onto the last 16 bytes, which are
        // the accumulator's other bytes followed by the r message bytes (loaded from 16 - r bytes back).
        const __m128i up = load(kShiftUp + length);
        const __m128i first = _mm_shuffle_epi8(x, up);
        const __m128i rest = _mm_shuffle_epi8(x, load(kShiftDown + length));
        // Where `up` leaves a byte empty, the accumulator's byte stays; elsewhere the message's.
        const __m128i last = _mm_blendv_epi8(load(p + length - 16), rest, up);
        x = Fold(first, k128, last);
    }
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
    return Sliced(s, 0, bytes, sizeof(bytes));
}

bool HasCarrylessMultiply() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0 &&
               __builtin_cpu_supports("sse4.1") != 0;
    }();
    return has;
}

// ---- CRC-32C with the SSE4.2 instruction ----

constexpr std::size_t kStreamMax = 4096; // bytes of each of the three streams in one round
constexpr std::size_t kStreamsFrom = 96; // shorter runs take one stream

// Multipliers that move a CRC-32C register over 8m zero bytes (m = 1 ... 2 * kStreamMax / 8): the
// reflected x^(8*8m - 32) mod P, shifted up one bit, so that the carry-less product of a register with
// it is a 64-bit message whose one step of the instruction from zero is register * x^(64m) mod P.
struct ShiftTable {
    std::uint64_t k[2 * kStreamMax / 8 + 1];
};

constexpr ShiftTable MakeShiftTable() {
    ShiftTable table{};
    const auto& t = kCrc32cPolynomial.t[0];
    std::uint32_t r = PowerMod(0x82F63B78u, 32); // x^(64 - 32)
    for (std::size_t m = 1; m < std::size(table.k); m++) {
        table.k[m] = std::uint64_t(r) << 1;
        for (int b = 0; b < 8; b++)
            r = (r >> 8) ^ t[r & 0xFF]; // times x^8
    }
    return table;
}

constexpr ShiftTable kCrc32cShift = MakeShiftTable();

__attribute__((target("sse4.2,pclmul"))) inline std::uint32_t Shift(std::uint32_t crc, std::size_t bytes) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(crc)),
                             _mm_cvtsi64_si128(static_cast<long long>(kCrc32cShift.k[bytes / 8])), 0x00);
    return static_cast<std::uint32_t>(
        _mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(product))));
}

__attribute__((target("sse4.2"))) inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}

// One stream over fewer than kStreamsFrom bytes: the 8-byte steps counted from the end of the last
// whole step, entered at the step count (so a run costs a jump and its steps, no count kept per step),
// then the last 4, 2 and 1 bytes. It keeps to scratch registers, so a short run saves nothing.
static_assert(kStreamsFrom <= 96, "the steps below cover at most 11 * 8 bytes");
__attribute__((target("sse4.2"))) inline std::uint32_t Crc32cOneStream(std::uint64_t a, const std::uint8_t* p,
                                                                       std::size_t length) {
    const std::uint8_t* e = p + (length & ~std::size_t{7});
    switch (length >> 3) {
    case 11:
        a = _mm_crc32_u64(a, Load64(e - 88));
        [[fallthrough]];
    case 10:
        a = _mm_crc32_u64(a, Load64(e - 80));
        [[fallthrough]];
    case 9:
        a = _mm_crc32_u64(a, Load64(e - 72));
        [[fallthrough]];
    case 8:
        a = _mm_crc32_u64(a, Load64(e - 64));
        [[fallthrough]];
    case 7:
        a = _mm_crc32_u64(a, Load64(e - 56));
        [[fallthrough]];
    case 6:
        a = _mm_crc32_u64(a, Load64(e - 48));
        [[fallthrough]];
    case 5:
        a = _mm_crc32_u64(a, Load64(e - 40));
        [[fallthrough]];
    case 4:
        a = _mm_crc32_u64(a, Load64(e - 32));
        [[fallthrough]];
    case 3:
        a = _mm_crc32_u64(a, Load64(e - 24));
        [[fallthrough]];
    case 2:
        a = _mm_crc32_u64(a, Load64(e - 16));
        [[fallthrough]];
    case 1:
        a = _mm_crc32_u64(a, Load64(e - 8));
        [[fallthrough]];
    default:
        break;
    }
    auto r = static_cast<std::uint32_t>(a);
    if (length & 4) {
        std::uint32_t v;
        __builtin_memcpy(&v, e, sizeof(v));
        r = _mm_crc32_u32(r, v);
        e += 4;
    }
    if (length & 2) {
        std::uint16_t v;
        __builtin_memcpy(&v, e, sizeof(v));
        r = _mm_crc32_u16(r, v);
        e += 2;
    }
    if (length & 1)
        r = _mm_crc32_u8(r, *e);
    return r;
}

// Three streams over the long part, joined by carry-less shifts, then one stream over the rest.
__attribute__((target("sse4.2,pclmul"), noinline)) std::uint32_t
Crc32cStreams(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
    std::uint64_t a = crc;
    while (length >= kStreamsFrom) {
        const std::size_t n = std::min(length / 24 * 8, kStreamMax);
        std::uint64_t b = 0, c = 0;
        for (std::size_t i = 0; i < n; i += 8) {
            a = _mm_crc32_u64(a, Load64(p + i));
            b = _mm_crc32_u64(b, Load64(p + n + i));
            c = _mm_crc32_u64(c, Load64(p + 2 * n + i));
        }
        a = Shift(static_cast<std::uint32_t>(a), 2 * n) ^ Shift(static_cast<std::uint32_t>(b), n) ^ c;
        p += 3 * n;
        length -= 3 * n;
    }
    return Crc32cOneStream(a, p, length);
}

__attribute__((target("sse4.2,pclmul"))) std::uint32_t Crc32cInstruction(std::uint32_t crc, const void* data,
                                                                         std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (length >= kStreamsFrom)
        return Crc32cStreams(crc, p, length);
    return Crc32cOneStream(crc, p, length);
}

bool HasCrc32cInstruction() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0 && __builtin_cpu_supports("pclmul") != 0;
    }();
    return has;
}
#endif

std::uint32_t Update(const Polynomial& s, std::uint32_t crc, const void* data, std::size_t length) {
#ifdef HWABASE_CRC_FOLDING
    if (length >= kFoldMin && HasCarrylessMultiply()) {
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

namespace {

std::uint32_t Crc32cTables(std::uint32_t crc, const void* data, std::size_t length) {
    return Update(kCrc32cPolynomial, crc, data, length);
}

// The first call looks at the processor and leaves the chosen step in the pointer. The pointer starts
// at this constant, so a call during another file's static initialisation works too.
std::uint32_t Crc32cFirst(std::uint32_t crc, const void* data, std::size_t length) {
    detail::Crc32cStep step = &Crc32cTables;
#ifdef HWABASE_CRC_FOLDING
    if (HasCrc32cInstruction()) {
        step = &Crc32cInstruction;
    }
#endif
    detail::gCrc32cStep.store(step, std::memory_order_relaxed);
    return step(crc, data, length);
}

} // namespace

std::atomic<detail::Crc32cStep> detail::gCrc32cStep{&Crc32cFirst};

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
