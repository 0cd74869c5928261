// The switch-host DMA engine on a machine of its own: TCP segmentation with the fabric tag taken off, the
// done bit and the head, and the receive enable bit that can refuse to drop.
#include <gtest/gtest.h>

#include <cstring>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "zandor/zandor.h"

namespace {

using kestrup_test::BoardMachine;
using kestrup_test::ModelFunction;

// Drives one PF through its registers, addressed by 32-bit word index in BAR 0, and checks the
// wire, the memory and the counters. The transmit test puts a frame and one descriptor into DMA
// memory, programs the ring and writes 0x8005 last, then reads back the head, the descriptor and
// the captured frames. Load has to run before the register helpers, which work through machine_.
const hwasim::Bdf kPfFunction{0, 3, 0, 0};

class ZandorDmaTest : public testing::Test {
  protected:
    // Each call replaces the machine, so registers start afresh for the next set of keys. A failed
    // ASSERT here leaves only Load, not the test that called it.
    void Load(const std::string& keys) {
        kestrup_test::Board board{"zandor-dma", "", {ModelFunction("zandor-pf", "0000:03:00.0", keys)}};
        machine_ = std::make_unique<BoardMachine>(board);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
    }
    hwasim::Machine& M() { return machine_->machine(); }
    u32 Read(u32 word) { return static_cast<u32>(M().physRead(machine_->barBase(0, 0) + 4ull * word, 4)); }
    void Write(u32 word, u32 value) { M().physWrite(machine_->barBase(0, 0) + 4ull * word, 4, value); }

    std::unique_ptr<BoardMachine> machine_;
};

std::uint16_t Be16(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

// The folded ones' complement sum: 0xFFFF over a block that carries its own correct checksum.
std::uint32_t Fold(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
    // An odd last byte counts as the high half of a word padded with zero.
    for (std::size_t i = 0; i < n; i += 2) {
        sum += std::uint32_t(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

TEST_F(ZandorDmaTest, SegmentationRepeatsTheHeadersAndTheFabricTagStaysInTheSwitch) {
    Load("");
    // A TCP/IPv4 frame of 54 header bytes and 2500 payload bytes behind an 8-byte fabric tag.
    std::vector<std::uint8_t> frame(54 + 2500);
    // The IPv4 total length 0x09EC is 2540, 40 header bytes plus the payload; the sequence number
    // is 1000 and the flags 0x19 are FIN, PSH and ACK. Both checksum fields are zero, so correct
    // sums on the wire must come from the model.
    const std::uint8_t head[54] = {2,    0, 0,    0,    0,    1,    2,    0,    0,    0,    0, 2, 0x08, 0x00,
                                   0x45, 0, 0x09, 0xEC, 0x12, 0x34, 0x40, 0,    64,   6,    0, 0, 10,   0,
                                   0,    1, 10,   0,    0,    2,    0x04, 0xD2, 0x16, 0x2E, 0, 0, 0x03, 0xE8,
                                   0,    0, 0,    0,    0x50, 0x19, 0x20, 0,    0,    0,    0, 0};
    std::memcpy(frame.data(), head, sizeof(head));
    for (std::size_t i = 54; i < frame.size(); i++) {
        // The pattern repeats every 256 bytes and the pieces are 1000 apart, so they begin with
        // 54, 30 and 6 and a swapped piece would show.
        frame[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> data(8, 0xEE);
    data.insert(data.end(), frame.begin(), frame.end());

    const std::uint64_t buffer = M().dma().allocate(data.size());
    const std::uint64_t ring = M().dma().allocate(32 * 16);
    M().physWriteBlock(buffer, data.data(), data.size());
    std::uint8_t d[16] = {};
    for (unsigned i = 0; i < 8; i++) {
        d[i] = static_cast<std::uint8_t>(buffer >> (8 * i));
    }
    d[8] = static_cast<std::uint8_t>(data.size());
    d[9] = static_cast<std::uint8_t>(data.size() >> 8);
    d[12] = 1000 & 0xFF; // segment size
    d[13] = 1000 >> 8;
    d[14] = 54;
    d[15] = 0x7C; // segmentation, checksums, fabric tag
    M().physWriteBlock(ring, d, 16);
    Write(0x20C3, 0x1);
    Write(0x8000, static_cast<u32>(ring));
    Write(0x8001, static_cast<u32>(ring >> 32));
    Write(0x8002, 32 * 16);
    Write(0x8006, 0x4000);
    // No time is advanced between this write and the checks, so the descriptor, ring address,
    // length and enable bit must already be in place.
    Write(0x8005, 1);

    EXPECT_EQ(Read(0x8004), 1u);
    EXPECT_EQ(M().physRead(ring + 15, 1), 0xFCu) << "the done bit";
    const auto& sent = M().wire().captured(kPfFunction);
    ASSERT_EQ(sent.size(), 3u);
    const std::size_t payloads[3] = {1000, 1000, 500};
    for (std::size_t s = 0; s < 3; s++) {
        SCOPED_TRACE(s);
        const std::vector<std::uint8_t> f(sent[s].bytes.begin(), sent[s].bytes.end() - 4);
        ASSERT_EQ(f.size(), 54 + payloads[s]);
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + 12, frame.begin())) << "no fabric tag on the wire";
        EXPECT_EQ(Be16(f, 16), 40 + payloads[s]);
        EXPECT_EQ(Be16(f, 18), 0x1234 + s);
        EXPECT_EQ(Be16(f, 38) << 16 | Be16(f, 40), 1000 + 1000 * s);
        EXPECT_EQ(f[47], s == 2 ? 0x19 : 0x10) << "FIN and PSH on the last piece only";
        EXPECT_TRUE(std::equal(f.begin() + 54, f.end(), frame.begin() + 54 + 1000 * std::ptrdiff_t(s)));
        EXPECT_EQ(Fold(&f[14], 20), 0xFFFFu);
        // The TCP sum is seeded with the pseudo-header: the two addresses at byte 26, protocol 6
        // and the TCP length, 1020 for a piece of 1054 bytes.
        const std::uint32_t pseudo = Fold(&f[26], 8, 6 + static_cast<std::uint32_t>(f.size() - 34));
        EXPECT_EQ(Fold(&f[34], f.size() - 34, pseudo), 0xFFFFu);
    }
    EXPECT_EQ(Read(0x8009), 3u);
    // The count is 2662 bytes: the repeated headers are included, the fabric tag and the four
    // trailing capture bytes are not.
    EXPECT_EQ(Read(0x800A), 3u * 54 + 2500);
}

TEST_F(ZandorDmaTest, EnableBitsThatRefuseToDrop) {
    for (const char* keys : {"", "rx_queues_stuck = true"}) {
        SCOPED_TRACE(keys);
        Load(keys);
        Write(0x4006 + 64 * 3, 0xFD);
        // 0xFC differs from 0xFD in bit 0 alone, so with the key set the old bit survives the
        // write that clears it.
        Write(0x4006 + 64 * 3, 0xFC);
        EXPECT_EQ(Read(0x4006 + 64 * 3), std::string(keys).empty() ? 0xFCu : 0xFDu);
    }
}

} // namespace
