// The primitives end to end: register, port, copy and DMA accesses through the simulated driver to
// a recorder endpoint, simulated crashes for stray addresses, delays on the virtual clock and the
// time-stamp helpers.
#include <chrono>
#include <cstring>
#include <vector>

#include "ioctl_fixture.h"

namespace {

using hwasim::Access;
using hwasim::Space;
using ioctltest::DriverTest;

Access Mem(u64 offset, u8 width, bool write, u64 value = 0) {
    Access a;
    a.space = Space::Memory;
    a.bar = 0;
    a.offset = offset;
    a.width = width;
    a.write = write;
    a.value = write ? value : 0;
    return a;
}

// What the recorder saw in its memory BAR, without the request sequence numbers.
std::vector<Access> MemoryAccesses(const hwasim::RecorderModel& recorder) {
    std::vector<Access> out = recorder.accesses(Space::Memory);
    for (Access& a : out) {
        a.requestSeq = 0;
        if (!a.write)
            a.value = 0;
    }
    return out;
}

TEST_F(DriverTest, RegisterAccessesReachTheModelAsOneTypedAccessEach) {
    u8* bar = MapBar0();
    recorder_->setRegister(0, 0x10, 0x89ABCDEF, 4);

    struct Row {
        const char* name;
        u64 offset;
        u8 width;
        bool write;
        u32 value; // written, or expected back
    } rows[] = {
        {"read 32", 0x10, 4, false, 0x89ABCDEF}, {"read 16", 0x12, 2, false, 0x89AB},
        {"read 8", 0x11, 1, false, 0xCD},        {"write 32", 0x100, 4, true, 0x12345678},
        {"write 16", 0x106, 2, true, 0xBEEF},    {"write 8", 0x10B, 1, true, 0x5A},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->clear();
        void* address = bar + row.offset;
        if (row.write) {
            u8 result = 0xFF;
            if (row.width == 4)
                result = HwaWriteMemory32(address, row.value);
            if (row.width == 2)
                result = HwaWriteMemory16(address, static_cast<u16>(row.value));
            if (row.width == 1)
                result = HwaWriteMemory8(address, static_cast<u8>(row.value));
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(recorder_->registerValue(0, row.offset, row.width), row.value);
        } else {
            u32 got = 0;
            if (row.width == 4)
                got = HwaReadMemory32(address);
            if (row.width == 2)
                got = HwaReadMemory16(address);
            if (row.width == 1)
                got = HwaReadMemory8(address);
            EXPECT_EQ(got, row.value);
        }
        EXPECT_EQ(MemoryAccesses(*recorder_),
                  (std::vector<Access>{Mem(row.offset, row.width, row.write, row.value)}));
    }
}

TEST_F(DriverTest, PortAccessesReachConfigurationMechanismAndIoBar) {
    // Mechanism #1: address of bus 3, device 0, function 0, dword 0, then the data port.
    EXPECT_EQ(HwaWritePort32(0xCF8, 0x80030000), 0u);
    EXPECT_EQ(HwaReadPort32(0xCFC), 0xFFF16E2Bu);
    EXPECT_EQ(HwaReadPort16(0xCFE), 0xFFF1u);

    const u64 io = Bar(2);
    recorder_->clear();
    EXPECT_EQ(HwaWritePort16(io + 4, 0xBEEF), 0u);
    EXPECT_EQ(HwaReadPort8(io + 5), 0xBEu);
    EXPECT_EQ(HwaWritePort8(io + 1, 0x7), 0u);
    EXPECT_EQ(HwaWritePort32(io + 8, 0xCAFEF00D), 0u);
    EXPECT_EQ(HwaReadPort32(io + 8), 0xCAFEF00Du);
    const std::vector<Access> seen = recorder_->accesses(Space::Io);
    ASSERT_EQ(seen.size(), 5u);
    const struct {
        u64 offset;
        u8 width;
        bool write;
    } expected[] = {{4, 2, true}, {5, 1, false}, {1, 1, true}, {8, 4, true}, {8, 4, false}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].bar, 2);
        EXPECT_EQ(seen[i].offset, expected[i].offset);
        EXPECT_EQ(seen[i].width, expected[i].width);
        EXPECT_EQ(seen[i].write, expected[i].write);
    }
    EXPECT_EQ(HwaReadPort32(0x1234), 0xFFFFFFFFu); // nothing decodes there
}

// Copies and fills that touch a BAR arrive as naturally aligned pieces of at most 8 bytes, in
// ascending order; an aligned span of 1, 2, 4 or 8 bytes is one access.
TEST_F(DriverTest, CopiesSpanningABarAreSplitIntoAlignedPieces) {
    u8* bar = MapBar0();
    u8 data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<u8>(0x10 + i);
    u8 back[32] = {};

    struct Piece {
        u64 offset;
        u8 width;
    };
    struct Row {
        const char* name;
        int kind; // 0 user to kernel, 1 kernel to user, 2 fill
        u64 offset;
        u64 length;
        std::vector<Piece> pieces;
    } rows[] = {
        {"13 bytes from offset 3", 0, 3, 13, {{3, 1}, {4, 4}, {8, 8}}},
        {"64-bit doorbell", 0, 0x20, 8, {{0x20, 8}}},
        {"unaligned 8 bytes", 0, 0x41, 8, {{0x41, 1}, {0x42, 2}, {0x44, 4}, {0x48, 1}}},
        {"read 6 bytes from 0x11", 1, 0x11, 6, {{0x11, 1}, {0x12, 2}, {0x14, 2}, {0x16, 1}}},
        {"read 20 aligned bytes", 1, 0x80, 20, {{0x80, 8}, {0x88, 8}, {0x90, 4}}},
        {"fill 16 bytes", 2, 0x200, 16, {{0x200, 8}, {0x208, 8}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->clear();
        u8* target = bar + row.offset;
        void* result = nullptr;
        void* expectedResult = row.kind == 1 ? static_cast<void*>(back) : static_cast<void*>(target);
        if (row.kind == 0)
            result = HwaUtoKMemcpy(target, data, row.length);
        if (row.kind == 1)
            result = HwaKtoUMemcpy(back, target, row.length);
        if (row.kind == 2)
            result = HwaKMemset(target, 0xA5, row.length);
        EXPECT_EQ(result, expectedResult);
        const std::vector<Access> seen = MemoryAccesses(*recorder_);
        ASSERT_EQ(seen.size(), row.pieces.size());
        u64 position = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].offset, row.pieces[i].offset);
            EXPECT_EQ(seen[i].width, row.pieces[i].width);
            EXPECT_EQ(seen[i].write, row.kind != 1);
            if (row.kind == 0) {
                u64 expected = 0;
                std::memcpy(&expected, data + position, row.pieces[i].width);
                EXPECT_EQ(seen[i].value, expected);
            }
            if (row.kind == 2) {
                EXPECT_EQ(seen[i].value, 0xA5A5A5A5A5A5A5A5ull & hwasim::widthMask(row.pieces[i].width));
            }
            position += row.pieces[i].width;
        }
    }
    // The register file holds what the first row wrote; a read copy brings it back.
    std::memset(back, 0, sizeof back);
    HwaKtoUMemcpy(back, bar + 3, 13);
    EXPECT_EQ(0, std::memcmp(back, data, 13));
}

TEST_F(DriverTest, AnAddressOutsideEveryMappingIsARecordedCrash) {
    hwahost::sim::RecordBugchecks(true);
    u8* bar = MapBar0(0x1000);
    u8 buffer[16] = {};
    struct Row {
        const char* name;
        std::function<void()> access;
    } rows[] = {
        {"read of an address never mapped",
         [&] { EXPECT_EQ(HwaReadMemory32(reinterpret_cast<void*>(0xFFFFF8ABCDEF0000ull)), 0u); }},
        {"write in the gap after a mapping", [&] { HwaWriteMemory32(bar + 0x1000, 1); }},
        {"copy running past the end", [&] { HwaKtoUMemcpy(buffer, bar + 0xFF8, 16); }},
        {"access after unmap",
         [&] {
             ASSERT_EQ(HwaUnmapAddress(bar, Bar(0), 0x1000), 0u);
             HwaReadMemory8(bar);
         }},
    };
    std::size_t crashes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->clear();
        row.access();
        EXPECT_EQ(hwahost::sim::Bugchecks().size(), ++crashes);
        EXPECT_TRUE(recorder_->accesses(Space::Memory).empty());
    }
}

// A null kernel address is what a failed mapping or DMA allocation leaves behind; a fill or copy
// naming it must not reach the driver, where it would crash the machine.
TEST_F(DriverTest, FillAndCopiesOfANullKernelAddressSendNothing) {
    hwahost::sim::RecordBugchecks(true);
    u8* bar = MapBar0(0x1000);
    hwahost::sim::ClearTrace();
    u8 user[8];
    std::memset(user, 0x5A, sizeof user);
    struct Row {
        const char* name;
        std::function<bool()> holds;
    } rows[] = {
        {"fill", [&] { return HwaKMemset(nullptr, 0, 16) == nullptr; }},
        {"kernel to user from null",
         [&] { return HwaKtoUMemcpy(user, nullptr, sizeof user) == nullptr && user[0] == 0x5A; }},
        {"kernel to kernel from null", [&] { return HwaKtoKMemcpy(bar, nullptr, 8) == nullptr; }},
        {"kernel to kernel into null", [&] { return HwaKtoKMemcpy(nullptr, bar, 8) == nullptr; }},
        {"user to kernel into null", [&] { return HwaUtoKMemcpy(nullptr, user, sizeof user) == nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.holds());
    }
    EXPECT_TRUE(hwahost::sim::Bugchecks().empty());
    EXPECT_TRUE(Trace().empty());
    // A real address still goes out.
    EXPECT_EQ(HwaKMemset(bar, 0, 4), bar);
    EXPECT_EQ(Trace().size(), 1u);
}

TEST_F(DriverTest, DmaMemoryIsReachedOnlyThroughTheDriver) {
    u64 phys = 0;
    u8* block = static_cast<u8*>(HwaAllocateMemoryNonPaged(8192, 4096, &phys, __FILE__));
    ASSERT_NE(block, nullptr);
    EXPECT_NE(phys, 0u);
    EXPECT_EQ(phys % 4096, 0u);
    EXPECT_EQ(HwaGetPhysicalMemoryAddress(block + 0x10), phys + 0x10);

    u8 bytes[64];
    HwaKtoUMemcpy(bytes, block, sizeof bytes);
    EXPECT_EQ(bytes[0], 0xCD); // contiguous memory is not promised zeroed
    EXPECT_EQ(bytes[63], 0xCD);

    u8 pattern[64];
    for (int i = 0; i < 64; ++i)
        pattern[i] = static_cast<u8>(i * 7);
    HwaUtoKMemcpy(block + 100, pattern, sizeof pattern);
    HwaKtoKMemcpy(block + 4096, block + 100, sizeof pattern);
    HwaKMemset(block + 4096 + 8, 0xEE, 4);
    HwaWriteMemory16(block + 4096 + 62, 0x1234);
    std::memset(bytes, 0, sizeof bytes);
    HwaKtoUMemcpy(bytes, block + 4096, sizeof bytes);
    u8 expected[64];
    std::memcpy(expected, pattern, sizeof expected);
    std::memset(expected + 8, 0xEE, 4);
    expected[62] = 0x34;
    expected[63] = 0x12;
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    EXPECT_EQ(HwaReadMemory32(block + 4096), 0x150E0700u);

    // What the library wrote is what a device would fetch from the physical address.
    u8 device[4] = {};
    Machine().physReadBlock(phys + 100, device, sizeof device);
    EXPECT_EQ(0, std::memcmp(device, pattern, sizeof device));

    HwaFreeMemoryNonPaged(block, __FILE__, __LINE__);
    EXPECT_EQ(Machine().dma().leakCount(), 0u);

    u64 none = 1;
    EXPECT_EQ(HwaAllocateMemoryNonPaged(0, 16, &none, __FILE__), nullptr);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(HwaAllocateMemoryNonPaged(HwaGetMaxContiguousMemorySize() * 2, 16, nullptr, __FILE__), nullptr);
    EXPECT_EQ(HwaGetMaxContiguousMemorySize(), 0x20000u);
}

// Delays are the driver's: they advance the virtual clock by exactly their length (plus the cost
// of the requests) and never wait in real time.
TEST_F(DriverTest, DelaysAdvanceTheVirtualClockOnly) {
    const u64 cost = Machine().clock().requestCostNs();
    struct Row {
        const char* name;
        std::function<void()> wait;
        u64 microseconds;
        std::size_t requests;
    } rows[] = {
        {"0 ms still sends one request", [] { HwaDelayMilliseconds(0); }, 0, 1},
        {"5 ms", [] { HwaDelayMilliseconds(5); }, 5000, 1},
        {"1 us", [] { HwaDelayMicroseconds(1); }, 1, 1},
        {"10 s", [] { HwaDelayMilliseconds(10000); }, 10000000, 1},
        {"longer than 32-bit microseconds", [] { HwaDelayMilliseconds(4294968); }, 4294968000ull, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hwahost::sim::ClearTrace();
        const u64 before = NowNs();
        const auto realStart = std::chrono::steady_clock::now();
        row.wait();
        const auto realTime = std::chrono::steady_clock::now() - realStart;
        EXPECT_EQ(NowNs() - before, row.microseconds * 1000 + row.requests * cost);
        EXPECT_EQ(Trace().size(), row.requests);
        EXPECT_LT(realTime, std::chrono::seconds(2));
    }
}

TEST_F(DriverTest, TimeStampsComeFromTheVirtualPerformanceCounter) {
    const u64 hz = Machine().clock().qpcFrequency();
    ASSERT_GT(hz, 0u);
    EXPECT_EQ(HwaGetTimeStampsPerMillisecond(), hz / 1000);
    const u64 first = HwaGetTimeStamp();
    HwaDelayMilliseconds(2);
    EXPECT_GE(HwaGetTimeStamp() - first, 2 * hz / 1000);

    // 50 us at the counter's rate, plus the small virtual costs of the request and the reads.
    hwahost::sim::ClearTrace();
    const u64 ticks = HwaMeasureDelayTicks();
    EXPECT_GE(ticks, 50 * hz / 1000000);
    EXPECT_LE(ticks, 50 * hz / 1000000 + 5);
    EXPECT_EQ(Trace().size(), 30u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaMeasureDelayTicks(), ticks); // cached: no further delays
    EXPECT_TRUE(Trace().empty());
}

TEST_F(DriverTest, WithoutAPerformanceCounterTheRateIsZero) {
    Start("[clock]\nqpc_hz = 0\n");
    EXPECT_EQ(HwaGetTimeStampsPerMillisecond(), 0u);
}

// A wait's clock: the counter's time where there is a counter, never less than the time slept through it,
// so that a wait on a machine without a counter ends too.
TEST_F(DriverTest, WaitClockCountsTheCounterOrTheSleeps) {
    for (const char* clock : {"", "[clock]\nqpc_hz = 0\n"}) {
        SCOPED_TRACE(clock);
        Start(clock);
        HWA_WAIT_CLOCK wait;
        HwaWaitClockStart(&wait);
        EXPECT_EQ(HwaWaitClockElapsedMs(&wait), 0u);
        HwaWaitClockSleep(&wait, 30);
        HwaWaitClockSleep(&wait, 20);
        EXPECT_EQ(HwaWaitClockElapsedMs(&wait), 50u);
        // Time that passes outside the wait's sleeps counts only where the counter sees it.
        HwaDelayMilliseconds(100);
        EXPECT_EQ(HwaWaitClockElapsedMs(&wait), *clock == '\0' ? 150u : 50u);
    }
}

} // namespace
