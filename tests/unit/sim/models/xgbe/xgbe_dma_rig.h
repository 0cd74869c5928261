// A 10-gigabit function with its DMA rings in machine RAM, driven through BAR 0: a transmit queue and
// receive queue 0 set up, frames sent with one legacy descriptor each. DmaPort is one port of a board
// (function `function` of the board, its rings from `ram` on); DmaRig a board of one port.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace xgbetest {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;

constexpr std::uint64_t kRam = 0x40000000;
constexpr std::uint32_t kDescriptors = 8;

struct DmaPort {
    DmaPort(kestrup_test::BoardMachine& board, std::size_t function, Bdf port, std::uint64_t ram)
        : bdf(port), board_(&board), function_(function), ram_(ram) {
        m().configWrite(bdf, 0x04, 2, 0x0006); // memory space and bus mastering
    }
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*m().model(bdf)); }
    hwasim::Machine& m() { return board_->machine(); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(m().physRead(board_->barBase(function_, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        m().physWrite(board_->barBase(function_, 0) + offset, 4, value);
    }

    static std::uint32_t TxBlock(unsigned q) { return 0x6000 + 0x40 * q; }
    std::uint64_t txRing() const { return ram_; }
    std::uint64_t rxRing() const { return ram_ + 0x1000; }
    std::uint64_t txBuffer() const { return ram_ + 0x2000; }
    std::uint64_t rxBuffer(std::uint32_t i) const { return ram_ + 0x10000 + 0x1000 * std::uint64_t(i); }

    // Transmit queue `q` and receive queue 0 with 2 KB buffers, both units on.
    void setUp(unsigned q, std::uint32_t rxDescriptors = kDescriptors) {
        m().physFill(ram_, 0, 0x20000);
        wr(TxBlock(q) + 0x00, std::uint32_t(txRing()));
        wr(TxBlock(q) + 0x04, 0);
        wr(TxBlock(q) + 0x08, kDescriptors * 16);
        wr(TxBlock(q) + 0x38, std::uint32_t(ram_ + 0x1F00) | 1); // head write-back
        for (std::uint32_t i = 0; i < kDescriptors; ++i)
            m().physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
        wr(0x1000, std::uint32_t(rxRing()));
        wr(0x1008, kDescriptors * 16);
        wr(0x1018, rxDescriptors - 1);
        wr(0x1028, 1u << 25);
        wr(0x2100, 2);     // 2 KB buffers, legacy write-back
        wr(0x5080, 0x702); // every destination passes
        wr(0x3000, 1);     // receiver on
        wr(0x4A80, 1);     // transmitter on (t102 on)
        wr(TxBlock(q) + 0x28, 1u << 25);
    }
    // One legacy descriptor with end of packet and report status, then the tail.
    void send(unsigned q, const std::vector<std::uint8_t>& frame) {
        m().physWriteBlock(txBuffer(), frame.data(), frame.size());
        const std::uint32_t slot = rd(TxBlock(q) + 0x18);
        const std::uint64_t at = txRing() + 16 * slot;
        m().physWrite(at, 8, txBuffer());
        m().physWrite(at + 8, 4, 0x0B000000u | std::uint32_t(frame.size()));
        m().physWrite(at + 12, 4, 0);
        wr(TxBlock(q) + 0x18, (slot + 1) % kDescriptors);
    }
    // Receive queue q with two 2 KB buffers (its ring apart from queue 0's), legacy or advanced write-backs.
    static std::uint32_t RxBlock(unsigned q) { return q < 64 ? 0x1000 + 0x40 * q : 0xD000 + 0x40 * (q - 64); }
    static std::uint32_t Srrctl(unsigned q) { return q < 16 ? 0x2100 + 4 * q : RxBlock(q) + 0x14; }
    std::uint64_t queueRing(unsigned q) const { return ram_ + 0x100000 + 0x2000 * std::uint64_t(q); }
    void addRxQueue(unsigned q, bool advanced) {
        const std::uint64_t ring = queueRing(q);
        m().physFill(ring, 0, 0x2000);
        for (std::uint32_t i = 0; i < 2; ++i) {
            m().physWrite(ring + 16 * i, 8, ring + 0x800 * (i + 1));
            m().physWrite(ring + 16 * i + 8, 8, ring + 0x800 * (i + 1));
        }
        wr(RxBlock(q), std::uint32_t(ring));
        wr(RxBlock(q) + 0x04, std::uint32_t(ring >> 32));
        wr(RxBlock(q) + 0x08, 2 * 16);
        wr(RxBlock(q) + 0x18, 1);
        wr(Srrctl(q), 2 | (advanced ? 1u << 25 : 0));
        wr(RxBlock(q) + 0x28, 1u << 25);
    }
    // Word w of the first write-back on queue q (set up by addRxQueue), and the frames waiting there.
    std::uint32_t writeback(unsigned q, unsigned w) {
        return std::uint32_t(m().physRead(queueRing(q) + 4 * w, 4));
    }
    std::uint32_t received(unsigned q) { return rd(RxBlock(q) + 0x10); }

    static std::vector<std::uint8_t> Frame(std::size_t n) {
        std::vector<std::uint8_t> f(n);
        for (std::size_t i = 0; i < n; ++i)
            f[i] = std::uint8_t(i * 7 + 1);
        f[0] = 0x02; // unicast
        return f;
    }
    Bdf bdf;

  private:
    kestrup_test::BoardMachine* board_;
    std::size_t function_;
    std::uint64_t ram_;
};

struct RigBoard {
    explicit RigBoard(kestrup_test::Board b) : board(std::move(b)) {}
    kestrup_test::BoardMachine board;
};

struct DmaRig : RigBoard, DmaPort {
    explicit DmaRig(const std::string& chip, const std::string& keys = "")
        : RigBoard(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n" + keys)}}),
          DmaPort(board, 0, *Bdf::parse("0000:03:00.0"), kRam) {}
};

} // namespace xgbetest
