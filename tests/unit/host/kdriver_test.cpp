// The simulated kernel driver, driven with raw request records as the library would send them.
#include <atomic>
#include <chrono>
#include <functional>

#include "generic/recorder.h"
#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;
using hwahost::Handle;
using hwasim::Access;
using hwasim::Space;

namespace {

// Drives the simulated driver with hand-made request records and checks the answer fields, the
// accesses seen by the recorder model at 03:00.0 and the trace. The fixture loads a machine,
// starts the driver service and opens the device, in that order; its sender methods build one
// record each and read the answer from the same buffer. Tests clear the recorder or the trace
// right before the steps they count. Code here that uses the machine's clock or physical memory
// directly holds machine().mutex() meanwhile. The last test opens the device itself, to check when
// that is refused.
constexpr std::uint64_t kBar0 = 0xF7C00000;    // recorder BAR0, 128 KiB
constexpr std::uint16_t kIoBar = 0xE000;       // recorder BAR2, 32 ports
// The bus is in the low byte, the function starts at bit 13 and the segment at bit 24; bits 16 to
// 23 are reserved and ignored. 03:00.1 is therefore 0x2003, and 0x01000003 is 03:00.0 on segment
// 1.
constexpr std::uint32_t kLoc0300 = 0x00000003; // packed location of 03:00.0

// The BAR addresses must match kBar0 and kIoBar, and the time tests count on the cost of 100 ns.
// The [[pci]] entry has to stay last: tests append text, and a bare key such as netdrv belongs to
// the table that is open at the end, while a [driver] heading starts a new one.
const char* const kDriverMachine = R"(
[machine]
name = "driver-test"

[clock]
request_cost_ns = 100

[[pci]]
address = "0000:03:00.0"
model = "recorder"
bar0 = { kind = "mem32", size = "128K", base = 0xF7C00000 }
bar2 = { kind = "io", size = 32, base = 0xE000 }
)";

class DriverTest : public testing::Test {
  protected:
    void SetUp() override { Start(kDriverMachine); }
    // Also runs when the set-up failed and h_ is still kInvalid, or when a test has closed the
    // handle itself. The result of the close is ignored for that reason.
    void TearDown() override {
        hwahost::CloseHandle(h_);
        hwahost::sim::ResetHost();
    }

    // Replaces the whole host with one built from the given text; SetUp uses it, and tests call it
    // again for another machine. The old handle is closed before the reset, which would drop it
    // without a close. The machine must be in place before the service starts, and the service
    // must run before the device can be opened.
    void Start(const std::string& toml) {
        if (h_ != hwahost::kInvalid)
            hwahost::CloseHandle(h_);
        hwahost::sim::ResetHost();
        LoadMachine(toml, FreshDir("m"));
        hwahost::sim::StartDriverServiceForTests();
        h_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        ASSERT_NE(h_, hwahost::kInvalid);
    }

    hwasim::Machine& machine() { return hwahost::sim::CurrentMachine(); }
    // The model belongs to the current machine, so tests ask for it at each use instead of keeping
    // the reference, which would not survive a Start. The function number must be that of the
    // recorder in the machine text.
    hwasim::RecorderModel& recorder() {
        auto* r = dynamic_cast<hwasim::RecorderModel*>(machine().model(hwasim::Bdf{0, 3, 0, 0}));
        EXPECT_NE(r, nullptr);
        return *r;
    }

    // ---- senders, written from the record layouts ----
    std::uint64_t ReadPort(std::uint16_t port, unsigned width) {
        // Ids 1, 2 and 3 read one, two and four bytes. The answer comes back at +16, the start of
        // the parameters, and the port is at +24. The input length of 32 is the 16-byte header
        // plus 16 bytes of parameters.
        Record r(width == 1 ? 1 : width == 2 ? 2 : 3, 16);
        r.put<std::uint64_t>(24, port);
        EXPECT_TRUE(Send(h_, kGeneral, r, 32));
        return width == 1   ? r.get<std::uint8_t>(16)
               : width == 2 ? r.get<std::uint16_t>(16)
                            : r.get<std::uint32_t>(16);
    }
    void WritePort(std::uint16_t port, unsigned width, std::uint32_t v) {
        Record r(width == 1 ? 7 : width == 2 ? 8 : 9, 24);
        // The 0xEE is planted where the status comes back. A fresh record is all zeros, so without
        // it a driver that never wrote the status would look like one that reported success.
        r.put<std::uint64_t>(24, port).put<std::uint32_t>(32, v).put<std::uint8_t>(16, 0xEE);
        EXPECT_TRUE(Send(h_, kGeneral, r, 40));
        EXPECT_EQ(r.get<std::uint8_t>(16), 0);
    }
    // Map: status, address and the granted length.
    struct Mapped {
        std::uint32_t status;
        std::uint64_t va;
        std::uint32_t length;
    };
    Mapped Map(std::uint64_t phys, std::uint32_t len, std::uint64_t id = 25) {
        // The input length sent is 40, the parameter size without the header, unlike the port
        // requests, which add 16. The asked length sits at +40 and is still taken from the record;
        // the granted length replaces it there. The status starts as 1, so a 0 must come from the
        // driver.
        Record r(id, 40);
        r.put<std::uint32_t>(16, 1).put<std::uint64_t>(32, phys).put<std::uint32_t>(40, len);
        EXPECT_TRUE(Send(h_, kGeneral, r, 40));
        return {r.get<std::uint32_t>(16), r.get<std::uint64_t>(24), r.get<std::uint32_t>(40)};
    }
    std::uint32_t Unmap(std::uint64_t va, std::uint64_t phys, std::uint32_t len) {
        // The status is set to 1 beforehand, so that 0 can only be the driver's answer. The driver
        // answers 1 when the address is not a live mapping.
        Record r(26, 40);
        r.put<std::uint32_t>(16, 1)
            .put<std::uint64_t>(24, va)
            .put<std::uint64_t>(32, phys)
            .put<std::uint32_t>(40, len);
        EXPECT_TRUE(Send(h_, kGeneral, r, 40));
        return r.get<std::uint32_t>(16);
    }
    bool ReadMem(std::uint64_t va, unsigned width, std::uint32_t* value, hwahost::Win32Error* err = nullptr) {
        // Failure is left to the caller, because several tests expect it. The value is taken from
        // the record even then, so it means something only when the result is true.
        Record r(width == 1 ? 13 : width == 2 ? 14 : 15, 16);
        r.put<std::uint64_t>(24, va);
        const bool ok = Send(h_, kGeneral, r, 32, err);
        *value = width == 1   ? r.get<std::uint8_t>(16)
                 : width == 2 ? r.get<std::uint16_t>(16)
                              : r.get<std::uint32_t>(16);
        return ok;
    }
    bool WriteMem(std::uint64_t va, unsigned width, std::uint32_t v) {
        Record r(width == 1 ? 19 : width == 2 ? 20 : 21, 24);
        r.put<std::uint64_t>(24, va).put<std::uint32_t>(32, v);
        return Send(h_, kGeneral, r, 40);
    }
    bool Copy(std::uint64_t id, std::uint64_t src, std::uint64_t dst, std::uint64_t len,
              hwahost::Win32Error* err = nullptr) {
        // The id chooses the direction while the layout stays the same: 49 copies from kernel to
        // user memory, 50 within kernel memory and 51 from user to kernel memory. Source,
        // destination and length follow each other from +16.
        Record r(id, 24);
        r.put<std::uint64_t>(16, src).put<std::uint64_t>(24, dst).put<std::uint64_t>(32, len);
        return Send(h_, kGeneral, r, 24, err);
    }
    bool Fill(std::uint64_t dst, std::uint8_t byte, std::uint64_t len, hwahost::Win32Error* err = nullptr) {
        Record r(48, 24);
        r.put<std::uint32_t>(16, byte).put<std::uint64_t>(24, dst).put<std::uint64_t>(32, len);
        return Send(h_, kGeneral, r, 24, err);
    }
    struct Dma {
        std::uint64_t va, phys;
    };
    Dma AllocDma(std::uint32_t size, std::uint32_t align) {
        // The size and the alignment go in at +24 and +28; the kernel address comes back at +16
        // and the physical one at +32. A refused size still completes the request, so callers look
        // for an address of 0 instead.
        Record r(38, 32);
        r.put<std::uint32_t>(24, size).put<std::uint32_t>(28, align);
        EXPECT_TRUE(Send(h_, kGeneral, r, 32));
        return {r.get<std::uint64_t>(16), r.get<std::uint64_t>(32)};
    }
    bool FreeDma(std::uint64_t va, hwahost::Win32Error* err = nullptr) {
        Record r(39, 16);
        r.put<std::uint64_t>(16, va);
        return Send(h_, kGeneral, r, 16, err);
    }
    // PCI configuration dword request (4 read, 5 write): status and value.
    std::pair<std::uint32_t, std::uint32_t> Config(std::uint64_t id, std::uint32_t packed,
                                                   std::uint32_t index, std::uint32_t value = 0) {
        // The value at +292 is the last dword of the record: 292 + 4 = 296, which is the header
        // plus 280 bytes. For a read the value passed in stays in place until the driver
        // overwrites it.
        Record r(id, 280);
        r.put<std::uint32_t>(24, packed).put<std::uint32_t>(288, index).put<std::uint32_t>(292, value);
        EXPECT_TRUE(Send(h_, kPci, r, 296));
        return {r.get<std::uint32_t>(16), r.get<std::uint32_t>(292)};
    }
    std::uint64_t Os(Record& r, std::uint32_t inLen) {
        // Returns the first eight parameter bytes, which is the answer only for some requests.
        // Callers whose answer lies elsewhere ignore the result and read their record afterwards.
        EXPECT_TRUE(Send(h_, kOs, r, inLen));
        return r.get<std::uint64_t>(16);
    }
    std::uint64_t NewContext() {
        Record r(3, 8);
        return Os(r, 24);
    }
    std::uint32_t IntRequest(std::uint64_t id, std::uint64_t ctx, std::size_t resultOff) {
        // Id 1 hooks, 2 asks whether an interrupt came and 3 unhooks. Hooking and unhooking answer
        // with a status at +16, preset to 1 so that success has to be written; the query answers
        // with one byte at +20. The offset passed in picks which of the two is read.
        Record r(id, 16);
        r.put<std::uint32_t>(16, 1).put<std::uint64_t>(24, ctx);
        EXPECT_TRUE(Send(h_, kInterrupt, r, 16));
        return resultOff == 20 ? r.get<std::uint8_t>(20) : r.get<std::uint32_t>(16);
    }

    Handle h_ = hwahost::kInvalid;
};

TEST_F(DriverTest, PortsReachConfigMechanismAndIoBar) {
    // Mechanism #1: address of 03:00.0 register 0, then the data port and its byte lanes.
    WritePort(0xCF8, 4, 0x80030000);
    // 0x80030000 is the enable bit plus bus 3 in bits 16 to 23, with device, function and register
    // 0. The dword holds 0x6E2B in its low half and 0xFFF1 in its high half, so two bytes at 0xCFE
    // give 0xFFF1 and one byte at 0xCFD gives 0x6E.
    EXPECT_EQ(ReadPort(0xCFC, 4), 0xFFF16E2Bu);
    EXPECT_EQ(ReadPort(0xCFE, 2), 0xFFF1u);
    EXPECT_EQ(ReadPort(0xCFD, 1), 0x6Eu);
    // An unclaimed port reads all ones of its width.
    EXPECT_EQ(ReadPort(0x80, 1), 0xFFu);
    EXPECT_EQ(ReadPort(0x84, 2), 0xFFFFu);
    // The I/O BAR goes to the model as a typed access.
    recorder().clear();
    WritePort(kIoBar + 4, 4, 0xA5A5F00D);
    ASSERT_EQ(recorder().accesses(Space::Io).size(), 1u);
    const Access a = recorder().accesses(Space::Io)[0];
    // Port 0xE004 lies in the 32 ports from 0xE000, so the model is told BAR 2 and offset 4 and
    // never sees the port number.
    EXPECT_EQ(a.bar, 2);
    EXPECT_EQ(a.offset, 4u);
    EXPECT_EQ(a.width, 4);
    EXPECT_TRUE(a.write);
    EXPECT_EQ(a.value, 0xA5A5F00Du);
}

TEST_F(DriverTest, MappedRegistersBecomeTypedAccesses) {
    recorder().setRegister(0, 0x10, 0x12345678);
    const Mapped m = Map(kBar0, 0x1000);
    ASSERT_EQ(m.status, 0u);
    // Mapped addresses must lie in the kernel half of the address space, where they cannot be
    // mistaken for a pointer of the test itself.
    EXPECT_GE(m.va, 0xFFFFF80000000000ull);
    EXPECT_EQ(m.length, 0x1000u);
    recorder().clear();

    std::uint32_t v = 0;
    ASSERT_TRUE(ReadMem(m.va + 0x10, 4, &v));
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_TRUE(ReadMem(m.va + 0x12, 2, &v));
    // Memory is little-endian: 0x12345678 is stored as 78 56 34 12 from 0x10 on, so the two bytes
    // at 0x12 read as 0x1234.
    EXPECT_EQ(v, 0x1234u);
    ASSERT_TRUE(WriteMem(m.va + 0x21, 1, 0x5A));
    ASSERT_TRUE(WriteMem(m.va + 0x40, 4, 0xCAFEF00D));

    const std::vector<Access> got = recorder().accesses(Space::Memory);
    ASSERT_EQ(got.size(), 4u);
    struct Want {
        std::uint64_t offset;
        std::uint8_t width;
        bool write;
        std::uint64_t value;
    } want[] = {{0x10, 4, false, 0}, {0x12, 2, false, 0}, {0x21, 1, true, 0x5A}, {0x40, 4, true, 0xCAFEF00D}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].bar, 0);
        EXPECT_EQ(got[i].offset, want[i].offset);
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].write, want[i].write);
        // The table gives 0 for reads as a filler, so only writes are compared; the values read
        // were checked above, as the caller got them.
        if (want[i].write) {
            EXPECT_EQ(got[i].value, want[i].value);
        }
        EXPECT_NE(got[i].requestSeq, 0u); // stamped with the request that caused it
    }
}

// A naturally aligned register access is one access of the model; any other is cut into the largest
// aligned pieces, in ascending order. RAM (a DMA block) gives back what was written, byte for byte.
TEST_F(DriverTest, AlignedAccessesAreWholeOthersAreCut) {
    recorder().setRegister(0, 0x10, 0x12345678);
    const Mapped m = Map(kBar0, 0x1000);
    recorder().clear();
    struct Case {
        std::uint64_t offset;
        unsigned width;
        bool write;
        std::vector<std::pair<std::uint64_t, unsigned>> pieces; // offset, width
    } cases[] = {
        {0x10, 4, false, {{0x10, 4}}},
        {0x12, 2, false, {{0x12, 2}}},
        {0x13, 1, false, {{0x13, 1}}},
        {0x11, 2, false, {{0x11, 1}, {0x12, 1}}},
        {0x13, 4, false, {{0x13, 1}, {0x14, 2}, {0x16, 1}}},
        {0x22, 4, true, {{0x22, 2}, {0x24, 2}}},
        {0x40, 4, true, {{0x40, 4}}},
        {0xFFE, 2, true, {{0xFFE, 2}}},
    };
    // A piece is as large as its offset's alignment and the bytes left allow. Four bytes at 0x13
    // become one byte up to 0x14, two up to 0x16 and one last byte. The write at 0xFFE ends
    // exactly on the last byte of the 0x1000 mapping and must not be refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " w" << c.width);
        recorder().clear();
        std::uint32_t v = 0;
        if (c.write) {
            ASSERT_TRUE(WriteMem(m.va + c.offset, c.width, 0xA1B2C3D4));
        } else {
            ASSERT_TRUE(ReadMem(m.va + c.offset, c.width, &v));
        }
        const std::vector<Access> got = recorder().accesses(Space::Memory);
        ASSERT_EQ(got.size(), c.pieces.size());
        std::uint64_t written = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.pieces[i].first);
            EXPECT_EQ(got[i].width, c.pieces[i].second);
            EXPECT_EQ(got[i].write, c.write);
            // Puts the pieces back together by their distance from the start. For the write at
            // 0x22 the first piece carries 0xC3D4 and the second 0xA1B2, which moves up 16 bits
            // because it starts two bytes later.
            written |= got[i].value << (8 * (got[i].offset - c.offset));
        }
        if (c.write) {
            // Only the low bytes of the test value fit the width: a two-byte write must carry
            // 0xC3D4. The 1 is 64 bits wide so that the shift stays defined and right for a width
            // of four, where it is 32.
            EXPECT_EQ(written, 0xA1B2C3D4u & ((std::uint64_t{1} << (8 * c.width)) - 1));
        }
    }
    std::uint32_t v = 0;
    ASSERT_TRUE(ReadMem(m.va + 0x10, 4, &v));
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_TRUE(ReadMem(m.va + 0x12, 2, &v));
    EXPECT_EQ(v, 0x1234u);

    const Dma d = AllocDma(64, 0); // poisoned with 0xCD
    ASSERT_TRUE(WriteMem(d.va + 4, 4, 0xA1B2C3D4));
    ASSERT_TRUE(WriteMem(d.va + 9, 2, 0xEEFF));
    struct Read {
        std::uint64_t offset;
        unsigned width;
        std::uint32_t value;
    } reads[] = {{4, 4, 0xA1B2C3D4}, {6, 2, 0xA1B2}, {5, 4, 0xCDA1B2C3},
                 {8, 4, 0xCDEEFFCD}, {7, 1, 0xA1},   {0, 4, 0xCDCDCDCD}};
    // The block now holds D4 C3 B2 A1 at 4 to 7 and FF EE at 9 and 10, with CD everywhere else.
    // Four bytes from 5 are C3 B2 A1 CD, read as 0xCDA1B2C3; four from 8 are CD FF EE CD, read as
    // 0xCDEEFFCD. Unaligned reads of RAM must give the plain bytes.
    for (const Read& r : reads) {
        SCOPED_TRACE(r.offset);
        ASSERT_TRUE(ReadMem(d.va + r.offset, r.width, &v));
        EXPECT_EQ(v, r.value);
    }
}

TEST_F(DriverTest, MappingKeepsPageOffsetClipsToBarAndRefusesBadRanges) {
    const Mapped a = Map(kBar0 + 0x123, 0x100);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(a.va & 0xFFF, 0x123u);
    // A window running past the end of the BAR is granted up to the end of the BAR only.
    const Mapped b = Map(kBar0 + 0x1F000, 0x4000);
    ASSERT_EQ(b.status, 0u);
    // The BAR is 0x20000 bytes long, so a window starting at 0x1F000 has 0x1000 left of the 0x4000
    // asked for. The status is still 0, and a caller learns of the cut only from the length.
    EXPECT_EQ(b.length, 0x1000u);
    // Two live mappings never overlap (guard gap between them).
    EXPECT_TRUE(b.va > a.va + 0x100);
    // RAM is mapped as asked.
    EXPECT_EQ(Map(0x100000, 0x3000).length, 0x3000u);
    // Length 0 and a range that wraps around are refused.
    EXPECT_EQ(Map(kBar0, 0).status, 1u);
    EXPECT_EQ(Map(0xFFFFFFFFFFFFF000ull, 0x2000).status, 1u);

    EXPECT_EQ(Unmap(a.va, kBar0 + 0x123, 0x100), 0u);
    EXPECT_EQ(Unmap(a.va, kBar0 + 0x123, 0x100), 1u); // not live any more
    EXPECT_EQ(Unmap(0x1234, 0, 0), 1u);
    // A mismatching physical address or length still unmaps; the driver notes it.
    EXPECT_EQ(Unmap(b.va, kBar0, 0x4000), 0u);
    bool noted = false;
    // The answer to the caller does not show the mismatch, since the status was 0, so the
    // machine's log is searched for the driver's remark.
    for (const auto& line : machine().logLines())
        noted = noted || line.find("caller named") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(DriverTest, CopiesAndFillsOnBarAreSplitIntoAlignedPieces) {
    const Mapped m = Map(kBar0, 0x1000);
    ASSERT_EQ(m.status, 0u);
    struct Case {
        const char* name;
        std::uint64_t id; // 51 user->kernel, 49 kernel->user, 48 fill
        std::uint64_t offset, length;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> pieces; // offset, width
    } cases[] = {
        {"13 bytes from offset 3", 51, 3, 13, {{3, 1}, {4, 4}, {8, 8}}},
        {"8-byte doorbell", 51, 0x18, 8, {{0x18, 8}}},
        {"odd tail", 51, 0x30, 7, {{0x30, 4}, {0x34, 2}, {0x36, 1}}},
        {"read 6 from offset 2", 49, 2, 6, {{2, 2}, {4, 4}}},
        {"fill one dword", 48, 0x40, 4, {{0x40, 4}}},
        {"fill 10 from offset 6", 48, 0x46, 10, {{0x46, 2}, {0x48, 8}}},
    };
    std::vector<std::uint8_t> user(64);
    // Neighbouring bytes differ, so a piece taken from the wrong place in the buffer or in the
    // wrong byte order gives a different value.
    for (std::size_t i = 0; i < user.size(); ++i)
        user[i] = static_cast<std::uint8_t>(0x10 + i);
    // Copies and fills may use pieces of eight bytes, which single register requests do not reach.
    // Thirteen bytes from offset 3 are one byte up to 4, four up to 8 and eight up to 16. A
    // doorbell of eight bytes must stay a single write.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().clear();
        const auto userPtr = reinterpret_cast<std::uint64_t>(user.data());
        if (c.id == 51) {
            ASSERT_TRUE(Copy(51, userPtr, m.va + c.offset, c.length));
        } else if (c.id == 49) {
            // Overwrites the first six bytes of the user buffer. The cases after this one are
            // fills, which take nothing from it.
            ASSERT_TRUE(Copy(49, m.va + c.offset, userPtr, c.length));
        } else {
            ASSERT_TRUE(Fill(m.va + c.offset, 0xAB, c.length));
        }
        const auto got = recorder().accesses(Space::Memory);
        ASSERT_EQ(got.size(), c.pieces.size());
        std::size_t consumed = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].offset, c.pieces[k].first);
            EXPECT_EQ(got[k].width, c.pieces[k].second);
            EXPECT_EQ(got[k].write, c.id != 49);
            if (c.id == 51) { // the bytes of the user buffer, in order, little-endian
                std::uint64_t expect = 0;
                // Copies only as many bytes as the piece is wide into a zeroed 64-bit value, so
                // the upper bytes stay 0 as they are in the recorded access. The running count
                // finds where in the buffer the piece begins.
                std::memcpy(&expect, user.data() + consumed, got[k].width);
                EXPECT_EQ(got[k].value, expect);
            } else if (c.id == 48) {
                EXPECT_EQ(got[k].value, 0xABABABABABABABABull & hwasim::widthMask(got[k].width));
            }
            consumed += got[k].width;
        }
    }
}

TEST_F(DriverTest, KernelToKernelCopyReadsAllThenWrites) {
    const Mapped m = Map(kBar0, 0x1000);
    const Dma d = AllocDma(64, 0);
    ASSERT_NE(d.va, 0u);
    ASSERT_TRUE(Fill(d.va, 0x11, 16));
    recorder().clear();
    ASSERT_TRUE(Copy(50, m.va, m.va + 0x100, 16)); // BAR to BAR: all reads first
    const auto got = recorder().accesses(Space::Memory);
    // Sixteen bytes at aligned offsets are two pieces of eight on each side, so two reads and two
    // writes. A copy that wrote each piece as soon as it was read would alternate them and fail
    // the checks below.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_FALSE(got[0].write);
    EXPECT_FALSE(got[1].write);
    EXPECT_TRUE(got[2].write);
    EXPECT_TRUE(got[3].write);
    // DMA to BAR lands in the model as well.
    recorder().clear();
    ASSERT_TRUE(Copy(50, d.va, m.va + 0x200, 8));
    // The source is RAM, which the recorder does not see, so only the one write of eight bytes is
    // recorded.
    ASSERT_EQ(recorder().accesses(Space::Memory).size(), 1u);
    EXPECT_EQ(recorder().accesses(Space::Memory)[0].value, 0x1111111111111111ull);
}

TEST_F(DriverTest, DmaBlocksArePoisonedSharedWithModelsAndFreedOnce) {
    const Dma d = AllocDma(100, 0);
    ASSERT_NE(d.va, 0u);
    ASSERT_NE(d.phys, 0u);
    // The alignment asked for was 0, and the block still starts on a page boundary.
    EXPECT_EQ(d.phys % 4096, 0u);
    EXPECT_GE(d.va, 0xFFFFF80000000000ull);

    std::vector<std::uint8_t> buf(100, 0);
    ASSERT_TRUE(Copy(49, d.va, reinterpret_cast<std::uint64_t>(buf.data()), buf.size()));
    for (auto b : buf)
        ASSERT_EQ(b, 0xCD); // new blocks are not zeroed

    ASSERT_TRUE(Fill(d.va + 10, 0x5A, 20));
    {
        std::lock_guard lock(machine().mutex());
        // The fill covers offsets 10 to 29. Reading the first byte inside it and the first one
        // after it, through the physical address, shows that driver and device share the same
        // bytes and that the fill stopped where it should.
        EXPECT_EQ(machine().physRead(d.phys + 10, 1), 0x5Au); // what a device model sees
        EXPECT_EQ(machine().physRead(d.phys + 30, 1), 0xCDu);
    }
    // Address query: kernel address to physical address.
    Record q(37, 24);
    q.put<std::uint64_t>(24, d.va + 5);
    ASSERT_TRUE(Send(h_, kGeneral, q, 24));
    EXPECT_EQ(q.get<std::uint64_t>(16), d.phys + 5);

    // Alignment requests above a page are honoured.
    const Dma aligned = AllocDma(4096, 0x10000);
    EXPECT_EQ(aligned.phys % 0x10000, 0u);

    hwahost::Win32Error err = 0;
    EXPECT_TRUE(FreeDma(d.va));
    EXPECT_FALSE(FreeDma(d.va, &err));
    EXPECT_EQ(err, hwahost::kErrorInvalidParameter);
    EXPECT_FALSE(FreeDma(d.va + 8, &err)); // not the start of a block
    EXPECT_EQ(err, hwahost::kErrorInvalidParameter);
    EXPECT_TRUE(FreeDma(aligned.va));
    // Both blocks have been freed, and the failed frees in between must not have upset the count.
    EXPECT_EQ(machine().dma().leakCount(), 0u);

    // Size 0 and sizes above the pool's block limit get no block (both answers 0).
    for (std::uint32_t size : {0u, 0x100000u}) {
        const Dma none = AllocDma(size, 0);
        EXPECT_EQ(none.va, 0u);
        EXPECT_EQ(none.phys, 0u);
    }
}

TEST_F(DriverTest, DelayAdvancesVirtualClockOnlyAndRunsDueEvents) {
    std::uint64_t t0;
    bool fired = false;
    std::uint64_t firedAt = 0;
    {
        std::lock_guard lock(machine().mutex());
        t0 = machine().clock().nowNs();
        // The event falls due halfway through the delay. Noting the clock inside the callback
        // shows that the event ran at its own time, 5 s, and not after the clock had already
        // jumped to the end. The lock is released before the request is sent.
        machine().clock().schedule(t0 + 5'000'000'000ull, [&] {
            fired = true;
            firedAt = machine().clock().nowNs();
        });
    }
    const auto real0 = std::chrono::steady_clock::now();
    Record r(36, 4);
    r.put<std::uint32_t>(16, 10'000'000); // 10 s
    ASSERT_TRUE(Send(h_, kGeneral, r, 4));
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real0)
            .count();
    std::lock_guard lock(machine().mutex());
    // The delay plus the request's own cost, nothing else.
    EXPECT_EQ(machine().clock().nowNs() - t0, 10'000'000'000ull + 100);
    EXPECT_TRUE(fired);
    EXPECT_EQ(firedAt, t0 + 5'000'000'000ull);
    // A driver that really slept would take 10 s, so the limit of 2 s tells the two apart and
    // still leaves room for a slow computer.
    EXPECT_LT(realMs, 2000);
}

TEST_F(DriverTest, EveryRequestCostsVirtualTime) {
    std::uint64_t t0;
    {
        std::lock_guard lock(machine().mutex());
        t0 = machine().clock().nowNs();
    }
    ReadPort(0x80, 1);
    ReadPort(0x80, 1);
    Record bad(27, 8);
    EXPECT_FALSE(Send(h_, kGeneral, bad, 8)); // refused requests cost time too
    std::lock_guard lock(machine().mutex());
    // Two port reads and the refused request, at 100 ns each.
    EXPECT_EQ(machine().clock().nowNs() - t0, 300u);
}

TEST_F(DriverTest, ConfigDwordRequestsDecodeLocationIndexAndValue) {
    // Read: status at +16, location at +24, index at +288, value at +292.
    auto [st, v] = Config(4, kLoc0300, 0);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(v, 0xFFF16E2Bu);
    // The reserved bits of the packed location are not part of the address.
    EXPECT_EQ(Config(4, kLoc0300 | 0x00FF0000, 0).second, 0xFFF16E2Bu);
    // A function that is not there reads all ones, with status 0.
    EXPECT_EQ(Config(4, 0x00000005, 0), std::make_pair(0u, 0xFFFFFFFFu));
    EXPECT_EQ(Config(4, 0x01000003, 0).second, 0xFFFFFFFFu); // same bus/device/function on segment 1
    // Write: the command register takes the value; the model sees the configuration write.
    recorder().clear();
    EXPECT_EQ(Config(5, kLoc0300, 1, 0x0006).first, 0u);
    EXPECT_EQ(Config(4, kLoc0300, 1).second & 0xFFFF, 0x0006u);
    bool seen = false;
    // The request names the register by dword index while the model sees a byte offset: index 1 is
    // offset 4. The list is searched because the configuration read just before may be recorded as
    // well.
    for (const Access& a : recorder().accesses(Space::Config))
        seen = seen || (a.write && a.offset == 4);
    EXPECT_TRUE(seen);
    // An index beyond 4 KiB of configuration space is refused with a failure status.
    EXPECT_EQ(Config(4, kLoc0300, 1024).first, 0xC86A4003u);

    const auto trace = hwahost::sim::Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().code, kPci);
    EXPECT_EQ(trace.front().functionId, 4u);
    EXPECT_EQ(trace.front().paramSize, 280u);
    EXPECT_EQ(trace.front().inLen, 296u);
}

TEST_F(DriverTest, ConfigRequestsFollowTheDriverKnob) {
    struct Case {
        const char* mode;
        std::uint32_t status;
    } cases[] = {{"refuse", 0xC86A4009}, {"fail", 0xC86A4003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Start(std::string(kDriverMachine) + "[driver]\npci_config = \"" + c.mode + "\"\n");
        for (std::uint64_t id : {4u, 5u}) {
            Record r(id, 280);
            // The value field holds 0x1234 before the request, so an answer written in spite of
            // the refusal would show. The request itself succeeds, and the refusal is found only
            // in the status field.
            r.put<std::uint32_t>(24, kLoc0300).put<std::uint32_t>(292, 0x1234);
            ASSERT_TRUE(Send(h_, kPci, r, 296));
            EXPECT_EQ(r.get<std::uint32_t>(16), c.status);
            EXPECT_EQ(r.get<std::uint32_t>(292), 0x1234u); // value untouched
        }
    }
}

TEST_F(DriverTest, UnknownCodesAndIdsFailWithInvalidFunction) {
    struct Case {
        std::uint32_t code;
        std::uint64_t id;
    } cases[] = {{kGeneral, 27},  {kGeneral, 40}, {kGeneral, 41}, {kGeneral, 42}, {kGeneral, 47},
                 {kGeneral, 99},  {kPci, 1},      {kPci, 2},      {kPci, 3},      {kPci, 6},
                 {kInterrupt, 4}, {kOs, 5},       {kOs, 9},       {0x6E2B2017, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " id " << std::dec << c.id);
        hwahost::sim::ClearTrace();
        Record r(c.id, 8);
        hwahost::Win32Error err = 0;
        EXPECT_FALSE(Send(h_, c.code, r, 24, &err));
        EXPECT_EQ(err, hwahost::kErrorInvalidFunction);
        const auto t = hwahost::sim::Trace();
        // A refused request still leaves exactly one entry in the trace. Clearing it in each round
        // keeps the count at 1 and makes the summary belong to this case.
        ASSERT_EQ(t.size(), 1u);
        EXPECT_NE(t[0].summary.find("unexpected"), std::string::npos) << t[0].summary;
    }
    // A request on a handle that is not a device fails with an invalid-handle error.
    Record r(1, 16);
    hwahost::Win32Error err = 0;
    EXPECT_FALSE(Send(0x12345, kGeneral, r, 32, &err));
    EXPECT_EQ(err, hwahost::kErrorInvalidHandle);
}

TEST_F(DriverTest, AddressesOutsideLiveEntriesAreRecordedBugchecks) {
    // Must come before the first bad address, since a bugcheck otherwise ends the process, as
    // BugcheckAbortsByDefault shows. Recorded ones fail the request with an error, and the test
    // can go on to the next case.
    hwahost::sim::RecordBugchecks(true);
    const Mapped m = Map(kBar0, 0x100);
    const Dma freed = AllocDma(64, 0);
    ASSERT_TRUE(FreeDma(freed.va));
    const Mapped gone = Map(kBar0 + 0x1000, 0x100);
    ASSERT_EQ(Unmap(gone.va, kBar0 + 0x1000, 0x100), 0u);
    std::vector<std::uint8_t> user(0x200);
    const auto userPtr = reinterpret_cast<std::uint64_t>(user.data());

    struct Case {
        const char* name;
        std::function<bool(hwahost::Win32Error*)> send;
        std::uint64_t va;
    } cases[] = {
        {"never mapped",
         [&](auto* e) {
             std::uint32_t v;
             return ReadMem(0xFFFFF8FFFFFF0000ull, 4, &v, e);
         },
         0xFFFFF8FFFFFF0000ull},
        {"in the guard gap",
         [&](auto* e) {
             std::uint32_t v;
             return ReadMem(m.va + 0x2000, 4, &v, e);
         },
         m.va + 0x2000},
        {"read across the end",
         [&](auto* e) {
             std::uint32_t v;
             // The first byte is inside the mapping, but 0xFE + 4 = 0x102 runs past its 0x100
             // bytes. The whole access has to be checked, not only its start.
             return ReadMem(m.va + 0xFE, 4, &v, e);
         },
         m.va + 0xFE},
        {"copy longer than the mapping", [&](auto* e) { return Copy(49, m.va, userPtr, 0x101, e); }, m.va},
        {"after unmap",
         [&](auto* e) {
             std::uint32_t v;
             return ReadMem(gone.va, 4, &v, e);
         },
         gone.va},
        {"after DMA free", [&](auto* e) { return Fill(freed.va, 0, 8, e); }, freed.va},
        {"user pointer as kernel address", [&](auto* e) { return Copy(51, userPtr, userPtr, 4, e); },
         userPtr},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hwahost::Win32Error err = 0;
        EXPECT_FALSE(c.send(&err));
        EXPECT_EQ(err, hwahost::kErrorNoAccess);
        const auto b = hwahost::sim::Bugchecks();
        // Each case must add exactly one bugcheck: none means that the address was accepted, and
        // two that one request was reported twice.
        ASSERT_EQ(b.size(), ++n);
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(c.va));
        EXPECT_NE(b.back().find(hex), std::string::npos) << b.back();
    }
    // Nothing reached the model.
    EXPECT_TRUE(recorder().accesses(Space::Memory).empty());
}

// An address used right before its mapping or DMA block goes is no better afterwards than one never
// handed out.
TEST_F(DriverTest, AddressesUsedJustBeforeTheyGoFaultAfterwards) {
    hwahost::sim::RecordBugchecks(true);
    const Mapped m = Map(kBar0, 0x100);
    std::uint32_t v = 0;
    // This access has to succeed first: a translation remembered from it would let the same
    // address work again after the unmap, which the next read must show not to happen. The DMA
    // block below is tested the same way.
    ASSERT_TRUE(ReadMem(m.va + 4, 4, &v));
    ASSERT_EQ(Unmap(m.va, kBar0, 0x100), 0u);
    EXPECT_FALSE(ReadMem(m.va + 4, 4, &v));
    const Dma d = AllocDma(64, 0);
    ASSERT_TRUE(Fill(d.va, 0x11, 8));
    ASSERT_TRUE(FreeDma(d.va));
    EXPECT_FALSE(Fill(d.va, 0x22, 8));
    EXPECT_EQ(hwahost::sim::Bugchecks().size(), 2u);
}

TEST_F(DriverTest, BugcheckRecordingCanComeFromTheMachine) {
    Start(std::string(kDriverMachine) + "[driver]\non_bugcheck = \"record\"\n");
    std::uint32_t v;
    EXPECT_FALSE(ReadMem(0xFFFFF80000001000ull, 4, &v));
    EXPECT_EQ(hwahost::sim::Bugchecks().size(), 1u);
}

TEST_F(DriverTest, BugcheckAbortsByDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern expects id 15, the four-byte memory read, and the full address, so that the
    // message alone tells which request went wrong.
    EXPECT_DEATH(
        {
            std::uint32_t v;
            ReadMem(0xFFFFF80000002000ull, 4, &v);
        },
        "simulated bugcheck: request 15 .*0xFFFFF80000002000");
}

TEST_F(DriverTest, UserBuffersAreProbed) {
    const Dma d = AllocDma(64, 0);
    // The three are null, an address in the kernel half, and one that starts in user space but
    // whose 64 bytes run past its end: 0x00007FFFFFFFFFF0 + 0x40 is above 0x00007FFFFFFFFFFF.
    // Checking only the first byte would let the last one through.
    for (std::uint64_t bad : {0ull, 0xFFFF800000001000ull, 0x00007FFFFFFFFFF0ull}) {
        SCOPED_TRACE(bad);
        hwahost::Win32Error err = 0;
        EXPECT_FALSE(Copy(49, d.va, bad, 64, &err));
        EXPECT_EQ(err, hwahost::kErrorNoAccess);
        EXPECT_FALSE(Copy(51, bad, d.va, 64, &err));
        EXPECT_EQ(err, hwahost::kErrorNoAccess);
    }
    // A bad user buffer is the caller's error and only fails the request, whereas a bad kernel
    // address is a bugcheck.
    EXPECT_TRUE(hwahost::sim::Bugchecks().empty());
    // Length 0 touches nothing and is not checked.
    EXPECT_TRUE(Copy(49, 0, 0, 0));
}

TEST_F(DriverTest, TraceRecordsEveryRequestWithDeclaredSizes) {
    hwahost::sim::ClearTrace();
    Record delay(36, 4);
    delay.put<std::uint32_t>(16, 7);
    ASSERT_TRUE(Send(h_, kGeneral, delay, 4));
    Map(kBar0, 0x100);
    Config(4, kLoc0300, 0);
    // The smallest record used here: one parameter byte, so the input length is 16 + 1 = 17. The
    // trace must show the length as sent, even though it is no multiple of the field sizes.
    Record sw(54, 1);
    sw.put<std::uint8_t>(16, 0);
    ASSERT_TRUE(Send(h_, kGeneral, sw, 17));

    const auto t = hwahost::sim::Trace();
    ASSERT_EQ(t.size(), 4u);
    struct Want {
        std::uint32_t code;
        std::uint64_t id;
        std::uint32_t size, inLen;
    } want[] = {{kGeneral, 36, 4, 4}, {kGeneral, 25, 40, 40}, {kPci, 4, 280, 296}, {kGeneral, 54, 1, 17}};
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].code, want[i].code);
        EXPECT_EQ(t[i].functionId, want[i].id);
        EXPECT_EQ(t[i].paramSize, want[i].size);
        EXPECT_EQ(t[i].inLen, want[i].inLen);
        EXPECT_FALSE(t[i].summary.empty());
        if (i > 0) {
            EXPECT_EQ(t[i].seq, t[i - 1].seq + 1);
        }
    }
    // The map request starts after the delay and the delay's own cost.
    EXPECT_EQ(t[1].virtualNs - t[0].virtualNs, 7000u + 100u);
    EXPECT_NE(t[0].summary.find("delay 7 us"), std::string::npos) << t[0].summary;
}

// Readers of the trace get each request's numbers, not only its summary: accesses with their address,
// width and value, mappings with both lengths, and the unmaps the driver refused or took with a mismatch.
TEST_F(DriverTest, TraceEntriesCarryTheRequestsNumbers) {
    using hwahost::TraceKind;
    using hwahost::TraceNote;
    const Mapped m = Map(kBar0 + 0x1F000, 0x4000);
    ASSERT_EQ(m.status, 0u);
    hwahost::sim::ClearTrace();
    WritePort(kIoBar + 4, 2, 0xBEEF);
    ASSERT_TRUE(WriteMem(m.va + 0x10, 4, 0x12345678));
    std::uint32_t v = 0;
    ASSERT_TRUE(ReadMem(m.va + 0x10, 1, &v));
    Config(5, kLoc0300, 15, 0x0B);
    // Names the start of the BAR and the length first asked for, not what was granted, so the
    // driver unmaps and notes a mismatch. The next call gives the right numbers but comes too
    // late, as the mapping is gone.
    EXPECT_EQ(Unmap(m.va, kBar0, 0x4000), 0u);
    EXPECT_EQ(Unmap(m.va, kBar0 + 0x1F000, 0x1000), 1u);

    const auto t = hwahost::sim::Trace();
    ASSERT_EQ(t.size(), 6u);
    struct Want {
        TraceKind kind;
        TraceNote note;
        std::uint8_t width;
        std::uint64_t a, b, c;
    } want[] = {
        {TraceKind::PortWrite, TraceNote::None, 2, kIoBar + 4, 0xBEEF, 0},
        {TraceKind::MemoryWrite, TraceNote::None, 4, m.va + 0x10, kBar0 + 0x1F010, 0x12345678},
        {TraceKind::MemoryRead, TraceNote::None, 1, m.va + 0x10, kBar0 + 0x1F010, v},
        {TraceKind::ConfigWrite, TraceNote::None, 0, kLoc0300, 15, 0x0B},
        {TraceKind::Text, TraceNote::UnmapMismatch, 0, m.va, kBar0, 0x4000},
        {TraceKind::Text, TraceNote::UnmapNotLive, 0, m.va, 0, 0},
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i].summary);
        EXPECT_EQ(t[i].kind, want[i].kind);
        EXPECT_EQ(t[i].note, want[i].note);
        // Only port and memory accesses have a width; it is 0 for configuration requests and for
        // notes.
        EXPECT_EQ(t[i].width, want[i].width);
        EXPECT_EQ(t[i].a, want[i].a);
        EXPECT_EQ(t[i].b, want[i].b);
        EXPECT_EQ(t[i].c, want[i].c);
        // The flag stays false even for the unmap that was refused: that request was completed and
        // carried its refusal in the status field.
        EXPECT_FALSE(t[i].failed);
    }

    // A mapping: the physical address, both lengths and the address handed out; a refused one its
    // address and length.
    hwahost::sim::ClearTrace();
    const Mapped clipped = Map(kBar0 + 0x1F800, 0x1000);
    EXPECT_EQ(Map(0xFFFFFFFFFFFFF000ull, 0x2000).status, 1u);
    const auto maps = hwahost::sim::Trace();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].kind, TraceKind::Map);
    EXPECT_EQ(maps[0].a, kBar0 + 0x1F800);
    // Both lengths share one number, the asked one in the upper 32 bits and the granted one in the
    // lower. From 0x1F800 to the end of the BAR at 0x20000 there are 0x800 bytes, so half of the
    // 0x1000 asked for is granted.
    EXPECT_EQ(maps[0].b, std::uint64_t{0x1000} << 32 | 0x800);
    EXPECT_EQ(maps[0].c, clipped.va);
    EXPECT_EQ(maps[1].kind, TraceKind::Text);
    EXPECT_EQ(maps[1].note, TraceNote::MapRefused);
    EXPECT_EQ(maps[1].a, 0xFFFFFFFFFFFFF000ull);
    EXPECT_EQ(maps[1].b, 0x2000u);
}

TEST_F(DriverTest, TraceCanAlsoGoToStateFile) {
    const std::string dir = FreshDir("traced");
    // Repeats the steps of Start by hand, because the test has to know the folder in order to find
    // the log below it.
    hwahost::CloseHandle(h_);
    hwahost::sim::ResetHost();
    LoadMachine(std::string(kDriverMachine) + "[driver]\ntrace_log = true\n", dir);
    hwahost::sim::StartDriverServiceForTests();
    h_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ReadPort(0x80, 1);
    const std::string log = ReadFile(std::filesystem::path(dir) / "state" / "trace.log");
    EXPECT_NE(log.find("id 1 size 16 inLen 32: port read 0x0080 w1 -> 0xFF"), std::string::npos) << log;
}

TEST_F(DriverTest, DebugSwitchSendsDriverTraceToDebugger) {
    hwahost::sim::CaptureDebugOutput(true);
    // Empties the capture, so that text from before this point cannot be taken for output of the
    // port read.
    hwahost::sim::TakeDebugOutput();
    ReadPort(0x80, 1);
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "");
    Record on(54, 1);
    on.put<std::uint8_t>(16, 1);
    ASSERT_TRUE(Send(h_, kGeneral, on, 17));
    ReadPort(0x80, 1);
    const std::string out = hwahost::sim::TakeDebugOutput();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the prefix.
    EXPECT_EQ(out.rfind("HWA(sim): ", 0), 0u) << out;
    EXPECT_NE(out.find("port read 0x0080 w1 -> 0xFF\n"), std::string::npos) << out;
    // The flag byte is not set because a fresh record is zero, which means off. Text that the
    // request itself may have produced is thrown away before the last read is checked.
    Record off(54, 1);
    ASSERT_TRUE(Send(h_, kGeneral, off, 17));
    hwahost::sim::TakeDebugOutput();
    ReadPort(0x80, 1);
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "");
    hwahost::sim::CaptureDebugOutput(false);
}

TEST_F(DriverTest, DeviceContextsAndInterruptHooks) {
    const std::uint64_t c1 = NewContext(), c2 = NewContext();
    EXPECT_NE(c1, 0u);
    EXPECT_NE(c2, 0u);
    EXPECT_NE(c1, c2);
    // An unbound context cannot be hooked.
    EXPECT_EQ(IntRequest(1, c1, 16), 1u);
    EXPECT_EQ(IntRequest(1, 0xBAD, 16), 1u);

    Record bind(1, 272);
    bind.put<std::uint64_t>(16, c1).put<std::uint32_t>(24, kLoc0300);
    Os(bind, 288);

    // Raises the interrupt from the device's side, without a request. The lock is taken inside, so
    // it is free again when the next request is sent.
    auto raise = [&] {
        std::lock_guard lock(machine().mutex());
        recorder().context()->raiseInterrupt(0);
    };
    raise(); // before the hook: does not count
    // The context is bound now, so the hook succeeds where it failed before the binding. The query
    // after it must give 0, which shows that the earlier interrupt was not kept for it.
    EXPECT_EQ(IntRequest(1, c1, 16), 0u);
    EXPECT_EQ(IntRequest(2, c1, 20), 0u);
    raise();
    EXPECT_EQ(IntRequest(2, c1, 20), 1u);
    EXPECT_EQ(IntRequest(2, c1, 20), 1u); // stays set until unhooked
    EXPECT_EQ(IntRequest(3, c1, 16), 0u);
    EXPECT_EQ(IntRequest(3, c1, 16), 1u); // not hooked any more
    EXPECT_EQ(IntRequest(2, c1, 20), 0u);

    // A context bound to a location where no function is present cannot be hooked.
    Record bind2(1, 272);
    bind2.put<std::uint64_t>(16, c2).put<std::uint32_t>(24, 0x00000009);
    Os(bind2, 288);
    EXPECT_EQ(IntRequest(1, c2, 16), 1u);

    // Freeing the context drops the binding and the hook.
    EXPECT_EQ(IntRequest(1, c1, 16), 0u);
    Record freeCtx(4, 8);
    freeCtx.put<std::uint64_t>(16, c1);
    Os(freeCtx, 24);
    EXPECT_EQ(IntRequest(3, c1, 16), 1u);
    EXPECT_EQ(IntRequest(1, c1, 16), 1u);

    // No function has a network-driver device path yet.
    Record path(2, 272);
    path.put<std::uint64_t>(16, c2);
    // Fills the path field to the end of the record, 24 + 264 = 288, so an empty string in the
    // answer must have been written by the driver and is not left from the zeroed buffer.
    std::memset(path.data() + 24, 'x', 264);
    Os(path, 288);
    EXPECT_EQ(path.get<std::uint8_t>(24), 0);
}

TEST_F(DriverTest, InUseMarksAndCloseAnswer) {
    Start(std::string(kDriverMachine) + "[driver]\nin_use = [\"03:00.1\"]\nclose_answer = 2\n");
    // The flag goes in at +281 and the answer comes back in the byte before it: 1 when the request
    // was carried out, 0 when another holder has the function. Both helpers use the same answer
    // offset.
    auto mark = [&](std::uint32_t packed, std::uint8_t flag) {
        Record r(7, 272);
        r.put<std::uint32_t>(16, packed).put<std::uint32_t>(276, 0xA55A5AA5).put<std::uint8_t>(281, flag);
        Os(r, 272);
        return r.get<std::uint8_t>(280);
    };
    auto inUse = [&](std::uint32_t packed) {
        Record r(8, 272);
        r.put<std::uint32_t>(16, packed);
        Os(r, 272);
        return r.get<std::uint8_t>(280);
    };
    const std::uint32_t loc0301 = 0x3 | (1u << 13);
    EXPECT_EQ(inUse(loc0301), 1);   // another holder marked it
    EXPECT_EQ(mark(loc0301, 1), 0); // so we cannot
    EXPECT_EQ(inUse(kLoc0300), 0);
    EXPECT_EQ(mark(kLoc0300, 1), 1);
    EXPECT_EQ(inUse(kLoc0300), 1);
    EXPECT_EQ(inUse(kLoc0300 | 0x00AA0000), 1); // reserved bits are not compared
    EXPECT_EQ(mark(kLoc0300, 0), 1);
    EXPECT_EQ(inUse(kLoc0300), 0);
    // The answer is 1 as for a successful unmark, so a caller cannot tell from it that the mark is
    // still there; only the query after it shows that.
    EXPECT_EQ(mark(loc0301, 0), 1); // unmarking never takes another holder's mark away
    EXPECT_EQ(inUse(loc0301), 1);

    Record close(6, 4);
    Os(close, 4);
    EXPECT_EQ(close.get<std::uint32_t>(16), 2u);
}

TEST_F(DriverTest, ProcessScopedTwinsAreServedLikeTheirTwins) {
    // Ids 55 to 59 match 38, 39, 25, 26 and 37. The records have the same layout as far as these
    // tests use it, and some also carry the value 1234 behind the common fields, which must not
    // change the outcome.
    const Mapped m = Map(kBar0, 0x100, 57);
    ASSERT_EQ(m.status, 0u);
    Record q(59, 24);
    q.put<std::uint64_t>(24, m.va + 4).put<std::uint64_t>(32, 1234);
    ASSERT_TRUE(Send(h_, kGeneral, q, 24));
    EXPECT_EQ(q.get<std::uint64_t>(16), kBar0 + 4);
    Record um(58, 40);
    um.put<std::uint64_t>(24, m.va).put<std::uint64_t>(32, kBar0).put<std::uint32_t>(40, 0x100);
    ASSERT_TRUE(Send(h_, kGeneral, um, 40));
    EXPECT_EQ(um.get<std::uint32_t>(16), 0u);
    Record al(55, 32);
    al.put<std::uint32_t>(24, 256).put<std::uint64_t>(40, 1234);
    ASSERT_TRUE(Send(h_, kGeneral, al, 32));
    ASSERT_NE(al.get<std::uint64_t>(16), 0u);
    Record fr(56, 16);
    fr.put<std::uint64_t>(16, al.get<std::uint64_t>(16)).put<std::uint64_t>(24, 1234);
    EXPECT_TRUE(Send(h_, kGeneral, fr, 16));
    EXPECT_EQ(machine().dma().leakCount(), 0u);
    bool logged = false;
    for (const auto& line : machine().logLines())
        logged = logged || line.find("twin") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Each request reaches the device of its own handle, however the handles take turns, and a handle
// that went away (closed here, closed on another thread, or dropped by a reset) fails at once.
// A static object that makes its first request while it is made and closes its handle at exit (as a
// program's fixture of the simulated host does): by then the main thread's request cache and turn
// registration are gone, and the close must leave them alone for the process to end cleanly.
TEST_F(DriverTest, AHandleClosedAtExitByAStaticObjectEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct CloseAtExit {
        Handle handle;
        // Failures end the process with 2 here and 1 in the destructor, so the exit code names the
        // step. std::_Exit is used because it ends the process without running destructors of
        // static objects.
        explicit CloseAtExit(Handle h) : handle(h) {
            Record r(1, 16);
            r.put<std::uint64_t>(24, 0x80);
            if (!Send(handle, kGeneral, r, 32)) // the request cache now holds the handle
                std::_Exit(2);
        }
        ~CloseAtExit() {
            if (!hwahost::CloseHandle(handle))
                std::_Exit(1);
        }
    };
    // The static object is made only in the child process. It takes over the handle, so h_ is
    // cleared, and std::exit then runs its destructor after the thread-local objects of the main
    // thread are gone. Exit code 0 means that both the request and the late close worked.
    EXPECT_EXIT(
        {
            static CloseAtExit atExit(h_);
            h_ = hwahost::kInvalid;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DriverTest, RequestsGoToTheirOwnHandleUntilItGoes) {
    // The netdrv line is added to the [[pci]] entry at the end of the text and gives that function
    // a second device to open, next to the driver's own.
    Start(std::string(kDriverMachine) + "netdrv = { name = \"Ethernet\" }\n");
    const Handle net = hwahost::dev::OpenDevice("\\\\.\\{6E2B0000-0000-0000-0000-000000030000}");
    ASSERT_NE(net, hwahost::kInvalid);
    hwahost::sim::ClearTrace();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Record r(1, 16);
        r.put<std::uint64_t>(24, 0x80);
        hwahost::Win32Error err = 0;
        EXPECT_TRUE(Send(h_, kGeneral, r, 32));
        // The second try follows directly on the first, so that the handle used last is once the
        // other one and once the same one.
        for (int again = 0; again < 2; ++again) {
            EXPECT_FALSE(Send(net, kGeneral, r, 32, &err)) << "the network driver knows no driver requests";
            EXPECT_EQ(err, hwahost::kErrorInvalidFunction);
        }
        EXPECT_TRUE(Send(h_, kGeneral, r, 32));
        // Each round adds only the two requests on the driver's handle, since those the network
        // driver refuses are not traced: 2 entries after the first round, 4 after the second and 6
        // after the third.
        EXPECT_EQ(hwahost::sim::Trace().size(), std::size_t(2 * round + 2));
    }

    auto fails = [](Handle h) {
        Record r(1, 16);
        hwahost::Win32Error err = 0;
        return !Send(h, kGeneral, r, 32, &err) && err == hwahost::kErrorInvalidHandle;
    };
    // Opened before the first handle is closed, so the closed handle has to fail although another
    // one to the same device is still good.
    const Handle second = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ReadPort(0x80, 1);
    ASSERT_TRUE(hwahost::CloseHandle(h_));
    EXPECT_TRUE(fails(h_));
    h_ = second;
    ReadPort(0x80, 1);
    // Closed on another thread of the simulated host (which waits for it in virtual time).
    struct Closer {
        Handle handle;
        std::atomic<bool> closed{false};
    } closer{second};
    const Handle thread = hwahost::thread::Create(
        [](void* p) -> std::uint32_t {
            auto* c = static_cast<Closer*>(p);
            c->closed = hwahost::CloseHandle(c->handle);
            return 0;
        },
        &closer, nullptr);
    ASSERT_NE(thread, hwahost::kNull);
    // The thread works on a local object of this test, so the wait must be over before the flag is
    // read and before the object goes out of scope.
    EXPECT_EQ(hwahost::thread::WaitForThread(thread, hwahost::kInfinite), hwahost::kWaitObject0);
    EXPECT_TRUE(hwahost::CloseHandle(thread));
    EXPECT_TRUE(closer.closed);
    EXPECT_TRUE(fails(second));
    h_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ReadPort(0x80, 1);
    // Both remaining handles are dropped without being closed. TearDown closes h_ once more, which
    // then fails harmlessly because its result is ignored.
    hwahost::sim::ResetHost();
    EXPECT_TRUE(fails(h_));
    EXPECT_TRUE(fails(net));
}

// ---- opening the device ------------------------------------------------------------------------

class OpenDeviceTest : public testing::Test {
  protected:
    // There is no matching SetUp, because each case of the test begins with a reset of its own.
    void TearDown() override { hwahost::sim::ResetHost(); }
};

TEST_F(OpenDeviceTest, OpensOnlyWhileServiceRunsForAnAdministrator) {
    struct Case {
        const char* name;
        const char* extra; // machine text
        bool start;        // service running
        const char* path;
        hwahost::Win32Error error; // 0 = opens
    } cases[] = {
        {"running, admin", "", true, "\\\\.\\HWA", 0},
        {"names are case-insensitive", "", true, "\\\\.\\hwa", 0},
        {"service not running", "", false, "\\\\.\\HWA", hwahost::kErrorFileNotFound},
        {"another device", "", true, "\\\\.\\HWB", hwahost::kErrorFileNotFound},
        {"not an administrator", "[user]\nadmin = false\n", true, "\\\\.\\HWA", hwahost::kErrorAccessDenied},
        {"deny-only administrator", "[user]\nadmin = \"deny-only\"\n", true, "\\\\.\\HWA",
         hwahost::kErrorAccessDenied},
        {"open error knob", "[driver]\ndevice_open_error = 1275\n", true, "\\\\.\\HWA", 1275},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hwahost::sim::ResetHost();
        LoadMachine(std::string("[machine]\nname = \"open\"\n") + c.extra, FreshDir("m"));
        if (c.start)
            hwahost::sim::StartDriverServiceForTests();
        // Clears what the loading and the service start may have left, so the error compared below
        // comes from OpenDevice. The value 1275 of the last case is handed through from the
        // machine text unchanged.
        hwahost::SetLastError(0);
        const Handle h = hwahost::dev::OpenDevice(c.path);
        if (c.error == 0) {
            EXPECT_NE(h, hwahost::kInvalid);
            EXPECT_TRUE(hwahost::CloseHandle(h));
            EXPECT_FALSE(hwahost::CloseHandle(h)); // closed once only
            EXPECT_EQ(hwahost::GetLastError(), hwahost::kErrorInvalidHandle);
        } else {
            EXPECT_EQ(h, hwahost::kInvalid);
            EXPECT_EQ(hwahost::GetLastError(), c.error);
        }
    }
    // Closing the invalid-handle value succeeds.
    EXPECT_TRUE(hwahost::CloseHandle(hwahost::kInvalid));
}

} // namespace
