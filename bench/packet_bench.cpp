// Cost of the packet builder's checksums over a few frame sizes: the Ethernet CRC-32, the SCTP
// CRC-32C and the Internet checksum of a UDP datagram (header words in host order, payload summed as
// big-endian words, IPv4 pseudo-header). Pure computation: no simulated machine is involved. Where
// zlib is found, its crc32 over the same buffers is the reference (BM_ZlibCrc32, and the ratio of the
// two in BM_Crc32's counter vs_zlib, both timed in the same run). On x86-64 processors with SSE4.2 the
// CRC-32C has its reference too: a plain loop of the crc32 instruction over 8 bytes at a time, one
// stream (BM_Sse42Crc32cLoop, and the ratio in BM_Crc32c's counter vs_sse42_loop). 60 bytes is the
// check of a minimum frame, 64 a minimum frame with its check sequence.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#ifdef KESTRUP_BENCH_ZLIB
#include <zlib.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#define KESTRUP_BENCH_SSE42 1
#endif

#include "tevoapi.h"
#include "tevopacket.h"

namespace {

std::vector<u8> Data(u32 size) {
    std::vector<u8> data(size);
    for (u32 i = 0; i < size; i++) {
        data[i] = static_cast<u8>(i * 31 + 7);
    }
    return data;
}

void SetHost16(u8* p, u16 v) {
    std::memcpy(p, &v, 2);
}

// An Ethernet II / IPv4 / UDP frame of 'size' bytes with its header words in host order.
std::vector<u8> UdpFrame(u32 size) {
    std::vector<u8> frame = Data(size);
    SetHost16(frame.data() + 12, 0x0800);
    SetHost16(frame.data() + 14, 0x4500);
    SetHost16(frame.data() + 16, static_cast<u16>(size - 14));
    SetHost16(frame.data() + 22, 0xFF11); // TTL 255, UDP
    SetHost16(frame.data() + 38, static_cast<u16>(size - 34));
    return frame;
}

#ifdef KESTRUP_BENCH_ZLIB
u32 ZlibCrc32(const std::vector<u8>& data) {
    return static_cast<u32>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}
#endif

#ifdef KESTRUP_BENCH_SSE42
// The reference CRC-32C: the instruction over 8 bytes at a time, then byte by byte; a call like ours.
__attribute__((target("sse4.2"), noinline)) u32 Sse42Crc32c(const u8* p, std::size_t n) {
    u64 crc = 0xFFFFFFFFu;
    for (; n >= 8; n -= 8, p += 8) {
        u64 v;
        std::memcpy(&v, p, sizeof(v));
        crc = _mm_crc32_u64(crc, v);
    }
    auto r = static_cast<u32>(crc);
    for (; n > 0; n--, p++) {
        r = _mm_crc32_u8(r, *p);
    }
    return ~r;
}

bool HasSse42() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}
#endif

#if defined(KESTRUP_BENCH_ZLIB) || defined(KESTRUP_BENCH_SSE42)
// Seconds per call of fn over a fixed number of calls: the reference taken next to the measured run,
// so that the ratio does not depend on how loaded the machine was between two benchmarks.
template <typename Fn> double SecondsPerCall(Fn fn) {
    constexpr int kCalls = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; i++) {
        benchmark::DoNotOptimize(fn());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls;
}
#endif

void BM_Crc32(benchmark::State& state) {
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    auto ours = [&] { return _TevoCalculateCrc32(data.data(), static_cast<u32>(data.size())); };
#ifdef KESTRUP_BENCH_ZLIB
    if (ours() != ZlibCrc32(data)) {
        state.SkipWithError("the CRC-32 differs from zlib's");
        return;
    }
#endif
    for (auto _ : state) {
        benchmark::DoNotOptimize(ours());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
#ifdef KESTRUP_BENCH_ZLIB
    // Our speed as a multiple of zlib's, both timed now, alternating, best of five each.
    double oursBest = 1e9, zlibBest = 1e9;
    for (int round = 0; round < 5; round++) {
        oursBest = std::min(oursBest, SecondsPerCall(ours));
        zlibBest = std::min(zlibBest, SecondsPerCall([&] { return ZlibCrc32(data); }));
    }
    state.counters["vs_zlib"] = zlibBest / oursBest;
#endif
}

#ifdef KESTRUP_BENCH_ZLIB
void BM_ZlibCrc32(benchmark::State& state) {
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZlibCrc32(data));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
#endif

void BM_Crc32c(benchmark::State& state) {
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    auto ours = [&] { return _TevoCalculateSctpCrc32c(data.data(), static_cast<u16>(data.size())); };
#ifdef KESTRUP_BENCH_SSE42
    const bool reference = HasSse42();
    // The SCTP checksum is the CRC in network byte order.
    if (reference && ours() != __builtin_bswap32(Sse42Crc32c(data.data(), data.size()))) {
        state.SkipWithError("the CRC-32C differs from the instruction's");
        return;
    }
#endif
    for (auto _ : state) {
        benchmark::DoNotOptimize(ours());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
#ifdef KESTRUP_BENCH_SSE42
    if (reference) {
        // Our speed as a multiple of the one-stream loop's, both timed now, alternating, best of five each.
        double oursBest = 1e9, loopBest = 1e9;
        for (int round = 0; round < 5; round++) {
            oursBest = std::min(oursBest, SecondsPerCall(ours));
            loopBest =
                std::min(loopBest, SecondsPerCall([&] { return Sse42Crc32c(data.data(), data.size()); }));
        }
        state.counters["vs_sse42_loop"] = loopBest / oursBest;
    }
#endif
}

#ifdef KESTRUP_BENCH_SSE42
void BM_Sse42Crc32cLoop(benchmark::State& state) {
    if (!HasSse42()) {
        state.SkipWithError("the processor has no SSE4.2");
        return;
    }
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sse42Crc32c(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
#endif

void BM_UdpChecksum(benchmark::State& state) {
    std::vector<u8> frame = UdpFrame(static_cast<u32>(state.range(0)));
    auto node = std::make_unique<TEVO_ADAPTER_NODE>(); // no stack: no tag headers to look for
    u32 offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_TevoCalculateUdpChecksum(node.get(), frame.data(), &offset,
                                                           static_cast<u32>(frame.size()), FALSE));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_Crc32)->Arg(60)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
#ifdef KESTRUP_BENCH_ZLIB
BENCHMARK(BM_ZlibCrc32)->Arg(60)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
#endif
BENCHMARK(BM_Crc32c)->Arg(60)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
#ifdef KESTRUP_BENCH_SSE42
BENCHMARK(BM_Sse42Crc32cLoop)->Arg(60)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
#endif
BENCHMARK(BM_UdpChecksum)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
