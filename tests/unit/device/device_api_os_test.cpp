// The public device API entries that hand the adapter to the operating-system layer: interrupts,
// DMA memory and the I/O base of a device description.
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "hwahost/sim.h"

namespace {

using deviceapitest::DeviceApiTest;

// Each test calls the entries with a live handle and with one they must refuse or tolerate, then
// judges them by what they leave behind. Interrupt calls are read back from the simulated driver's
// request trace and DMA calls from the debug text. Both records accumulate, so each is emptied
// before the calls that count. The I/O base lookup works only on a description built by hand.
constexpr std::uint32_t kInterruptCode = 0x6E2B200F;

TEST_F(DeviceApiTest, InterruptEntriesReachTheDriverForALiveHandleOnly) {
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaInitializeInterrupts(Foreign()), 1u);
    EXPECT_EQ(HwaUninitializeInterrupts(Foreign()), 1u);
    EXPECT_EQ(HwaHasInterruptOccurred(Foreign()), FALSE);
    // Must be checked before the live calls: a refused handle may not cause any driver request.
    EXPECT_TRUE(hwahost::sim::Trace().empty());
    HwaInitializeInterrupts(handle_);
    HwaHasInterruptOccurred(handle_);
    HwaUninitializeInterrupts(handle_);
    // The live calls' results are ignored; what counts is that requests 1, 2 and 3 each arrived
    // exactly once.
    EXPECT_EQ(Requests(kInterruptCode, 1), 1);
    EXPECT_EQ(Requests(kInterruptCode, 2), 1);
    EXPECT_EQ(Requests(kInterruptCode, 3), 1);
}

TEST_F(DeviceApiTest, DeviceDmaMemoryIsAnnouncedOncePerCallingLine) {
    _HwaSetDebugMask(0x200000);
    (void)DebugBodies();
    u64 physical = 0;
    void* first = HwaAllocateDeviceDmaMemory(handle_, 4096, 4096, &physical, "ring.cpp", 120);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(physical, 0u);
    void* second = HwaAllocateDeviceDmaMemory(handle_, 2048, 64, nullptr, "ring.cpp", 120);
    ASSERT_NE(second, nullptr);
    // The null handle gets no memory and adds no debug line.
    EXPECT_EQ(HwaAllocateDeviceDmaMemory(nullptr, 64, 64, nullptr, "ring.cpp", 130), nullptr);
    HwaFreeDeviceDmaMemory(handle_, first, "ring.cpp", 200);
    HwaFreeDeviceDmaMemory(handle_, second, "ring.cpp", 201);
    HwaFreeDeviceDmaMemory(handle_, nullptr, "ring.cpp", 202);
    const std::vector<std::string> lines = DebugBodies();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Device DMA memory allocation called from file ring.cpp line 120\n");
    EXPECT_EQ(lines[1].rfind("Physical: 0x", 0), 0u);
    EXPECT_NE(lines[1].find(", Virtual: 0x"), std::string::npos);
    // Guards against a doubled prefix on the printed addresses.
    EXPECT_EQ(lines[1].find("0x0x"), std::string::npos);
    EXPECT_NE(lines[1].find(", bytes: 4096, Alignment: 4096\n"), std::string::npos);
    EXPECT_NE(lines[2].find(", bytes: 2048, Alignment: 64\n"), std::string::npos);
    EXPECT_EQ(lines[3].rfind("File ring.cpp, Line 200, Freeing virtual address ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("File ring.cpp, Line 201, Freeing virtual address ", 0), 0u);
}

TEST_F(DeviceApiTest, IoBaseOfADeviceDescriptionKeepsItsLow16Bits) {
    HWA_DEVICE device{};
    device.Signature = HWA_DEVICE_SIGNATURE;
    device.ResourceCount = 2;
    device.Resources[0] = {HWA_RESOURCE_MEMORY, 0xF7C00000};
    device.Resources[1] = {HWA_RESOURCE_IO, 0x1E021};
    // A value no answer below gives, so an output left unwritten shows.
    u64 ioBase = 77;
    EXPECT_EQ(HwaGetIoBaseAddressFromDevice(nullptr, &device, &ioBase), 0u);
    EXPECT_EQ(ioBase, 0xE021u);
    // The I/O entry stays in the array but lies past the count, so the lookup must succeed with
    // base 0.
    device.ResourceCount = 1;
    EXPECT_EQ(HwaGetIoBaseAddressFromDevice(handle_, &device, &ioBase), 0u);
    EXPECT_EQ(ioBase, 0u);
    EXPECT_EQ(HwaGetIoBaseAddressFromDevice(handle_, &device, nullptr), 1u);
}

} // namespace
