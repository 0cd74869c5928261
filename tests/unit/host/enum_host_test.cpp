// The simulated operating system's side of device enumeration, spoken directly through the host
// seam: the class device lists and their properties, the device registry keys and resource lists,
// the simulated network drivers' devices and requests, the kernel driver's device-path answer, the
// management interface, and the machine-file checks of their keys.
#include <cstring>

#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;
namespace reg = hwahost::reg;
namespace setupdi = hwahost::setupdi;
namespace wmi = hwahost::wmi;
using hwahost::Handle;

namespace {

// The same GUID that kLink3 and the DeviceClasses key below spell as text. The binary form selects
// the interface list and the text form names the links, so a change to one needs the other changed
// too.
constexpr setupdi::Guid kLanInterface = {
    0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};
// Instance id of the function at 0000:03:00.0 in kMachine, built from the fields Board writes,
// with the subsystem (E6F1) before the subsystem vendor (4D6B). The tail carries the address: bus
// 4 gives 2b6e0004, and device 3, function 4 gives 3 * 8 + 4 = 28, written 1C.
constexpr const char* kBoardId = "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0003&0&00";
// Interface GUIDs the simulated drivers get when the machine file gives none; the last group
// carries the bus, so 03:00.0 ends in 000000030000.
constexpr const char* kGuid3 = "{6E2B0000-0000-0000-0000-000000030000}";
constexpr const char* kGuid4 = "{6E2B0000-0000-0000-0000-000000040000}";
// The instance id of kBoardId with its backslashes turned into '#', then the interface class GUID,
// then a reference string that repeats kGuid3. The reference string and its backslash take 39
// characters, which the device test cuts off to get the bare link.
constexpr const char* kLink3 =
    "\\\\?\\PCI#VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0003&0&00#"
    "{ad498944-762f-11d0-8dcb-00c04fc3358c}\\{6E2B0000-0000-0000-0000-000000030000}";
// Takes a 4-byte object identifier as input and puts the answer in the output buffer. It works on
// adapter and interface handles; the control device refuses it.
constexpr std::uint32_t kQueryGlobalStats = 0x00170002;
// Sent to a control device with one 20-byte record as both input and output: identifier at offset
// 0, result from offset 12.
constexpr std::uint32_t kDriverControl = 0x00172800;
constexpr std::uint32_t kOidStop = 0xFF0201F6;
constexpr std::uint32_t kOidStart = 0xFF0201F5;
constexpr std::uint32_t kOidControlName = 0xFF0201A9;
constexpr std::uint32_t kOidMediaConnect = 0x00010114;

// Makes one [[pci]] table. All boards share the same ids, so their instance ids differ just in the
// address tail. `extra` lands inside the same table and may hold several lines.
std::string Board(const std::string& address, const std::string& extra = "") {
    return "[[pci]]\naddress = \"" + address +
           "\"\nmodel = \"recorder\"\nvendor = 0x6E2B\ndevice = 0xC93E\nsubsystem_vendor = 0x4D6B\n"
           "subsystem = 0xE6F1\nrevision = 0x03\nclass = 0x020000\nirq = 11\n" +
           extra + "\n";
}

// The tests refer to these functions by list index: 03, 04, 05, 07 and 08 are 0 to 4 and
// 0001:02:03.4 is 5, because 06 is hidden. A board added or moved here shifts those indexes and
// the resource map numbers. "differ" gives the translated lists another interrupt vector than the
// raw ones.
const std::string kMachine =
    "[resources]\ntranslated = \"differ\"\n\n" +
    Board("0000:03:00.0", "netdrv = { desc = \"Orvane(R) Gigabit Adapter\", name = \"Ethernet 2\" }") +
    Board("0000:04:00.0", "netdrv = { oid = \"control-device\", state = \"stopped\" }") +
    Board("0000:05:00.0", "enum = [\"no-location\", \"wcos-key\"]") +
    Board("0000:06:00.0", "enum = \"hidden\"\nnetdrv = \"running\"") +
    Board("0000:07:00.0", "enum = \"no-instance-id\"") + Board("0000:08:00.0", "enum = \"no-key\"") +
    Board("0001:02:03.4", "location_text = \"slot 7 (odd text)\"");

class EnumHostTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    void TearDown() override { hwahost::sim::ResetHost(); }
    // Puts the [machine] table in front, so `body` must begin with a table header of its own or
    // its first keys would fall into [machine].
    void Load(const std::string& body) { LoadMachine("[machine]\nname = \"enum\"\n" + body, FreshDir("m")); }

    static std::string InstanceId(Handle list, std::uint32_t i) {
        char buf[300] = {};
        return setupdi::GetDeviceInstanceId(list, i, buf, sizeof buf, nullptr) ? buf : "<none>";
    }
    // Makes no further host call after a failure, so a test can still read the reason with
    // GetLastError straight afterwards.
    static std::string Location(Handle list, std::uint32_t i) {
        char buf[300] = {};
        std::uint32_t type = 0;
        return setupdi::GetDeviceRegistryProperty(list, i, setupdi::LocationInformation, &type, buf,
                                                  sizeof buf, nullptr)
                   ? buf
                   : "<none>";
    }
    // Returns the bytes of one value. An empty result can mean a missing key, a failed query or a
    // value without data; tests that must tell these apart call the registry directly.
    static std::vector<std::uint8_t> Value(const std::string& key, const char* name,
                                           std::uint32_t* type = nullptr) {
        Handle k = hwahost::kNull;
        if (reg::OpenKeyLocalMachine(key.c_str(), reg::Access::Read, &k) != 0)
            return {};
        std::vector<std::uint8_t> data(4096);
        // Goes in as the capacity and comes back as the number of bytes stored, which the resize
        // below relies on.
        std::uint32_t size = static_cast<std::uint32_t>(data.size());
        const auto e = reg::QueryValueA(k, name, type, data.data(), &size);
        // Closed before the result is looked at, so a failed query does not leave the key open.
        reg::CloseKey(k);
        if (e != 0)
            return {};
        data.resize(size);
        return data;
    }
    // Reads the value as a C string and so depends on the terminator being stored with it; use it
    // for text values, not for resource lists.
    static std::string Text(const std::string& key, const char* name) {
        const std::vector<std::uint8_t> v = Value(key, name);
        return v.empty() ? "<none>" : std::string(reinterpret_cast<const char*>(v.data()));
    }
};

TEST_F(EnumHostTest, DeviceListsInstanceIdsAndProperties) {
    Load(kMachine);
    const Handle list = setupdi::GetClassDevs(nullptr, "PCI", setupdi::AllClasses | setupdi::Present);
    ASSERT_NE(list, hwahost::kInvalid);
    // Hidden functions are not listed; the others in description order.
    const std::vector<std::string> expected = {
        kBoardId,
        "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0004&0&00",
        "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0005&0&00",
        "<none>", // no instance id
        "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0008&0&00",
        "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\4&2b6e0102&0&1C",
    };
    for (std::uint32_t i = 0; i < expected.size(); i++) {
        ASSERT_TRUE(setupdi::EnumDeviceInfo(list, i)) << i;
        EXPECT_EQ(InstanceId(list, i), expected[i]) << i;
    }
    // Six functions are listed, so index 6 is the first one past the end. 259 is
    // ERROR_NO_MORE_ITEMS, by which a caller knows that its walk ended normally and did not fail.
    EXPECT_FALSE(setupdi::EnumDeviceInfo(list, 6));
    EXPECT_EQ(hwahost::GetLastError(), 259u);

    // Without a location_text the text is formed from the address. The "no-location" function
    // fails with 13 (ERROR_INVALID_DATA), and a location_text is returned as written, even when it
    // does not look like an address.
    EXPECT_EQ(Location(list, 0), "PCI bus 3, device 0, function 0");
    EXPECT_EQ(Location(list, 2), "<none>");
    EXPECT_EQ(hwahost::GetLastError(), 13u);
    EXPECT_EQ(Location(list, 5), "slot 7 (odd text)");

    char small[8];
    std::uint32_t required = 0;
    // With 8 bytes the id does not fit: the call fails with 122 (ERROR_INSUFFICIENT_BUFFER) and
    // still reports the size needed, terminator included, so that a caller can allocate and ask
    // again.
    EXPECT_FALSE(setupdi::GetDeviceInstanceId(list, 0, small, sizeof small, &required));
    EXPECT_EQ(hwahost::GetLastError(), 122u);
    EXPECT_EQ(required, std::strlen(kBoardId) + 1);

    // The driver (software) key of a function with a network driver, and its devnode's key.
    const Handle key = setupdi::OpenDevRegKey(list, 0, 1, 2, reg::Access::Read);
    ASSERT_NE(key, hwahost::kInvalid);
    char guid[64] = {};
    std::uint32_t size = sizeof guid;
    EXPECT_EQ(reg::QueryValueA(key, "NetCfgInstanceId", nullptr, guid, &size), 0u);
    EXPECT_STREQ(guid, kGuid3);
    reg::CloseKey(key);
    EXPECT_EQ(setupdi::OpenDevRegKey(list, 2, 1, 2, reg::Access::Read), hwahost::kInvalid) << "no driver";
    Handle soft = hwahost::kNull;
    EXPECT_EQ(hwahost::cfgmgr::OpenDevNodeSoftwareKey(setupdi::DevInst(list, 0), reg::Access::Read, &soft),
              0u);
    reg::CloseKey(soft);
    // Index 2 is 05:00.0, which has no network driver and thus no software key. The configuration
    // manager returns its own codes and not Win32 errors; 0x2E is CR_NO_SUCH_REGISTRY_KEY.
    EXPECT_EQ(hwahost::cfgmgr::OpenDevNodeSoftwareKey(setupdi::DevInst(list, 2), reg::Access::Read, &soft),
              0x2Eu);

    ASSERT_TRUE(setupdi::DestroyDeviceInfoList(list));
    EXPECT_FALSE(setupdi::EnumDeviceInfo(list, 0)) << "a destroyed list";
    // 6 is ERROR_INVALID_HANDLE, unlike the 259 at the end of a list that is still open.
    EXPECT_EQ(hwahost::GetLastError(), 6u);

    // The network interfaces: functions with a network driver that the system lists.
    const Handle ifaces =
        setupdi::GetClassDevs(&kLanInterface, nullptr, setupdi::Present | setupdi::DeviceInterface);
    ASSERT_NE(ifaces, hwahost::kInvalid);
    EXPECT_EQ(InstanceId(ifaces, 0), kBoardId);
    EXPECT_EQ(InstanceId(ifaces, 1), "PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0004&0&00");
    // 06:00.0 has a running network driver too, but it is hidden, so the list ends after two
    // entries.
    EXPECT_FALSE(setupdi::EnumDeviceInfo(ifaces, 2));
    char friendly[64] = {};
    EXPECT_TRUE(setupdi::GetDeviceRegistryProperty(ifaces, 1, setupdi::FriendlyName, nullptr, friendly,
                                                   sizeof friendly, nullptr));
    // The number follows the adapter's place: this one is "#2" although the first adapter has a
    // description of its own and does not share this text.
    EXPECT_STREQ(friendly, "Orvane(R) Ethernet Adapter #2");
    setupdi::DestroyDeviceInfoList(ifaces);
}

TEST_F(EnumHostTest, DeviceKeysAndResourceLists) {
    Load(kMachine);
    const std::string enumKey = std::string("System\\CurrentControlSet\\Enum\\") + kBoardId;
    std::uint32_t type = 0;
    const std::vector<std::uint8_t> ids = Value(enumKey, "CompatibleIDs", &type);
    EXPECT_EQ(type, reg::MultiSz);
    const std::string idText(ids.begin(), ids.end());
    // The length of 23 keeps the terminator in the searched text: 22 characters and the NUL. The
    // match therefore proves that an entry ends there, where a longer id with the same beginning
    // would not match.
    EXPECT_NE(idText.find(std::string("PCI\\VEN_6E2B&CC_020000\0", 23)), std::string::npos);
    EXPECT_LT(ids.size(), 256u) << "fits the reader's buffer";
    EXPECT_EQ(Text(enumKey, "Driver"), "{4d36e972-e325-11ce-bfc1-08002be10318}\\0000");

    // AllocConfig: one full descriptor (PCI bus 3) with memory, port and interrupt.
    const std::vector<std::uint8_t> alloc = Value(enumKey + "\\Control", "AllocConfig", &type);
    EXPECT_EQ(type, 8u);
    // A 4-byte list count, a 16-byte head and three packed 20-byte descriptors make 80 bytes, so
    // the descriptors start at 20, 40 and 60. This must hold before the reads below, since u32at
    // and u64at do not check their offsets.
    ASSERT_EQ(alloc.size(), 4u + 16 + 3 * 20);
    // Copies the bytes instead of casting the pointer, because fields of the packed list need not
    // be aligned: the port base lies at 44, which is no multiple of 8.
    auto u32at = [](const std::vector<std::uint8_t>& b, std::size_t o) {
        std::uint32_t v;
        std::memcpy(&v, b.data() + o, 4);
        return v;
    };
    auto u64at = [](const std::vector<std::uint8_t>& b, std::size_t o) {
        std::uint64_t v;
        std::memcpy(&v, b.data() + o, 8);
        return v;
    };
    hwasim::Machine& m = hwahost::sim::CurrentMachine();
    // One full descriptor, interface type 5 (PCIBus), bus number 3 and, at 16, the count of three
    // partial descriptors that follow.
    EXPECT_EQ(u32at(alloc, 0), 1u);
    EXPECT_EQ(u32at(alloc, 4), 5u);
    EXPECT_EQ(u32at(alloc, 8), 3u);
    EXPECT_EQ(u32at(alloc, 16), 3u);
    // A descriptor starts with its type byte (3 memory, 1 port, 2 interrupt) and its data follows
    // 4 bytes later. For the memory range that gives the base at 24 and the length at 32; both
    // bases must match the BARs of the simulated machine.
    EXPECT_EQ(alloc[20], 3);
    EXPECT_EQ(u64at(alloc, 24), m.bar(hwasim::Bdf{0, 3, 0, 0}, 0).base);
    EXPECT_EQ(u32at(alloc, 32), 128u * 1024);
    EXPECT_EQ(alloc[40], 1);
    EXPECT_EQ(u64at(alloc, 44), m.bar(hwasim::Bdf{0, 3, 0, 0}, 2).base);
    EXPECT_EQ(alloc[60], 2);
    EXPECT_EQ(u32at(alloc, 64), 11u); // level
    EXPECT_EQ(u32at(alloc, 68), 11u); // vector
    EXPECT_EQ(Value(enumKey + "\\LogConf", "BootConfig"), alloc);

    // Without a network driver: the boot configuration only; the other tree, and no key at all.
    const std::string id5 = "VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0005&0&00";
    EXPECT_TRUE(Value("System\\CurrentControlSet\\Enum\\PCI\\" + id5 + "\\LogConf", "BootConfig").empty());
    EXPECT_FALSE(Value("Devices\\CurrentControlSet\\Enum\\PCI\\" + id5 + "\\LogConf", "BootConfig").empty());
    EXPECT_TRUE(Value("Devices\\CurrentControlSet\\Enum\\PCI\\" + id5 + "\\Control", "AllocConfig").empty());
    Handle k = hwahost::kNull;
    // The "no-key" function still appears in the device list with its instance id, yet opening its
    // key gives 2 (ERROR_FILE_NOT_FOUND). A reader must not take a listed id as proof that the key
    // exists.
    EXPECT_EQ(
        reg::OpenKeyLocalMachine(
            "System\\CurrentControlSet\\Enum\\PCI\\VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0008&0&00",
            reg::Access::Read, &k),
        2u);

    // The network driver's keys.
    const std::string cls =
        "System\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0000";
    // The "0000" at the end of this key is what the device's Driver value pointed to above, so a
    // reader gets from the device to its interface GUID through that value.
    EXPECT_EQ(Text(cls, "NetCfgInstanceId"), kGuid3);
    EXPECT_EQ(Text(cls, "DriverDesc"), "Orvane(R) Gigabit Adapter");
    EXPECT_EQ(Text("System\\CurrentControlSet\\Control\\DeviceClasses\\{ad498944-762f-11d0-8dcb-00c04fc3358c}"
                   "\\##?#PCI#"
                   "VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0003&0&00#{ad498944-762f-11d0-8dcb-"
                   "00c04fc3358c}\\#" +
                       std::string(kGuid3),
                   "SymbolicLink"),
              kLink3);
    EXPECT_EQ(Text("System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                       std::string(kGuid3) + "\\Connection",
                   "Name"),
              "Ethernet 2");

    // The resource map: raw and translated lists of the started devices; translated interrupts differ.
    const std::string map = "Hardware\\Resourcemap\\PnP Manager\\PnpManager";
    // The numbers follow the functions: 0000 is 03:00.0, 0001 is 04:00.0 and 0002 is 05:00.0. The
    // stopped adapter at 04:00.0 keeps its lists, while 05:00.0 without a network driver has none.
    EXPECT_EQ(Value(map, "\\Device\\NTPNP_PCI0000.Raw"), alloc);
    const std::vector<std::uint8_t> translated = Value(map, "\\Device\\NTPNP_PCI0000.Translated");
    ASSERT_EQ(translated.size(), alloc.size());
    // Offset 68 is the interrupt vector, 11 in the raw list and 0x8B here; the memory base stays
    // the same in both.
    EXPECT_EQ(u32at(translated, 68), 0x8Bu);
    EXPECT_EQ(u64at(translated, 24), u64at(alloc, 24));
    EXPECT_FALSE(Value(map, "\\Device\\NTPNP_PCI0001.Raw").empty()) << "04:00.0";
    EXPECT_TRUE(Value(map, "\\Device\\NTPNP_PCI0002.Raw").empty());
}

TEST_F(EnumHostTest, NetworkDriverDevicesAndRequests) {
    Load(kMachine);
    // Starts out nonzero, so the 0 expected for "connected" must have been written by the driver.
    std::uint64_t answer = 0xAAAA;
    std::uint32_t returned = 0;
    std::uint32_t oid = kOidMediaConnect;
    Handle h = hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid3).c_str());
    ASSERT_NE(h, hwahost::kInvalid);
    ASSERT_TRUE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned));
    EXPECT_EQ(answer, 0u) << "connected";
    oid = kOidControlName;
    // This driver has no control device, so the name query fails with 50 (ERROR_NOT_SUPPORTED).
    // That answer tells the two kinds of driver apart.
    EXPECT_FALSE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned));
    EXPECT_EQ(hwahost::GetLastError(), 50u);
    oid = kOidStop;
    ASSERT_TRUE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned));
    hwahost::CloseHandle(h);
    // Stopped: its adapter device is gone, its interface stays (with or without reference string).
    EXPECT_EQ(hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid3).c_str()), hwahost::kInvalid);
    EXPECT_EQ(hwahost::GetLastError(), 2u);
    const std::string link = kLink3;
    // Cuts the 39 characters of "\" and the reference string off the link, which leaves the bare
    // interface path.
    const Handle bare = hwahost::dev::OpenDevice(link.substr(0, link.size() - 39).c_str());
    ASSERT_NE(bare, hwahost::kInvalid);
    hwahost::CloseHandle(bare);
    h = hwahost::dev::OpenDevice(kLink3);
    ASSERT_NE(h, hwahost::kInvalid);
    oid = kOidMediaConnect;
    // The interface of a halted adapter opens but does not answer ordinary queries; it does take
    // the start request that follows, which is the way back once the adapter device is gone.
    EXPECT_FALSE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned)) << "halted";
    oid = kOidStart;
    ASSERT_TRUE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned));
    hwahost::CloseHandle(h);
    h = hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid3).c_str());
    EXPECT_NE(h, hwahost::kInvalid) << "started again";
    hwahost::CloseHandle(h);

    // The control-device driver (stopped from the start): the private identifiers go through its
    // control device, whose name the name query gives.
    EXPECT_EQ(hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid4).c_str()), hwahost::kInvalid);
    // The class GUID is in capitals here and in small letters in kLink3, and both open. This
    // interface is needed because the adapter starts out stopped and its GUID name does not open.
    h = hwahost::dev::OpenDevice("\\\\?\\PCI#VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0004&0&00#{"
                                 "AD498944-762F-11D0-8DCB-00C04FC3358C}");
    ASSERT_NE(h, hwahost::kInvalid);
    oid = kOidStart;
    // A driver with a control device refuses the start request on its interface, though it answers
    // the name query on the same handle.
    EXPECT_FALSE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, &answer, 8, &returned));
    char name[252] = {};
    oid = kOidControlName;
    ASSERT_TRUE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, name, sizeof name, &returned));
    EXPECT_STREQ(name, "OrvnCtl0400");
    hwahost::CloseHandle(h);
    h = hwahost::dev::OpenDevice("\\\\.\\OrvnCtl0400");
    ASSERT_NE(h, hwahost::kInvalid);
    std::uint8_t info[20] = {};
    std::memcpy(info, &kOidStart, 4);
    // Fills the result field with 0xEE, so the zero read back at offset 12 shows that the driver
    // wrote its success there.
    std::memset(info + 12, 0xEE, 8);
    ASSERT_TRUE(hwahost::dev::IoControl(h, kDriverControl, info, 20, info, 20, &returned));
    EXPECT_EQ(info[12], 0);
    EXPECT_FALSE(hwahost::dev::IoControl(h, kQueryGlobalStats, &oid, 4, name, sizeof name, &returned));
    // 1 is ERROR_INVALID_FUNCTION: the control device does not know the query code at all,
    // whatever identifier comes with it.
    EXPECT_EQ(hwahost::GetLastError(), 1u);
    hwahost::CloseHandle(h);
    h = hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid4).c_str());
    EXPECT_NE(h, hwahost::kInvalid) << "started through the control device";
    hwahost::CloseHandle(h);

    // Hidden functions and unknown names have no device.
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\{6E2B0000-0000-0000-0000-000000060000}"), hwahost::kInvalid);
    EXPECT_EQ(hwahost::dev::OpenDevice("\\\\.\\OrvnCtl0300"), hwahost::kInvalid);
}

TEST_F(EnumHostTest, KernelDriverAnswersTheNetworkInterfaceAsDevicePath) {
    Load(kMachine);
    hwahost::sim::StartDriverServiceForTests();
    const Handle drv = hwahost::dev::OpenDevice("\\\\.\\HWA");
    ASSERT_NE(drv, hwahost::kInvalid);
    // Runs three requests: create a context, bind it to a packed address if asked, then query its
    // path. A context of its own for each call keeps an earlier binding from answering for the
    // unbound case. The sizes sent are the payload plus 16 bytes of header, such as 8 + 16 = 24
    // and 272 + 16 = 288.
    auto pathOf = [drv](std::uint32_t packed, bool bind) {
        Record create(3, 8);
        EXPECT_TRUE(Send(drv, kOs, create, 24));
        const std::uint64_t ctx = create.get<std::uint64_t>(16);
        if (bind) {
            Record b(1, 272);
            b.put<std::uint64_t>(16, ctx).put<std::uint32_t>(24, packed);
            EXPECT_TRUE(Send(drv, kOs, b, 288));
        }
        Record p(2, 272);
        p.put<std::uint64_t>(16, ctx);
        // Fills the whole path field, from 24 up to 288, so an empty result shows that the driver
        // wrote a terminator itself and did not leave a zeroed buffer untouched.
        std::memset(p.data() + 24, 'x', 264);
        EXPECT_TRUE(Send(drv, kOs, p, 288));
        return std::string(reinterpret_cast<const char*>(p.data() + 24));
    };
    EXPECT_EQ(pathOf(0x00000003, true), "\\??\\PCI#VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0003&0&00#"
                                        "{ad498944-762f-11d0-8dcb-00c04fc3358c}");
    EXPECT_EQ(pathOf(0x00000005, true), "") << "no network driver";
    EXPECT_EQ(pathOf(0x00000006, true), "") << "hidden from the system";
    EXPECT_EQ(pathOf(0x00000003, false), "") << "unbound context";
    hwahost::CloseHandle(drv);
}

TEST_F(EnumHostTest, ManagementInterfaceStopsAndStartsByInstanceName) {
    Load(kMachine);
    ASSERT_EQ(wmi::CoInitializeApartment(), hwahost::kS_OK);
    // S_FALSE means already initialized, but it still counts, so it needs its own CoUninitialize.
    // The first call is paid back at the end of this part.
    EXPECT_EQ(wmi::CoInitializeApartment(), hwahost::kS_FALSE);
    wmi::CoUninitialize();
    EXPECT_EQ(wmi::CoInitializeSecurityDefault(), hwahost::kS_OK);
    EXPECT_EQ(wmi::CoInitializeSecurityDefault(), hwahost::kRPC_E_TOO_LATE);
    Handle locator = 0, services = 0, cls = 0, def = 0, in = 0, out = 0;
    ASSERT_EQ(wmi::CreateLocator(&locator), 0);
    // Only the WMI namespace is served here; its name is matched without regard to case, as the
    // lower-case spelling further down shows.
    EXPECT_NE(wmi::ConnectServer(locator, u"root\\cimv2", &services), 0);
    ASSERT_EQ(wmi::ConnectServer(locator, u"ROOT\\WMI", &services), 0);
    ASSERT_EQ(wmi::SetProxyBlanket(services), 0);
    EXPECT_EQ(wmi::GetClassObject(services, u"OrvnLan_Nothing", &cls), hwahost::kWBEM_E_NOT_FOUND);
    ASSERT_EQ(wmi::GetClassObject(services, u"OrvnLan_AdapterStop", &cls), 0);
    // A method belongs to one class: the stop class has no start method.
    EXPECT_EQ(wmi::GetMethodInParams(cls, u"WmiAdapterStart", &def), hwahost::kWBEM_E_NOT_FOUND);
    ASSERT_EQ(wmi::GetMethodInParams(cls, u"WmiAdapterStop", &def), 0);
    ASSERT_EQ(wmi::SpawnInstance(def, &in), 0);
    std::u16string one;
    ASSERT_EQ(wmi::VariantUi4ToBstr(1, &one), 0);
    EXPECT_EQ(one, u"1");
    // The 32-bit values are passed as decimal text together with their type, 19 (CIM_UINT32),
    // which is why they go through VariantUi4ToBstr first.
    ASSERT_EQ(wmi::PutParam(in, u"Type", one, 19), 0);
    ASSERT_EQ(wmi::PutParam(in, u"Version", one, 19), 0);
    // The instance name is the description given to 03:00.0 in kMachine, so the two texts must
    // change together.
    const char16_t* path = u"OrvnLan_AdapterStop.InstanceName=\"Orvane(R) Gigabit Adapter\"";
    EXPECT_EQ(wmi::ExecMethod(services, path, u"WmiAdapterStop", in, &out),
              static_cast<hwahost::HResult>(0x80041008u))
        << "\"Size\" missing";
    std::u16string four;
    ASSERT_EQ(wmi::VariantUi4ToBstr(4, &four), 0);
    ASSERT_EQ(wmi::PutParam(in, u"Size", four, 19), 0);
    // Tried once the parameters are complete, so the failure can come from the instance name
    // alone.
    EXPECT_EQ(wmi::ExecMethod(services, u"OrvnLan_AdapterStop.InstanceName=\"Someone Else\"",
                              u"WmiAdapterStop", in, &out),
              hwahost::kWBEM_E_NOT_FOUND);
    ASSERT_EQ(wmi::ExecMethod(services, path, u"WmiAdapterStop", in, &out), 0);
    EXPECT_EQ(hwahost::dev::OpenDevice((std::string("\\\\.\\") + kGuid3).c_str()), hwahost::kInvalid)
        << "stopped";
    // Released from the newest object back to the locator they were reached through, and before
    // CoUninitialize ends the apartment.
    for (Handle h : {out, in, def, cls, services, locator})
        wmi::Release(h);
    wmi::CoUninitialize();

    // Without a network driver that offers the classes there are none.
    Load(Board("0000:03:00.0", "netdrv = { wmi = false }"));
    ASSERT_EQ(wmi::CoInitializeApartment(), hwahost::kS_OK);
    ASSERT_EQ(wmi::CreateLocator(&locator), 0);
    ASSERT_EQ(wmi::ConnectServer(locator, u"root\\wmi", &services), 0);
    EXPECT_EQ(wmi::GetClassObject(services, u"OrvnLan_AdapterStop", &cls), hwahost::kWBEM_E_NOT_FOUND);
    wmi::Release(services);
    wmi::Release(locator);
    wmi::CoUninitialize();
}

TEST_F(EnumHostTest, MachineFileKeysAreChecked) {
    // Each body holds a single bad entry, and `message` is a fragment of the error expected for
    // it, so wording around the fragment may change freely.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {Board("03:00.0", "netdrv = { colour = \"red\" }"), "unknown network-driver key 'colour'"},
        {Board("03:00.0", "netdrv = { guid = \"6E2B\" }"), "'guid' takes a GUID"},
        {Board("03:00.0", "netdrv = \"paused\""), "expected \"running\", \"stopped\" or a table"},
        {Board("03:00.0", "enum = \"invisible\""), "expected one or an array of \"present\""},
        {Board("03:00.0", "resources = \"some\""), "expected alloc, boot or none"},
        {Board("03:00.0", "translated = true"), "bad value for 'pci.translated': expected a string"},
        {"[wmi]\nfail = \"Connect:0x1\"\n", "expected \"<step>:<result>\""},
        {"[resources]\ntranslated = \"both\"\n", "expected same, differ or absent"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(
            hwahost::sim::LoadMachineText("[machine]\nname = \"bad\"\n" + c.body, FreshDir("bad"), &error))
            << c.body;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The message must also name the machine file, so that a user can find the entry.
        EXPECT_NE(error.find("machine.toml:"), std::string::npos) << error;
    }
}

} // namespace
