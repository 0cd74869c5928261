// The kernel-driver request senders against the simulated driver, which decodes the records from
// its own reading of the protocol: what goes on the wire, what comes back, and what happens when
// the library has no driver connection.
#include <cstring>
#include <functional>
#include <string>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "ioctl_fixture.h"
#include "scratch.h"

namespace {

using ioctltest::DriverTest;
using ioctltest::kRecorderBdf;

// Sends driver requests through the library and judges them by the driver's trace, the values
// handed back and the state of the simulated machine. The DriverTest cases start connected, with a
// recorder at 03:00.0 and an empty trace, so a case that expects silence must clear the trace
// again after any request of its own setup. Contexts, mappings and DMA buffers returned by one
// call feed later calls, which makes the order of calls part of the tests. The last test builds
// its own host in a child process and checks the requests sent while that process exits.
constexpr u32 kGeneral = 0x6E2B2007;
constexpr u32 kPci = 0x6E2B200B;
constexpr u32 kInterrupt = 0x6E2B200F;
constexpr u32 kOs = 0x6E2B2013;

// Zeroes the whole record before setting the packed location, so that the fields a test does not
// fill hold zeros rather than stack contents when the record is handed to a sender. The segment is
// fixed at 0.
HWA_DEVICE_LOCATION Location(u8 bus, u8 device, u8 function) {
    HWA_DEVICE_LOCATION l;
    std::memset(&l, 0, sizeof l);
    l.Location = HWA_MAKE_LOCATION(0, bus, device, function);
    return l;
}

// The codes are written out as numbers so that a change in the macros shows here. With the usual
// Windows layout, 0x6E2B2007 splits into device type 0x6E2B, access 0, function 0x801 (0x2007 >>
// 2) and method 3; the other three differ in the function, 0x802 to 0x804.
TEST(IoctlCodes, AreBuiltFromDeviceTypeFunctionAndMethod) {
    EXPECT_EQ(HWA_IOCTL_GENERAL, kGeneral);
    EXPECT_EQ(HWA_IOCTL_PCI, kPci);
    EXPECT_EQ(HWA_IOCTL_INTERRUPT, kInterrupt);
    EXPECT_EQ(HWA_IOCTL_OS, kOs);
}

// One row per sender: the request it makes must show in the driver's trace with the designed
// control code, function id, parameter size and declared input length.
TEST_F(DriverTest, EverySenderPutsItsDesignedRecordOnTheWire) {
    u8* bar = MapBar0();
    u64 dmaPhys = 0;
    // A kernel buffer that the fill, copy and physical address rows work on. The furthest byte
    // they touch is at 64 + 16 = 80, well inside the 4096 allocated.
    u64 dma = _HwaIoctlAllocateDmaMemory(4096, 4096, &dmaPhys, FALSE);
    ASSERT_NE(dma, 0u);
    const u64 port = Bar(2);
    const u64 kva = reinterpret_cast<u64>(bar);
    const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
    u8 user[64] = {};
    // These carry results from one row to a later one: the map row fills the address the unmap row
    // gives back, and the context created in one row is bound, hooked and freed in others. The
    // lambdas capture them by reference, so each reads the value current when its row runs.
    u64 mapped = 0, processDma = 0, context = 0;
    HWA_DEVICE_LOCATION list[2];
    u8 header[256];
    char path[300];

    // 'size' is the parameter size the driver saw and 'inLen' the input length declared with the
    // request. In this table they are either equal or 16 bytes apart, so both must be stated for a
    // new row.
    struct Row {
        const char* name;
        std::function<void()> send;
        u32 code;
        u64 id;
        u32 size, inLen;
    };
    // The rows run from top to bottom and depend on it. Unmap must follow its map, free its
    // allocation, and the interrupt rows must come after the context is created and bound. A row
    // moved out of its group would work on a stale or zero handle.
    const Row rows[] = {
        {"read port 8", [&] { _HwaIoctlReadPort8(port); }, kGeneral, 1, 16, 32},
        {"read port 16", [&] { _HwaIoctlReadPort16(port); }, kGeneral, 2, 16, 32},
        {"read port 32", [&] { HwaReadPort32(port); }, kGeneral, 3, 16, 32},
        {"write port 8", [&] { _HwaIoctlWritePort8(port, 1); }, kGeneral, 7, 24, 40},
        {"write port 16", [&] { _HwaIoctlWritePort16(port, 1); }, kGeneral, 8, 24, 40},
        {"write port 32", [&] { HwaWritePort32(port, 1); }, kGeneral, 9, 24, 40},
        {"read memory 8", [&] { _HwaIoctlReadMemory8(kva); }, kGeneral, 13, 16, 32},
        {"read memory 16", [&] { _HwaIoctlReadMemory16(kva); }, kGeneral, 14, 16, 32},
        {"read memory 32", [&] { HwaReadMemory32(bar); }, kGeneral, 15, 16, 32},
        {"write memory 8", [&] { _HwaIoctlWriteMemory8(kva, 1); }, kGeneral, 19, 24, 40},
        {"write memory 16", [&] { _HwaIoctlWriteMemory16(kva, 1); }, kGeneral, 20, 24, 40},
        {"write memory 32", [&] { HwaWriteMemory32(bar, 1); }, kGeneral, 21, 24, 40},
        {"map",
         [&] {
             // The length is passed by pointer because the driver may grant less than was asked.
             // The unmap row repeats 0x100 as a constant, so the offset and length here must stay
             // well inside the BAR.
             u32 len = 0x100;
             _HwaIoctlMapMemory(&mapped, Bar(0) + 0x2000, &len, FALSE);
         },
         kGeneral, 25, 40, 40},
        {"unmap", [&] { _HwaIoctlUnmapMemory(mapped, Bar(0) + 0x2000, 0x100, FALSE); }, kGeneral, 26, 40, 40},
        {"delay", [&] { HwaDelayMicroseconds(3); }, kGeneral, 36, 4, 4},
        {"physical address", [&] { _HwaIoctlGetPhysicalAddress(dma, FALSE); }, kGeneral, 37, 24, 24},
        {"allocate DMA", [&] { processDma = _HwaIoctlAllocateDmaMemory(4096, 16, nullptr, FALSE); }, kGeneral,
         38, 32, 32},
        {"free DMA", [&] { _HwaIoctlFreeDmaMemory(processDma, FALSE); }, kGeneral, 39, 16, 16},
        {"fill", [&] { _HwaIoctlKMemset(dma, 0x5A, 16); }, kGeneral, 48, 24, 24},
        {"kernel to user", [&] { _HwaIoctlKtoUMemcpy(user, dma, 16); }, kGeneral, 49, 24, 24},
        {"kernel to kernel", [&] { _HwaIoctlKtoKMemcpy(dma + 64, dma, 16); }, kGeneral, 50, 24, 24},
        {"user to kernel", [&] { _HwaIoctlUtoKMemcpy(dma, user, 16); }, kGeneral, 51, 24, 24},
        {"driver debug output", [&] { _HwaSetKzDriverDebugPrint(0); }, kGeneral, 54, 1, 17},
        {"allocate DMA, process", [&] { processDma = _HwaIoctlAllocateDmaMemory(4096, 16, nullptr, TRUE); },
         kGeneral, 55, 32, 32},
        {"free DMA, process", [&] { _HwaIoctlFreeDmaMemory(processDma, TRUE); }, kGeneral, 56, 16, 16},
        {"map, process",
         [&] {
             u32 len = 0x100;
             _HwaIoctlMapMemory(&mapped, Bar(0) + 0x3000, &len, TRUE);
         },
         kGeneral, 57, 40, 40},
        {"unmap, process", [&] { _HwaIoctlUnmapMemory(mapped, Bar(0) + 0x3000, 0x100, TRUE); }, kGeneral, 58,
         40, 40},
        {"physical address, process", [&] { _HwaIoctlGetPhysicalAddress(dma, TRUE); }, kGeneral, 59, 24, 24},
        {"PCI device count", [&] { _HwaIoctlGetPciDeviceCount(); }, kPci, 1, 2, 18},
        {"PCI device list",
         [&] {
             // The capacity offered decides the record size: two entries of 264 bytes plus 0x10700
             // give 67856 bytes, and 16 more are declared as input. Changing n means changing
             // 'list' and both sizes.
             u16 n = 2;
             _HwaIoctlGetPciDeviceList(list, &n);
         },
         kPci, 2, 2 * 264 + 0x10700, 2 * 264 + 0x10700 + 16},
        {"PCI header", [&] { _HwaIoctlReadPciConfigHeader(&here, 0, header); }, kPci, 3, 536, 552},
        {"PCI read dword",
         [&] {
             u32 v;
             _HwaIoctlReadPciConfigDword(&here, 0, &v);
         },
         kPci, 4, 280, 296},
        {"PCI write dword", [&] { _HwaIoctlWritePciConfigDword(&here, 15, 0x0B); }, kPci, 5, 280, 296},
        {"create context", [&] { context = _HwaIoctlCreateDeviceContext(); }, kOs, 3, 8, 24},
        {"bind context", [&] { _HwaIoctlBindDeviceContext(context, here.Location); }, kOs, 1, 272, 288},
        {"device path", [&] { _HwaIoctlGetDevicePath(context, path, sizeof path); }, kOs, 2, 272, 288},
        {"hook interrupt", [&] { _HwaIoctlHookInterrupt(context); }, kInterrupt, 1, 16, 16},
        {"interrupt occurred", [&] { _HwaIoctlHasInterruptOccurred(context); }, kInterrupt, 2, 16, 16},
        {"unhook interrupt", [&] { _HwaIoctlUnhookInterrupt(context); }, kInterrupt, 3, 16, 16},
        {"mark in use", [&] { _HwaIoctlSetDeviceInUse(&here, 1); }, kOs, 7, 272, 272},
        {"in use?", [&] { _HwaIsAdapterInUseOs(&here); }, kOs, 8, 272, 272},
        {"free context", [&] { _HwaIoctlFreeDeviceContext(context); }, kOs, 4, 8, 24},
        {"close", [&] { _HwaCloseKzDriverConnection(); }, kOs, 6, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the requests of the setup above and of the row before, so that the trace holds
        // what this one sender did.
        hwahost::sim::ClearTrace();
        row.send();
        const auto trace = Trace();
        // Fails if a sender issues nothing or splits its work over two requests. It has to be an
        // ASSERT, since trace[0] below does not exist when the trace is empty; the rows after a
        // failure are then not run.
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].code, row.code);
        EXPECT_EQ(trace[0].functionId, row.id);
        EXPECT_EQ(trace[0].paramSize, row.size);
        EXPECT_EQ(trace[0].inLen, row.inLen);
    }
}

// Without a driver connection nothing is sent; each sender answers its preset (and the PCI
// senders a failure status instead of a made-up success).
TEST_F(DriverTest, WithoutAConnectionNothingIsSentAndThePresetsStand) {
    // Mapped while the connection still stands, to get a real non-null address. With a null one
    // the memory rows could be answered by the argument checks and would say nothing about the
    // missing connection.
    u8* bar = MapBar0();
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    // The mapping above left its request in the trace; without this the check for an empty trace
    // at the end would fail.
    hwahost::sim::ClearTrace();
    EXPECT_FALSE(_HwaIsKzDriverConnected());

    const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
    u8 user[16];
    std::memset(user, 0x11, sizeof user);
    // Simulated time, not wall time. The delay row asks for ten seconds and expects this clock not
    // to have moved at all.
    const u64 before = NowNs();

    // Each row is a predicate, so one row can check an answer together with the output parameters.
    // Functions without a result are put before a comma and followed by true: such a row shows
    // that the call returns, and the trace check after the loop shows that it sent nothing.
    struct Row {
        const char* name;
        std::function<bool()> holds;
    };
    const Row rows[] = {
        {"port reads answer 0",
         [&] { return HwaReadPort8(0x80) == 0 && HwaReadPort16(0x80) == 0 && HwaReadPort32(0xCFC) == 0; }},
        {"port writes answer 0",
         [&] { return HwaWritePort8(0x80, 1) == 0 && HwaWritePort32(0xCF8, 0x80000000) == 0; }},
        {"memory reads answer 0",
         [&] { return HwaReadMemory8(bar) == 0 && HwaReadMemory16(bar) == 0 && HwaReadMemory32(bar) == 0; }},
        {"memory writes answer 0",
         [&] { return HwaWriteMemory8(bar, 1) == 0 && HwaWriteMemory32(bar, 1) == 0; }},
        {"map answers 1 and no address",
         [&] {
             // Starts out non-null so that finding nullptr afterwards proves the call cleared it.
             // The length, by contrast, must come back as it was passed.
             void* out = bar;
             u32 len = 0x1000;
             return HwaMmapAddress(&out, Bar(0), &len) == 1 && out == nullptr && len == 0x1000;
         }},
        {"unmap answers 1", [&] { return HwaUnmapAddress(bar, Bar(0), 0x1000) == 1; }},
        {"physical address is 0", [&] { return HwaGetPhysicalMemoryAddress(bar) == 0; }},
        {"DMA allocation fails",
         [&] {
             // Set to 1 first, because a physical address of 0 must be something the failed
             // allocation wrote and not what was there before.
             u64 phys = 1;
             return HwaAllocateMemoryNonPaged(4096, 16, &phys, __FILE__) == nullptr && phys == 0;
         }},
        {"DMA free is silent", [&] { return HwaFreeMemoryNonPaged(bar, __FILE__, __LINE__), true; }},
        {"delays return at once", [&] { return HwaDelayMilliseconds(10000), NowNs() == before; }},
        {"copies leave the user buffer alone",
         [&] {
             // The buffer was filled with 0x11 beforehand; its first and last bytes stand for the
             // whole. The returned pointer is the destination even though nothing was copied, so
             // callers cannot tell a failed copy from its result.
             return HwaKtoUMemcpy(user, bar, sizeof user) == user && user[0] == 0x11 && user[15] == 0x11;
         }},
        {"fill and kernel copies return their destination",
         [&] {
             return HwaKMemset(bar, 0, 4) == bar && HwaKtoKMemcpy(bar, bar + 8, 4) == bar &&
                    HwaUtoKMemcpy(bar, user, 4) == bar;
         }},
        {"driver debug switch fails", [&] { return _HwaSetKzDriverDebugPrint(1) == FALSE; }},
        {"PCI dword read fails with all ones",
         [&] {
             // The starting value 0 differs from the expected all ones, which are what a PCI read
             // of an absent function gives. A caller that ignores the status therefore still sees
             // "no device".
             u32 v = 0;
             return _HwaIoctlReadPciConfigDword(&here, 0, &v) == HWA_DRIVER_CONNECTION_FAILED &&
                    v == 0xFFFFFFFFu;
         }},
        {"PCI dword write fails",
         [&] { return _HwaIoctlWritePciConfigDword(&here, 1, 7) == HWA_DRIVER_CONNECTION_FAILED; }},
        {"PCI header read fails and leaves the buffer",
         [&] {
             // Unlike the dword read, a failed header read does not put all ones in the buffer, so
             // a caller has to look at the status before using it.
             u8 header[256];
             std::memset(header, 0x22, sizeof header);
             return _HwaIoctlReadPciConfigHeader(&here, 0, header) == HWA_DRIVER_CONNECTION_FAILED &&
                    header[0] == 0x22;
         }},
        {"PCI list fails",
         [&] {
             HWA_DEVICE_LOCATION list[1];
             u16 n = 1;
             return _HwaIoctlGetPciDeviceList(list, &n) == HWA_DRIVER_CONNECTION_FAILED;
         }},
        {"PCI count is 0", [&] { return _HwaIoctlGetPciDeviceCount() == 0; }},
        {"interrupt hook and unhook answer 1",
         [&] { return _HwaIoctlHookInterrupt(5) == 1 && _HwaIoctlUnhookInterrupt(5) == 1; }},
        {"no interrupt occurred", [&] { return _HwaIoctlHasInterruptOccurred(5) == 0; }},
        {"no device context", [&] { return _HwaIoctlCreateDeviceContext() == 0; }},
        {"empty device path",
         [&] {
             // Seven characters and the terminator fill the array exactly. A first byte of zero
             // then shows that the call wrote an empty string instead of leaving the old text.
             char path[8] = "xxxxxxx";
             _HwaIoctlGetDevicePath(5, path, sizeof path);
             return path[0] == '\0';
         }},
        {"bind and free are silent",
         [&] { return _HwaIoctlBindDeviceContext(5, here.Location), _HwaIoctlFreeDeviceContext(5), true; }},
        {"in-use mark and query answer 0",
         [&] { return _HwaIoctlSetDeviceInUse(&here, 1) == 0 && _HwaIsAdapterInUseOs(&here) == 0; }},
        {"close answers 0", [&] { return _HwaCloseKzDriverConnection() == 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.holds());
    }
    // Checked once for all rows together: a request sent by any of them would still be in the
    // trace, since nothing clears it inside the loop.
    EXPECT_TRUE(Trace().empty());
}

// The library is connected in this test, so the answers come from the argument checks alone. Each
// call has one bad argument and is otherwise valid. Note that a write through a null address
// answers 1, while a write without a connection answers 0.
TEST_F(DriverTest, ArgumentChecksSendNothing) {
    u16 count = 1;
    HWA_DEVICE_LOCATION list[1];
    const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
    void* out = nullptr;
    u32 length = 0x1000;
    EXPECT_EQ(HwaMmapAddress(&out, Bar(0), nullptr), 1u);
    EXPECT_EQ(HwaMmapAddress(nullptr, Bar(0), &length), 1u);
    EXPECT_EQ(HwaReadMemory32(nullptr), 0u);
    EXPECT_EQ(HwaWriteMemory32(nullptr, 5), 1u);
    HwaFreeMemoryNonPaged(nullptr, __FILE__, __LINE__);
    EXPECT_EQ(_HwaIoctlReadPciConfigDword(&here, 0, nullptr), 1u);
    EXPECT_EQ(_HwaIoctlReadPciConfigHeader(&here, 0, nullptr), 1u);
    EXPECT_EQ(_HwaIoctlGetPciDeviceList(nullptr, &count), 1u);
    EXPECT_EQ(_HwaIoctlGetPciDeviceList(list, nullptr), 1u);
    EXPECT_TRUE(Trace().empty());
}

// The driver decodes the location at +24, the index at +288 and the value at +292 by its own
// reading of the record; reading back what was written proves both sides agree.
TEST_F(DriverTest, ConfigurationDwordRequestsReachTheFunction) {
    const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
    u32 value = 0;
    // The index counts dwords, not bytes. Index 0 covers bytes 0 to 3, with the vendor id 0x6E2B
    // in the low half and the device id 0xFFF1 in the high half.
    ASSERT_EQ(_HwaIoctlReadPciConfigDword(&here, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFF16E2Bu); // the recorder's device and vendor ids

    // Index 15 is byte offset 15 * 4 = 0x3C. The value also sets a bit in the next byte, 0x3D, so
    // the check below masks the answer down to the low byte, 0x0B.
    ASSERT_EQ(_HwaIoctlWritePciConfigDword(&here, 15, 0x0000010B), 0u); // interrupt line
    ASSERT_EQ(_HwaIoctlReadPciConfigDword(&here, 15, &value), 0u);
    EXPECT_EQ(value & 0xFFu, 0x0Bu);
    // Reads the model's configuration space directly, past the library and the driver, so that a
    // mistake made the same way in reading and writing cannot hide.
    EXPECT_EQ(Machine().configRead(kRecorderBdf, 0x3C, 1), 0x0Bu);

    // No function sits at 09:01.0. The request itself succeeds with status 0 and the value is all
    // ones, so absence has to be recognised by the value and not by the status.
    const HWA_DEVICE_LOCATION absent = Location(9, 1, 0);
    ASSERT_EQ(_HwaIoctlReadPciConfigDword(&absent, 0, &value), 0u);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(DriverTest, ConfigurationStatusesOtherThanZeroGiveTheCallerAllOnes) {
    struct Mode {
        const char* knob;
        HWA_STATUS status;
    } modes[] = {{"refuse", HWA_IO_DRIVER_CALL_FAILED}, {"fail", HWA_PCI_CONFIG_NOT_AVAILABLE}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.knob);
        // Builds a new machine for each mode, since the way the driver answers configuration
        // requests is part of the description. Start also reconnects the library and clears the
        // trace.
        Start(std::string("[driver]\npci_config = \"") + mode.knob + "\"\n");
        const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
        // Any value other than all ones will do; it shows that the failing read overwrites the
        // caller's variable.
        u32 value = 0x1234;
        EXPECT_EQ(_HwaIoctlReadPciConfigDword(&here, 0, &value), mode.status);
        EXPECT_EQ(value, 0xFFFFFFFFu);
        EXPECT_EQ(_HwaIoctlWritePciConfigDword(&here, 15, 1), mode.status);
    }
}

TEST_F(DriverTest, DeviceContextsAndInUseMarksFollowTheLocationRecord) {
    const HWA_DEVICE_LOCATION here = Location(3, 0, 0);
    const HWA_DEVICE_LOCATION other = Location(4, 0, 0);
    const u64 context = _HwaIoctlCreateDeviceContext();
    ASSERT_NE(context, 0u);
    EXPECT_NE(_HwaIoctlCreateDeviceContext(), context);

    // For the interrupt calls 0 means success and 1 refusal. The same context is refused before
    // the bind and accepted after it, and a second unhook is refused because the first already
    // removed the hook.
    EXPECT_EQ(_HwaIoctlHookInterrupt(context), 1u); // not bound to a function yet
    _HwaIoctlBindDeviceContext(context, here.Location);
    EXPECT_EQ(_HwaIoctlHookInterrupt(context), 0u);
    EXPECT_EQ(_HwaIoctlHasInterruptOccurred(context), 0u);
    EXPECT_EQ(_HwaIoctlUnhookInterrupt(context), 0u);
    EXPECT_EQ(_HwaIoctlUnhookInterrupt(context), 1u);

    EXPECT_EQ(_HwaIsAdapterInUseOs(&here), 0u);
    // Here 1 is the answer for a mark that was carried out, both when setting and when clearing
    // it; without a connection the answer is 0. The mark belongs to the location, so the function
    // on bus 4 stays unmarked.
    EXPECT_EQ(_HwaIoctlSetDeviceInUse(&here, 1), 1u);
    EXPECT_EQ(_HwaIsAdapterInUseOs(&here), 1u);
    EXPECT_EQ(_HwaIsAdapterInUseOs(&other), 0u);
    EXPECT_EQ(_HwaIoctlSetDeviceInUse(&here, 0), 1u);
    EXPECT_EQ(_HwaIsAdapterInUseOs(&here), 0u);
    _HwaIoctlFreeDeviceContext(context);
    EXPECT_EQ(_HwaCloseKzDriverConnection(), 0u);
}

TEST_F(DriverTest, MappingGrantsTheLengthUpToTheEndOfTheBarAndSaysSo) {
    const u32 bar0Size = static_cast<u32>(Machine().bar(kRecorderBdf, 0).size);
    // The mapping line is printed under this mask bit, so it has to be on before the call.
    _HwaSetDebugMask(0x200000);
    hwahost::sim::CaptureDebugOutput(true);
    void* kva = nullptr;
    u32 length = 0x2000;
    // Starts 0x1000 bytes before the end of BAR0 and asks for 0x2000. Only 0x1000 remain, so the
    // call succeeds with 'length' cut from 8192 to 4096.
    const HWA_STATUS status = HwaMmapAddress(&kva, Bar(0) + bar0Size - 0x1000, &length);
    const std::string printed = hwahost::sim::TakeDebugOutput();
    // Capture and mask are process-wide and are put back before the first ASSERT, which would
    // otherwise leave them on for the following tests when it fails.
    hwahost::sim::CaptureDebugOutput(false);
    _HwaSetDebugMask(0);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(kva, nullptr);
    EXPECT_EQ(length, 0x1000u);
    char expected[200];
    // The line shows addresses with %08X, so the expected text takes the low 32 bits of both. It
    // is searched for within the output rather than compared with all of it.
    std::snprintf(expected, sizeof expected,
                  "Mapped VirtualAddress = %08X, PhysAddr = %08X, Req Len: 8192, Actual Len: 4096\n",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(kva)),
                  static_cast<unsigned>(Bar(0) + bar0Size - 0x1000));
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    // Unmapping takes the granted length, not the one first asked for.
    EXPECT_EQ(HwaUnmapAddress(kva, Bar(0) + bar0Size - 0x1000, length), 0u);
    EXPECT_EQ(HwaUnmapAddress(kva, Bar(0) + bar0Size - 0x1000, length), 1u); // gone already
}

} // namespace

// A program keeping its simulated host in a static object, as the benchmarks do: made on first use with
// a register window mapped and the gigabit board's adapter open, given back at exit. The main thread's
// request records go before the static objects, and the requests of the release and the unmap must
// still go out (and the process end with its own status).
TEST(RequestsAtExit, AStaticObjectGivesItsAdapterAndMappingBackAtExit) {
    // This style runs the test binary anew for the child, so the static object and the library
    // start from a fresh process and not from what earlier tests left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each stage ends the process with its own code: 2 for the machine, 3 for mapping or opening
    // the adapter, 4 for the release, 5 for the unmap. They use _Exit, which runs no destructors,
    // so a half-built host is not torn down.
    struct HostAtExit {
        hwahost::Handle driver = hwahost::kInvalid;
        void* window = nullptr;
        u64 windowPhys = 0;
        u32 windowLength = 0x1000;
        HWA_ADAPTER_HANDLE adapter = nullptr;

        HostAtExit() {
            const char* text =
                "[machine]\nname = \"at-exit\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                "model = \"recorder\"\n\n[[pci]]\naddress = \"0000:00:1f.6\"\nmodel = \"gbe-hub\"\n"
                "vendor = 0x6E2B\ndevice = 0xC93E\n";
            std::string error;
            if (!hwahost::sim::LoadMachineText(text, kestrup_test::ScratchDir("ioctl").string(), &error))
                std::_Exit(2);
            // The service must be running before its device can be opened, and the library needs
            // the handle before the mapping below can send anything.
            hwahost::sim::StartDriverServiceForTests();
            driver = hwahost::dev::OpenDevice("\\\\.\\HWA");
            _HwaSetKzDriverHandle(driver);
            windowPhys = hwahost::sim::CurrentMachine().bar(kRecorderBdf, 0).base;
            HWA_DEVICE_LOCATION location = Location(0, 0x1F, 6);
            u32 status = 0;
            if (HwaMmapAddress(&window, windowPhys, &windowLength) != 0 ||
                HwaInitializeAdapter(location, nullptr, &adapter, HWA_INIT_FLAGS_UPDATE_TOOL) !=
                    HWA_SUCCESS ||
                HwaReadMacRegister32(adapter, 0x0008, &status) != HWA_SUCCESS)
                std::_Exit(3);
        }
        // Gives things back in reverse, with the connection kept until the last request is out. If
        // the handle were cleared first, the unmap would answer 1 and the process would end with
        // code 5.
        ~HostAtExit() {
            if (HwaReleaseAdapter(adapter) != HWA_SUCCESS)
                std::_Exit(4);
            if (HwaUnmapAddress(window, windowPhys, windowLength) != 0)
                std::_Exit(5);
            _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
            hwahost::CloseHandle(driver);
            hwahost::sim::ResetHost();
        }
    };
    // Nothing may construct the object before the child statement does. std::exit destroys the
    // main thread's thread-local objects first and static objects afterwards, which is the order
    // under test; a failing destructor replaces the 0 with its own code.
    EXPECT_EXIT(
        {
            static HostAtExit host;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
