// Ports, physical memory routing, ECAM and BAR splitting, seen through the recorder.
#include <gtest/gtest.h>

#include <vector>

#include "sim_fixture.h"

using namespace hwasim;
using simtest::kBar0;
using simtest::kIoBase;
using simtest::kRec;

namespace {

// Drives a simulated machine through its ports, physical memory and configuration space, and
// checks both the values returned and the accesses that reach a recording device model. Tests
// about splitting reduce the recorded accesses to offset and width pairs and compare them in
// order. Most tests build a machine of their own with the recorder already in place, while two
// start from an empty one and add functions themselves. Configuration writes in the middle of a
// test switch decoding or move a BAR, so the checks after them depend on that order.
struct Piece {
    std::uint64_t offset;
    unsigned width;
    friend bool operator==(const Piece&, const Piece&) = default;
};
// Lets a failed comparison print a piece readably, for example 4/8 for eight bytes at offset 4.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << p.offset << "/" << p.width;
}

// Keeps order, offset and width and drops values and direction, so that one expected list serves
// reads and writes alike.
std::vector<Piece> pieces(const std::vector<Access>& accesses) {
    std::vector<Piece> out;
    for (const auto& a : accesses)
        out.push_back(Piece{a.offset, a.width});
    return out;
}

TEST(Ports, Cf8AddressesTheByteLanesOfCfc) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    const std::uint32_t addr = 0x80000000u | (3u << 16) | 0x00; // bus 3, dev 0, fn 0, dword 0
    m.portWrite(0xCF8, 4, addr);
    EXPECT_EQ(m.portRead(0xCF8, 4), addr);
    EXPECT_EQ(m.portRead(0xCFC, 4), 0xFFF16E2Bu);
    // 0xCFC to 0xCFF are the four bytes of the selected dword, lowest first. Of 0xFFF16E2B, port
    // 0xCFE gives the upper half 0xFFF1, and 0xCFD gives byte 1, 0x6E.
    EXPECT_EQ(m.portRead(0xCFE, 2), 0xFFF1u);
    EXPECT_EQ(m.portRead(0xCFD, 1), 0x6Eu);
    EXPECT_EQ(m.portRead(0xCFD, 2), 0xF16Eu) << "an unaligned lane pair still reads the right bytes";

    // Interrupt line (0x3C) through lane 0 of dword 0x3C; the pin in lane 1 is read-only.
    m.portWrite(0xCF8, 4, 0x80000000u | (3u << 16) | 0x3C);
    m.portWrite(0xCFC, 1, 0x0B);
    m.portWrite(0xCFD, 1, 0x04);
    // The low byte is the 0x0B just written; the high byte is still 0x01, since the write of 0x04
    // to the pin was ignored.
    EXPECT_EQ(m.portRead(0xCFC, 2), 0x010Bu);

    // Bit 31 clear: all ones, writes dropped.
    m.portWrite(0xCF8, 4, (3u << 16) | 0x3C);
    EXPECT_EQ(m.portRead(0xCFC, 4), 0xFFFFFFFFu);
    m.portWrite(0xCFC, 1, 0x22);
    // Reads past the port pair, straight from configuration space, to show that 0x22 was dropped
    // and 0x0B is still there.
    EXPECT_EQ(m.configRead(kRec, 0x3C, 1), 0x0Bu);

    // Only dword writes latch the address.
    m.portWrite(0xCF8, 4, 0x80000000u | (3u << 16));
    // Had this word write been latched, the next read would come from dword 4 instead of the ID at
    // dword 0.
    m.portWrite(0xCF8, 2, 0x0004);
    EXPECT_EQ(m.portRead(0xCFC, 2), 0x6E2Bu);

    // An absent function reads all ones.
    m.portWrite(0xCF8, 4, 0x80000000u | (4u << 16));
    EXPECT_EQ(m.portRead(0xCFC, 4), 0xFFFFFFFFu);
}

TEST(Ports, IoBarReachesTheModelAndOtherPortsReadAllOnes) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    rm.rec->setRegister(2, 0x4, 0xA5A5, 2);
    EXPECT_EQ(m.portRead(kIoBase + 4, 2), 0xA5A5u);
    m.portWrite(kIoBase + 8, 4, 0x12345678);
    EXPECT_EQ(m.portRead(0x80, 1), 0xFFu);
    EXPECT_EQ(m.portRead(kIoBase + 0x20, 4), 0xFFFFFFFFu) << "just past the BAR";
    auto io = rm.rec->accesses(Space::Io);
    // Exactly two accesses were recorded, so the reads of port 0x80 and of the port just past the
    // BAR never reached the model.
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0], (Access{Space::Io, 2, 4, 2, false, 0, 0}));
    EXPECT_EQ(io[1], (Access{Space::Io, 2, 8, 4, true, 0x12345678, 0}));

    // I/O decode off in the command register: the BAR no longer answers.
    m.configWrite(kRec, 0x04, 2, 0x0006);
    EXPECT_EQ(m.portRead(kIoBase + 4, 2), 0xFFFFu);
}

// Each piece is the largest of 8, 4, 2 or 1 bytes that is aligned at the current offset and fits
// what is left. For offset 3 and length 13 that is 1 byte at 3, 4 at 4 and 8 at 8. For offset 7
// and length 3, offset 8 would allow 8 bytes, but only 2 remain.
TEST(PhysicalMemory, BarSpansAreCutIntoNaturallyAlignedPiecesInAscendingOrder) {
    struct Case {
        std::uint64_t offset;
        std::size_t len;
        std::vector<Piece> expect;
    } cases[] = {
        {3, 13, {{3, 1}, {4, 4}, {8, 8}}},
        {0, 8, {{0, 8}}}, // one 8-byte access, not two dwords
        {4, 4, {{4, 4}}},
        {6, 2, {{6, 2}}},
        {2, 6, {{2, 2}, {4, 4}}},
        {0, 16, {{0, 8}, {8, 8}}},
        {7, 3, {{7, 1}, {8, 2}}},
        {4, 12, {{4, 4}, {8, 8}}},
        {1, 7, {{1, 1}, {2, 2}, {4, 4}}},
    };
    for (const auto& k : cases) {
        simtest::RecorderMachine rm;
        std::vector<std::uint8_t> buf(k.len, 0x5A);
        rm.m().physWriteBlock(kBar0 + k.offset, buf.data(), buf.size());
        EXPECT_EQ(pieces(rm.rec->accesses(Space::Memory)), k.expect)
            << "write at " << k.offset << " len " << k.len;
        // Removes the write's accesses, so the list compared next holds the read alone.
        rm.rec->clear();
        rm.m().physReadBlock(kBar0 + k.offset, buf.data(), buf.size());
        EXPECT_EQ(pieces(rm.rec->accesses(Space::Memory)), k.expect)
            << "read at " << k.offset << " len " << k.len;
    }
}

TEST(PhysicalMemory, BarAccessesCarryValuesAndRequestSequence) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    m.setRequestSeq(42);
    m.physWrite(kBar0 + 0x10, 8, 0x1122334455667788ull);
    // The bytes are stored lowest first, so the dword at 0x14 is the upper half of the value
    // written at 0x10.
    EXPECT_EQ(m.physRead(kBar0 + 0x14, 4), 0x11223344u);
    const std::uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    m.physWriteBlock(kBar0 + 0x21, bytes, 3);
    auto a = rm.rec->accesses(Space::Memory);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], (Access{Space::Memory, 0, 0x10, 8, true, 0x1122334455667788ull, 42}));
    EXPECT_EQ(a[1], (Access{Space::Memory, 0, 0x14, 4, false, 0, 42}));
    EXPECT_EQ(a[2], (Access{Space::Memory, 0, 0x21, 1, true, 0xAA, 42}));
    // The three bytes start at an odd offset: 0xAA goes alone, then 0xBB and 0xCC form one word
    // with the lower address in the low byte, 0xCCBB.
    EXPECT_EQ(a[3], (Access{Space::Memory, 0, 0x22, 2, true, 0xCCBB, 42}));
    // A misaligned single access is cut like a span.
    rm.rec->clear();
    m.physRead(kBar0 + 0x2, 4);
    EXPECT_EQ(pieces(rm.rec->accesses(Space::Memory)), (std::vector<Piece>{{2, 2}, {4, 2}}));
}

TEST(PhysicalMemory, RegionsRamRomHolesAndMappableLength) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    EXPECT_EQ(m.regionAt(0x1000), RegionKind::Ram);
    EXPECT_EQ(m.regionAt(0xA0000), RegionKind::Hole);
    EXPECT_EQ(m.regionAt(0xF0000), RegionKind::Rom);
    EXPECT_EQ(m.regionAt(0xE0000000), RegionKind::Ecam);
    EXPECT_EQ(m.regionAt(kBar0 + 5), RegionKind::Bar);

    EXPECT_EQ(m.physRead(0x5000, 4), 0u) << "untouched RAM reads 0";
    m.physWrite(0x5000, 4, 0xCAFEBABE);
    EXPECT_EQ(m.physRead(0x5000, 4), 0xCAFEBABEu);

    // A span from the end of low RAM into the hole: RAM bytes, then all ones; the write to the
    // hole is dropped.
    const std::uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Low RAM ends at 0xA0000, so four of the eight bytes land in RAM and four in the hole.
    m.physWriteBlock(0x9FFFC, in, 8);
    std::uint8_t out[8] = {};
    m.physReadBlock(0x9FFFC, out, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m.physRead(0xFEE00000, 8), ~0ull);

    // ROM: bus writes are dropped, writeRom places bytes.
    m.physWrite(0xF0000, 4, 0x12345678);
    EXPECT_EQ(m.physRead(0xF0000, 4), 0u);
    ASSERT_TRUE(m.writeRom(0xF0000, "RSD PTR ", 8));
    // The first four characters, "RSD ", are 52 53 44 20 in hexadecimal; read lowest byte first
    // they give 0x20445352.
    EXPECT_EQ(m.physRead(0xF0000, 4), 0x20445352u);

    // The length is cut at the end of the BAR: from 0x1F000 only 0x1000 bytes remain of the 0x4000
    // asked for.
    EXPECT_EQ(m.mappableLength(kBar0 + 0x1F000, 0x4000), 0x1000u);
    EXPECT_EQ(m.mappableLength(kBar0, 0x100), 0x100u);
    EXPECT_EQ(m.mappableLength(0x1000, 0x4000), 0x4000u) << "unchanged outside BARs";

    // Memory decode off: the BAR window becomes a hole.
    m.configWrite(kRec, 0x04, 2, 0x0005);
    EXPECT_EQ(m.regionAt(kBar0), RegionKind::Hole);
    EXPECT_EQ(m.physRead(kBar0, 4), 0xFFFFFFFFu);
}

TEST(PhysicalMemory, MovingABarMovesItsWindow) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    m.configWrite(kRec, 0x10, 4, 0xF0000000);
    EXPECT_EQ(m.regionAt(kBar0), RegionKind::Hole);
    // The recorder's registers are addressed by BAR number and offset, not by bus address, so the
    // value is found at the new base without being moved.
    rm.rec->setRegister(0, 0x40, 0x77, 1);
    EXPECT_EQ(m.physRead(0xF0000040, 1), 0x77u);
}

TEST(Ecam, ConfigSpaceThroughTheEcamWindowInPiecesOfAtMostFourBytes) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    // In ECAM a bus takes 1 MiB, a device 32 KiB and a function 4 KiB, hence the shifts by 20, 15
    // and 12 in this test.
    const std::uint64_t fnBase = 0xE0000000ull + (3ull << 20); // bus 3, dev 0, fn 0
    EXPECT_EQ(m.physRead(fnBase, 4), 0xFFF16E2Bu);
    EXPECT_EQ(m.physRead(fnBase, 8) >> 32, m.configRead(kRec, 4, 4));
    EXPECT_EQ(m.physRead(fnBase + (1ull << 12), 4), 0xFFFFFFFFu) << "absent function 03:00.1";

    rm.rec->clear();
    std::uint8_t buf[10];
    m.physReadBlock(fnBase + 0x2, buf, sizeof buf);
    // Ten bytes from offset 2 end at 12. Offset 8 would allow an 8-byte piece in a BAR, but here
    // four is the limit, and exactly four bytes remain.
    EXPECT_EQ(pieces(rm.rec->accesses(Space::Config)), (std::vector<Piece>{{2, 2}, {4, 4}, {8, 4}}));
    EXPECT_EQ(buf[0], 0xF1);

    m.physWrite(fnBase + 0x3C, 1, 0x0A);
    EXPECT_EQ(m.configRead(kRec, 0x3C, 1), 0x0Au);

    // A second window for segment 1, buses 0x10-0x1F.
    m.addEcam(EcamWindow{0xD0000000, 1, 0x10, 0x1F});
    ASSERT_TRUE(m.addFunction(Bdf{1, 0x12, 1, 0}, "null-endpoint"));
    // The bus offset counts from the window's first bus: 0x12 - 0x10 = 2, plus device 1 at 1 <<
    // 15.
    EXPECT_EQ(m.physRead(0xD0000000 + (0x2ull << 20) + (1ull << 15), 2), 0x6E2Bu);
    EXPECT_EQ(m.regionAt(0xD0000000 + (0x10ull << 20)), RegionKind::Hole) << "window ends after bus 0x1F";
}

TEST(Machine, FunctionsAreListedInOrderAndMultiFunctionBitIsDerived) {
    RegisterBuiltinModels();
    auto m = Machine::Empty();
    ASSERT_TRUE(m->addFunction(Bdf{0, 0, 0, 0}, "host-bridge"));
    ASSERT_TRUE(m->addFunction(Bdf{0, 3, 0, 1}, "null-endpoint"));
    ASSERT_TRUE(m->addFunction(Bdf{0, 3, 0, 0}, "null-endpoint"));
    std::string error;
    // Bus 3, device 0, function 0 is already taken, so this add must fail. The refused adds must
    // leave nothing behind, which the count of 3 below confirms.
    EXPECT_FALSE(m->addFunction(Bdf{0, 3, 0, 0}, "null-endpoint", {}, {}, &error));
    EXPECT_NE(error.find("two functions"), std::string::npos) << error;
    EXPECT_FALSE(m->addFunction(Bdf{0, 4, 0, 0}, "no-such-model", {}, {}, &error));
    EXPECT_EQ(error, "unknown model 'no-such-model'");
    ModelParams params;
    params.set("colour", Value::String("red"));
    EXPECT_FALSE(m->addFunction(Bdf{0, 4, 0, 0}, "null-endpoint", params, {}, &error));
    EXPECT_EQ(error, "colour: unknown key");

    auto fns = m->functions();
    ASSERT_EQ(fns.size(), 3u);
    // Function 1 was added before function 0 and is listed first, so the list follows the order of
    // adding, not the address.
    EXPECT_EQ(fns[1].bdf, (Bdf{0, 3, 0, 1}));
    // Bit 7 of the header type is set because the device has two functions; the host bridge is
    // alone in its device and reads 0.
    EXPECT_EQ(m->configRead(Bdf{0, 3, 0, 0}, 0x0E, 1), 0x80u);
    EXPECT_EQ(m->configRead(Bdf{0, 0, 0, 0}, 0x0E, 1), 0x00u);

    // A function that is not present reads all ones and drops out of the list.
    m->setFunctionPresent(Bdf{0, 3, 0, 1}, false);
    EXPECT_FALSE(m->functionPresent(Bdf{0, 3, 0, 1}));
    EXPECT_EQ(m->configRead(Bdf{0, 3, 0, 1}, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m->functions().size(), 2u);
}

TEST(Machine, PcieRootPortHasTypeOneHeaderAndPcieCapability) {
    RegisterBuiltinModels();
    auto m = Machine::Empty();
    ModelParams p;
    p.set("port_type", Value::String("downstream-port"));
    ASSERT_TRUE(m->addFunction(Bdf{0, 0, 0x1C, 0}, "pcie-port", p, [](FunctionSpec& s) {
        s.secondaryBus = 3;
        s.subordinateBus = 3;
    }));
    ConfigSpace* c = m->configSpace(Bdf{0, 0, 0x1C, 0});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->headerType(), 1);
    // The shift removes the revision byte and leaves the class code 0x060400, a PCI-to-PCI bridge.
    EXPECT_EQ(m->configRead(Bdf{0, 0, 0x1C, 0}, 0x08, 4) >> 8, 0x060400u);
    EXPECT_EQ(m->configRead(Bdf{0, 0, 0x1C, 0}, 0x19, 1), 3u);
    const std::uint16_t pcie = c->findCapability(cap::kPcie);
    ASSERT_NE(pcie, 0);
    // The port type sits in bits 4 to 7 of the register at offset 2 of the PCI Express capability;
    // 6 stands for a downstream port.
    EXPECT_EQ((c->read(std::uint16_t(pcie + 2), 2) >> 4) & 0xF, 0x6u);

    ModelParams bad;
    bad.set("port_type", Value::String("sideways"));
    std::string error;
    EXPECT_FALSE(m->addFunction(Bdf{0, 0, 0x1D, 0}, "pcie-port", bad, {}, &error));
    EXPECT_EQ(error, "port_type: expected root-port or downstream-port");
}

TEST(Machine, InterruptsFollowTheEnabledMechanism) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    std::vector<InterruptRecord> seen;
    m.setInterruptListener([&](Bdf, const InterruptRecord& r) { seen.push_back(r); });
    rm.rec->context()->raiseInterrupt(0);
    // 0x0407 adds bit 10, interrupt disable, to the three decode and mastering bits.
    m.configWrite(kRec, 0x04, 2, 0x0407); // INTx disabled
    rm.rec->context()->raiseInterrupt(0);
    auto taken = m.takeInterrupts(kRec);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].kind, InterruptKind::Intx);
    EXPECT_TRUE(taken[0].delivered);
    // The second interrupt is recorded but not delivered. The status bit is set all the same, and
    // the listener was called for both.
    EXPECT_FALSE(taken[1].delivered);
    EXPECT_EQ(m.configRead(kRec, 0x06, 2) & 0x8, 0x8u) << "interrupt status";
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(m.pendingInterrupts(kRec), 0u);
}

} // namespace

// The recorder's register file: bytes written through the BAR read back, also across a 4 KiB edge of
// its storage, each BAR apart, and bytes never written read 0.
TEST(Recorder, RegisterFileKeepsBytesAcrossItsPagesAndBars) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    // The four bytes straddle offset 0x1000: D4 and C3 go to 0xFFE and 0xFFF, B2 and A1 to the
    // next page.
    m.physWrite(kBar0 + 0xFFE, 4, 0xA1B2C3D4);
    m.physWrite(kBar0 + 0x2000, 8, 0x1122334455667788ull);
    EXPECT_EQ(m.physRead(kBar0 + 0xFFE, 4), 0xA1B2C3D4u);
    EXPECT_EQ(m.physRead(kBar0 + 0x1000, 2), 0xA1B2u) << "the upper half sits on the next page";
    // One eight-byte read from 0xFFC covers both pages. The two unwritten bytes on either side of
    // the value read 0, which gives 0x0000A1B2C3D40000.
    EXPECT_EQ(rm.rec->registerValue(0, 0xFFC, 8), 0x0000A1B2C3D40000ull);
    EXPECT_EQ(m.physRead(kBar0 + 0x2004, 4), 0x11223344u);
    EXPECT_EQ(m.physRead(kBar0 + 0x5000, 4), 0u) << "a page never written";
    EXPECT_EQ(rm.rec->registerValue(2, 0xFFE, 4), 0u) << "the I/O BAR has a file of its own";
    rm.rec->setRegister(2, 0xFFE, 0x0102, 2);
    // The same offset in BAR 2 was just set to 0x0102, and BAR 0 must still hold its own bytes.
    EXPECT_EQ(m.physRead(kBar0 + 0xFFE, 2), 0xC3D4u);
}
