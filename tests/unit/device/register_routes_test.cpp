// The register routes every family builds on: the memory, address/data-port and direct-port accessors
// refuse a bad handle, a missing value pointer, a missing window and an access past the register space
// before they touch anything, and otherwise reach the register the offset names; the route records
// hold them; the helpers that read-modify-write through the device API write nothing after a failed
// read, and key writes leave no register trace.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_api.h"
#include "devicegen_i.h"
#include "family_fixture.h"
#include "hwaprim.h"

namespace {

using familytest::FamilyAdapterTest;

constexpr u32 kRouteSpace = 0x100; // the register space the tests' family declares
constexpr char kIoBar[] = "bar1 = { kind = \"io\", size = 0x400, base = 0x3000 }\n";

// One accessor with a uniform shape: it reads or writes `width` bytes at `offset`.
struct RouteAccessor {
    const char* name;
    bool port; // reaches the I/O BAR (else the mapped window)
    u32 width;
    bool read;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, u32, bool nullValue)> call;
};

template <typename T>
std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, u32, bool)> Reader(HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32,
                                                                                   T*)) {
    return [read](HWA_ADAPTER_HANDLE h, u32 offset, bool nullValue) {
        T value{};
        return read(h, offset, nullValue ? nullptr : &value);
    };
}
template <typename T>
std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, u32, bool)> Writer(HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32,
                                                                                    T)) {
    return [write](HWA_ADAPTER_HANDLE h, u32 offset, bool) {
        return write(h, offset, static_cast<T>(0x5A5A5A5A));
    };
}

std::vector<RouteAccessor> Accessors() {
    return {
        {"mapped read 32", false, 4, true, Reader(_HwaReadMacRegister32Mapped)},
        {"mapped write 32", false, 4, false, Writer(_HwaWriteMacRegister32Mapped)},
        {"mapped read 16", false, 2, true, Reader(_HwaReadMacRegister16Mapped)},
        {"mapped write 16", false, 2, false, Writer(_HwaWriteMacRegister16Mapped)},
        {"mapped read 8", false, 1, true, Reader(_HwaReadMacRegister8Mapped)},
        {"mapped write 8", false, 1, false, Writer(_HwaWriteMacRegister8Mapped)},
        {"address/data read", true, 4, true, Reader(_HwaReadMacRegister32PortIo)},
        {"address/data write", true, 4, false, Writer(_HwaWriteMacRegister32PortIo)},
        {"direct port read 32", true, 4, true, Reader(_HwaReadMacRegister32DirectPort)},
        {"direct port write 32", true, 4, false, Writer(_HwaWriteMacRegister32DirectPort)},
        {"direct port read 16", true, 2, true, Reader(_HwaReadMacRegister16DirectPort)},
        {"direct port write 16", true, 2, false, Writer(_HwaWriteMacRegister16DirectPort)},
        {"direct port read 8", true, 1, true, Reader(_HwaReadMacRegister8DirectPort)},
        {"direct port write 8", true, 1, false, Writer(_HwaWriteMacRegister8DirectPort)},
    };
}

class RegisterRouteTest : public FamilyAdapterTest {
  protected:
    void TearDown() override {
        if (window_ != nullptr) {
            (void)HwaUnmapAddress(window_, Machine().bar(kEndpoint, 0).base, kRouteSpace);
            window_ = nullptr;
        }
        FamilyAdapterTest::TearDown();
    }

    // Opens the endpoint with an I/O BAR and gives the adapter the route's window, base and space.
    void OpenWithRoutes() {
        Open(kIoBar);
        u32 length = kRouteSpace;
        ASSERT_EQ(HwaMmapAddress(&window_, Machine().bar(kEndpoint, 0).base, &length), 0u);
        adapter_->RegisterWindow = window_;
        adapter_->IoBase = Machine().bar(kEndpoint, 1).base;
        adapter_->RegisterSpaceBytes = kRouteSpace;
    }

    // The endpoint's register and port accesses since the trace was cleared.
    static std::size_t DeviceAccesses() {
        return kestrup_test::TraceAccesses({.space = hwasim::Space::Memory, .function = kEndpoint}).size() +
               kestrup_test::TraceAccesses({.space = hwasim::Space::Io, .function = kEndpoint}).size();
    }

    static constexpr hwasim::Bdf kEndpoint{0, 3, 0, 0};
    void* window_ = nullptr;
};

TEST_F(RegisterRouteTest, EveryAccessorRefusesBeforeItTouchesAnything) {
    OpenWithRoutes();
    for (const RouteAccessor& a : Accessors()) {
        SCOPED_TRACE(a.name);
        const u32 last = kRouteSpace - a.width;
        hwahost::sim::ClearTrace();

        EXPECT_EQ(a.call(Foreign(), 0, false), HWA_ADAPTER_HANDLE_INVALID);
        EXPECT_EQ(a.call(nullptr, 0, false), HWA_ADAPTER_HANDLE_INVALID);
        if (a.read) {
            EXPECT_EQ(a.call(handle_, 0, true), HWA_PARAMETER_INVALID);
        }
        // Past the space: the first offset whose access would run over its end, and one far beyond.
        EXPECT_EQ(a.call(handle_, last + 1, false), HWA_INVALID_MAC_REGISTER);
        EXPECT_EQ(a.call(handle_, 0xFFFFFFFFu, false), HWA_INVALID_MAC_REGISTER);

        // The window missing: the mapped window NULL, or no I/O BAR.
        void* window = adapter_->RegisterWindow;
        const u64 ioBase = adapter_->IoBase;
        if (a.port) {
            adapter_->IoBase = 0;
        } else {
            adapter_->RegisterWindow = nullptr;
        }
        EXPECT_EQ(a.call(handle_, 0, false), HWA_IO_FAILURE);
        EXPECT_EQ(a.call(handle_, last + 1, false), HWA_IO_FAILURE) << "the missing window is named first";
        adapter_->RegisterWindow = window;
        adapter_->IoBase = ioBase;

        // A space of 0 (a family that never set it) allows nothing.
        adapter_->RegisterSpaceBytes = 0;
        EXPECT_EQ(a.call(handle_, 0, false), HWA_INVALID_MAC_REGISTER);
        adapter_->RegisterSpaceBytes = kRouteSpace;

        // None of these reached the device; the last register of the space does.
        EXPECT_EQ(DeviceAccesses(), 0u);
        EXPECT_EQ(a.call(handle_, last, false), 0u);
        EXPECT_NE(DeviceAccesses(), 0u);
    }

    // A released adapter's handle is refused like any other value outside the table.
    HWA_ADAPTER_HANDLE released = handle_;
    (void)HwaUnmapAddress(window_, Machine().bar(kEndpoint, 0).base, kRouteSpace);
    window_ = nullptr;
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    handle_ = nullptr;
    for (const RouteAccessor& a : Accessors()) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.call(released, 0, false), HWA_ADAPTER_HANDLE_INVALID);
    }
}

TEST_F(RegisterRouteTest, EachRouteReachesTheRegisterItsOffsetNames) {
    OpenWithRoutes();
    hwasim::TestEndpointModel* endpoint = Endpoint();

    // The mapped window: offset into BAR 0, at every width, up to the last byte of the space.
    endpoint->setRegister(0, 0xFC, 0x11223344);
    u32 value32 = 0;
    u16 value16 = 0;
    u8 value8 = 0;
    EXPECT_EQ(_HwaReadMacRegister32Mapped(handle_, 0xFC, &value32), 0u);
    EXPECT_EQ(value32, 0x11223344u);
    EXPECT_EQ(_HwaReadMacRegister16Mapped(handle_, 0xFE, &value16), 0u);
    EXPECT_EQ(value16, 0x1122u);
    EXPECT_EQ(_HwaReadMacRegister8Mapped(handle_, 0xFF, &value8), 0u);
    EXPECT_EQ(value8, 0x11u);
    EXPECT_EQ(_HwaWriteMacRegister32Mapped(handle_, 0x10, 0xCAFEF00D), 0u);
    EXPECT_EQ(_HwaWriteMacRegister16Mapped(handle_, 0x14, 0xBEEF), 0u);
    EXPECT_EQ(_HwaWriteMacRegister8Mapped(handle_, 0x16, 0x7E), 0u);
    EXPECT_EQ(endpoint->registerValue(0, 0x10), 0xCAFEF00Du);
    EXPECT_EQ(endpoint->registerValue(0, 0x14), 0x007EBEEFu);

    // The address/data pair: the offset at I/O base + 0, the value at + 4.
    EXPECT_EQ(_HwaWriteMacRegister32PortIo(handle_, 0x40, 0x01020304), 0u);
    EXPECT_EQ(endpoint->registerValue(1, 0), 0x40u);
    EXPECT_EQ(endpoint->registerValue(1, 4), 0x01020304u);
    endpoint->setRegister(1, 4, 0xA5A5A5A5);
    EXPECT_EQ(_HwaReadMacRegister32PortIo(handle_, 0x80, &value32), 0u);
    EXPECT_EQ(value32, 0xA5A5A5A5u);
    EXPECT_EQ(endpoint->registerValue(1, 0), 0x80u);

    // Direct ports: I/O base + offset.
    EXPECT_EQ(_HwaWriteMacRegister32DirectPort(handle_, 0x20, 0x55667788), 0u);
    EXPECT_EQ(_HwaWriteMacRegister16DirectPort(handle_, 0x24, 0x99AA), 0u);
    EXPECT_EQ(_HwaWriteMacRegister8DirectPort(handle_, 0x26, 0xBB), 0u);
    EXPECT_EQ(endpoint->registerValue(1, 0x20), 0x55667788u);
    EXPECT_EQ(endpoint->registerValue(1, 0x24), 0x00BB99AAu);
    EXPECT_EQ(_HwaReadMacRegister32DirectPort(handle_, 0x24, &value32), 0u);
    EXPECT_EQ(value32, 0x00BB99AAu);
    EXPECT_EQ(_HwaReadMacRegister16DirectPort(handle_, 0x22, &value16), 0u);
    EXPECT_EQ(value16, 0x5566u);
    EXPECT_EQ(_HwaReadMacRegister8DirectPort(handle_, 0x26, &value8), 0u);
    EXPECT_EQ(value8, 0xBBu);
}

TEST_F(RegisterRouteTest, TheRouteRecordsHoldTheirRoutesAccessors) {
    struct RecordCase {
        const char* name;
        const HWA_ADAPTER_FUNCTIONS* record;
        const void* read32;
        const void* write32;
        bool narrow; // also the 8- and 16-bit slots
    };
    const auto address = [](auto f) { return reinterpret_cast<const void*>(f); };
    const RecordCase cases[] = {
        {"mapped", &_HwaMappedRegisterRoute, address(_HwaReadMacRegister32Mapped),
         address(_HwaWriteMacRegister32Mapped), false},
        {"mapped, all widths", &_HwaMappedRegisterRouteAllWidths, address(_HwaReadMacRegister32Mapped),
         address(_HwaWriteMacRegister32Mapped), true},
        {"address/data port", &_HwaPortRegisterRoute, address(_HwaReadMacRegister32PortIo),
         address(_HwaWriteMacRegister32PortIo), false},
        {"direct port", &_HwaDirectPortRegisterRoute, address(_HwaReadMacRegister32DirectPort),
         address(_HwaWriteMacRegister32DirectPort), true},
        {"configuration window", &_HwaConfigWindowRegisterRoute, address(_HwaReadMacRegister32ViaIo),
         address(_HwaWriteMacRegister32ViaIo), false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWA_ADAPTER_FUNCTIONS table{};
        _HwaApplyOperationRecord(&table, c.record);
        EXPECT_EQ(address(table.ReadMacRegister32), c.read32);
        EXPECT_EQ(address(table.WriteMacRegister32), c.write32);
        EXPECT_EQ(table.ReadMacRegister16 != nullptr, c.narrow);
        EXPECT_EQ(table.WriteMacRegister8 != nullptr, c.narrow);
        // Nothing but register slots.
        table.ReadMacRegister32 = nullptr;
        table.WriteMacRegister32 = nullptr;
        table.ReadMacRegister16 = nullptr;
        table.ReadMacRegister8 = nullptr;
        table.WriteMacRegister16 = nullptr;
        table.WriteMacRegister8 = nullptr;
        const HWA_ADAPTER_FUNCTIONS empty{};
        EXPECT_EQ(std::memcmp(&table, &empty, sizeof(table)), 0);
    }
}

TEST(RegisterLocation, AnAccessMustLieWhollyInsideItsWindow) {
    u8 window[16] = {};
    u8* address = nullptr;
    EXPECT_EQ(_HwaLocateRegister(window, 16, 12, 4, &address), 0u);
    EXPECT_EQ(address, window + 12);
    EXPECT_EQ(_HwaLocateRegister(window, 16, 13, 4, &address), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaLocateRegister(window, 16, 15, 1, nullptr), 0u) << "the address is optional";
    EXPECT_EQ(_HwaLocateRegister(window, 2, 0, 4, &address), HWA_INVALID_MAC_REGISTER)
        << "wider than the window";
    // An index scaled to bytes beyond 32 bits stays beyond the window.
    EXPECT_EQ(_HwaLocateRegister(window, 16, 0x100000000ull, 4, &address), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaLocateRegister(window, 16, ~0ull, 1, &address), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaLocateRegister(nullptr, 16, 0, 4, &address), HWA_IO_FAILURE);
}

// ---- helpers through the device API ----

// The register and PHY files behind the fake family's slots: reads of the failing offset fail.
std::vector<std::pair<u32, u32>> g_rmwWrites;
u32 g_rmwMac[8];
u16 g_rmwPhy[8];
constexpr u32 kFailingOffset = 0x1C;

HWA_STATUS RmwReadMac(HWA_ADAPTER_HANDLE, u32 offset, u32* value) {
    if (offset == kFailingOffset) {
        return HWA_TIMEOUT_ERROR;
    }
    *value = g_rmwMac[offset / 4 % 8];
    return 0;
}
HWA_STATUS RmwWriteMac(HWA_ADAPTER_HANDLE, u32 offset, u32 value) {
    g_rmwWrites.emplace_back(offset, value);
    g_rmwMac[offset / 4 % 8] = value;
    return 0;
}
HWA_STATUS RmwReadPhy(HWA_ADAPTER_HANDLE, u32 reg, u16* value) {
    if (reg == kFailingOffset) {
        return HWA_TIMEOUT_ERROR;
    }
    *value = g_rmwPhy[reg % 8];
    return 0;
}
HWA_STATUS RmwWritePhy(HWA_ADAPTER_HANDLE, u32 reg, u16 value) {
    g_rmwWrites.emplace_back(0x1000 + reg, value);
    g_rmwPhy[reg % 8] = value;
    return 0;
}
// Paged access: page and register folded into one PHY register number.
HWA_STATUS RmwReadPhyEx(HWA_ADAPTER_HANDLE h, u32 page, u32 reg, u16* value) {
    return RmwReadPhy(h, page * 0x100 + reg, value);
}
HWA_STATUS RmwWritePhyEx(HWA_ADAPTER_HANDLE h, u32 page, u32 reg, u16 value) {
    return RmwWritePhy(h, page * 0x100 + reg, value);
}

class RegisterHelperTest : public FamilyAdapterTest {
  protected:
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
            a->Functions.ReadMacRegister32 = RmwReadMac;
            a->Functions.WriteMacRegister32 = RmwWriteMac;
            a->Functions.ReadPhyRegister16 = RmwReadPhy;
            a->Functions.WritePhyRegister16 = RmwWritePhy;
            a->Functions.ReadPhyRegister16Ex = RmwReadPhyEx;
            a->Functions.WritePhyRegister16Ex = RmwWritePhyEx;
        };
        std::memset(g_rmwMac, 0, sizeof(g_rmwMac));
        std::memset(g_rmwPhy, 0, sizeof(g_rmwPhy));
        g_rmwWrites.clear();
    }
};

TEST_F(RegisterHelperTest, ReadModifyWriteKeepsTheOtherBitsAndWritesNothingAfterAFailedRead) {
    Open();
    g_rmwMac[1] = 0xF0F0F0F0;
    g_rmwPhy[2] = 0x00FF;
    g_rmwPhy[3] = 0xAAAA; // page 1, register 3 folds to 0x103: % 8 is 3
    EXPECT_EQ(_HwaModifyMacReg(handle_, 0x4, 0x000000F0, 0x0000000F), 0u);
    EXPECT_EQ(_HwaReadMacReg(handle_, 0x4), 0xF0F0F00Fu);
    EXPECT_EQ(_HwaModifyPhyReg(handle_, 2, 0x000F, 0x0100), 0u);
    EXPECT_EQ(_HwaReadPhyReg(handle_, 2), 0x01F0);
    EXPECT_EQ(_HwaModifyPhyRegEx(handle_, 1, 3, 0xFF00, 0x0001), 0u);
    EXPECT_EQ(_HwaReadPhyRegEx(handle_, 1, 3), 0x00ABu);

    // The plain write helpers pass the value through.
    _HwaWriteMacReg(handle_, 0x8, 0x12345678);
    _HwaWritePhyReg(handle_, 5, 0x4321);
    _HwaWritePhyRegEx(handle_, 2, 6, 0x8765);
    EXPECT_EQ(g_rmwWrites, (std::vector<std::pair<u32, u32>>{{0x4, 0xF0F0F00F},
                                                             {0x1002, 0x01F0},
                                                             {0x1103, 0x00AB},
                                                             {0x8, 0x12345678},
                                                             {0x1005, 0x4321},
                                                             {0x1206, 0x8765}}));

    // A read that fails: its status, nothing written, and 0 from the value-returning reads.
    g_rmwWrites.clear();
    EXPECT_EQ(_HwaModifyMacReg(handle_, kFailingOffset, 0, 1), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(_HwaModifyPhyReg(handle_, kFailingOffset, 0, 1), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(_HwaModifyPhyRegEx(handle_, 0, kFailingOffset, 0, 1), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(_HwaModifyMacReg(Foreign(), 0x4, 0, 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(g_rmwWrites.empty());
    EXPECT_EQ(_HwaReadPhyReg(handle_, kFailingOffset), 0);
    EXPECT_EQ(_HwaReadPhyRegEx(handle_, 0, kFailingOffset), 0);
}

TEST_F(RegisterHelperTest, KeyMaterialGoesThroughTheSlotWithoutARegisterTrace) {
    Open();
    _HwaSetDebugMask(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE);
    (void)DebugBodies();
    _HwaWriteMacRegQuiet(handle_, 0x10, 0x5EC12E7);
    EXPECT_EQ(_HwaReadMacRegQuiet(handle_, 0x10), 0x5EC12E7u);
    EXPECT_EQ(_HwaReadMacRegQuiet(handle_, kFailingOffset), 0u);
    EXPECT_TRUE(DebugBodies().empty());
    // The traced helpers print the same access.
    EXPECT_EQ(_HwaReadMacReg(handle_, 0x10), 0x5EC12E7u);
    EXPECT_EQ(DebugBodies().size(), 1u);
    _HwaSetDebugMask(0);

    // A bad handle or an empty slot: nothing happens.
    g_rmwWrites.clear();
    _HwaWriteMacRegQuiet(Foreign(), 0x10, 1);
    EXPECT_EQ(_HwaReadMacRegQuiet(Foreign(), 0x10), 0u);
    adapter_->Functions.WriteMacRegister32 = nullptr;
    adapter_->Functions.ReadMacRegister32 = nullptr;
    _HwaWriteMacRegQuiet(handle_, 0x10, 1);
    EXPECT_EQ(_HwaReadMacRegQuiet(handle_, 0x10), 0u);
    EXPECT_TRUE(g_rmwWrites.empty());
}

TEST_F(FamilyAdapterTest, TheHandleCheckAnswersTheObjectOfATableEntryOnly) {
    Open();
    EXPECT_EQ(_HwaAdapterOf(handle_), adapter_);
    EXPECT_EQ(_HwaAdapterOf(nullptr), nullptr);
    EXPECT_EQ(_HwaAdapterOf(Foreign()), nullptr);
    HWA_ADAPTER_HANDLE released = handle_;
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    handle_ = nullptr;
    EXPECT_EQ(_HwaAdapterOf(released), nullptr);
}

} // namespace
