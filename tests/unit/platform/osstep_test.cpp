// The per-adapter operating-system step against the simulated machine and its simulated network
// drivers: the details record and driver context of every open, exclusive use with the in-use mark
// and the network driver stopped and restarted by each route (private identifier, the driver's
// control device, the management interface), the failure paths, the connection name and the link
// query.
#include <cstring>

#include "device_i.h"
#include "enum_fixture.h"
#include "fake_family.h"
#include "hwastatus.h"
#include "windevice_i.h"

namespace {

using enumtest::Board;
using enumtest::EnumTest;
using enumtest::kBindContext;
using enumtest::kBoardInstanceId;
using enumtest::kCreateContext;
using enumtest::kDevicePath;
using enumtest::kFreeContext;
using enumtest::kIsInUse;
using enumtest::kMarkInUse;
using enumtest::kOsCode;

// An open with these flags neither asks whether the function is in use nor marks it, and the
// network driver keeps running; the first test counts the requests to prove it.
constexpr u32 kUpdateToolFlags = 0x60000000;
// An open with this flag asks for the in-use mark, sets it and then has to get the network driver
// stopped; otherwise the open fails.
constexpr u32 kExclusive = 0x10000000;

// Network drivers of every kind, one per bus.
const std::string kOsStepMachine =
    Board("0000:03:00.0", "netdrv = { desc = \"Orvane(R) Gigabit Adapter\" }") +
    Board("0000:04:00.0", "netdrv = { oid = \"control-device\" }") +
    Board("0000:05:00.0", "netdrv = { oid = \"none\", friendly_name = \"Ethernet Adapter #5\" }") +
    Board("0000:06:00.0", "netdrv = { oid = \"none\", wmi = false }") +
    Board("0000:07:00.0") +                          // no network driver: boot configuration only
    Board("0000:08:00.0", "resources = \"alloc\"") + // a driver started, yet no device answers
    Board("0000:09:00.0", "netdrv = { link = \"down\", name = \"Lab uplink\" }");

// The bus goes in as a single hexadecimal digit, so the text has the length of a GUID just for
// buses below 16. Bus 5 gives {6E2B0000-0000-0000-0000-000000050000}, the identifier that the
// expected log lines spell out.
std::string Guid(u8 bus) {
    char text[64];
    std::snprintf(text, sizeof text, "{6E2B0000-0000-0000-0000-0000000%X0000}", bus);
    return text;
}

// Whether the function's network driver runs: its adapter device opens only then.
bool NetDriverRunning(u8 bus) {
    const hwahost::Handle h = hwahost::dev::OpenDevice(("\\\\.\\" + Guid(bus)).c_str());
    if (h == hwahost::kInvalid)
        return false;
    // The probe must not keep the device open, because the tests call it between stopping and
    // restarting the same driver.
    hwahost::CloseHandle(h);
    return true;
}

// Opens go through the library's public entry point, while the checks look below it: at the
// adapter structure, the handle table, the requests counted by the simulated driver and the debug
// lines.
class OsStepTest : public EnumTest {
  protected:
    void SetUp() override {
        EnumTest::SetUp();
        // The handle table belongs to the library and outlives a test, so it is emptied here;
        // otherwise UsedEntries could count entries of an earlier test.
        _HwaClearAdapterHandleTable();
        // These are the vendor and device numbers that appear as VEN_6E2B&DEV_C93E in the expected
        // device paths, so opens of the boards end up at the fake family.
        family_.Claim(0x6E2B, 0xC93E);
    }
    // A failed ASSERT leaves a test before its own release, so handles still in the table are
    // released here. This comes before the base class takes its part down, since a release still
    // sends requests to the driver.
    void TearDown() override {
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            if (HWA_ADAPTER_HANDLE h = _HwaGetAdapterHandleTableEntry(i))
                HwaReleaseAdapter(h);
        }
        EnumTest::TearDown();
    }

    // The location comes from enumeration and therefore carries more than bus, device and
    // function. The tests that use Bare show what changes without that extra data.
    HWA_STATUS Open(u8 bus, u32 flags, HWA_ADAPTER_HANDLE* handle) {
        return HwaInitializeAdapter(Enumerated(bus, 0, 0), nullptr, handle, flags);
    }
    static HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE h) { return _HwaHandleToAdapterStructure(h); }
    // Counts the occupied slots over the full table, so that a test can show that a failed open
    // left no entry behind.
    static u32 UsedEntries() {
        u32 n = 0;
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++)
            n += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        return n;
    }
    // rfind with position 0 can match at the start of the line and nowhere else, which makes it a
    // starts-with test. It serves lines whose tail varies, such as those ending in an error code.
    static bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    kestrup_test::FakeFamily family_;
};

TEST_F(OsStepTest, WithoutExclusiveUseOnlyADeviceContextBoundToTheFunctionAndItsPath) {
    Load(kOsStepMachine);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(Open(3, kUpdateToolFlags, &handle), 0u);
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    ASSERT_NE(adapter->OsDetails, nullptr);
    // Even a shared open owns a driver context; the release at the end has to give it back, which
    // the kFreeContext count checks.
    EXPECT_NE(adapter->OsDetails->DeviceContext, 0u);
    EXPECT_EQ(adapter->OsDetails->DriverStopped, 0);
    EXPECT_EQ(Requests(kOsCode, kCreateContext), 1);
    EXPECT_EQ(Requests(kOsCode, kBindContext), 1) << "an enumerated location is bound as well";
    EXPECT_EQ(Requests(kOsCode, kDevicePath), 0) << "its path comes from the registry";
    // Neither the question nor the mark may be sent here: a shared open must not fail because of
    // another user, nor block one.
    EXPECT_EQ(Requests(kOsCode, kIsInUse), 0);
    EXPECT_EQ(Requests(kOsCode, kMarkInUse), 0);
    // The interface's whole symbolic link (about 150 characters) is read.
    EXPECT_STREQ(adapter->OsDetails->DevicePath,
                 (std::string("\\\\?\\PCI#VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0003&0&00#"
                              "{ad498944-762f-11d0-8dcb-00c04fc3358c}\\") +
                  Guid(3))
                     .c_str());
    // The context names the function, so the interrupt test can hook it.
    EXPECT_EQ(_HwaInitializeInterruptsOs(adapter), 0u);
    // The hook is taken off again before the adapter is released, while the context it was made
    // through still exists.
    EXPECT_EQ(_HwaUninitializeInterruptsOs(adapter), 0u);

    // Checked while the adapter is open and again after the release: a shared open leaves the
    // driver alone at both ends.
    EXPECT_TRUE(NetDriverRunning(3));
    EXPECT_EQ(HwaReleaseAdapter(handle), 0u);
    EXPECT_EQ(Requests(kOsCode, kFreeContext), 1);
    // Still zero after the release, so a release without a preceding mark does not send an unmark.
    EXPECT_EQ(Requests(kOsCode, kMarkInUse), 0);
    EXPECT_TRUE(NetDriverRunning(3));
}

TEST_F(OsStepTest, BareLocationTakesItsPathFromTheDriver) {
    Load(kOsStepMachine);
    // Bus 3 has a network driver and bus 7 has none, which gives one path that can be found and
    // one that cannot.
    for (u8 bus : {3, 7}) {
        HWA_DEVICE_LOCATION bare = Bare(bus, 0, 0);
        HWA_OS_DEVICE_DETAILS details;
        // The filler makes sure the results were written by the call: without it, a zero
        // DriverStopped or an empty path could be what the memory happened to hold.
        std::memset(&details, 0xEE, sizeof(details));
        _HwaGetOsDeviceDetails(&bare, &details);
        // The unary plus hands the macro a copy of the value instead of a reference to the
        // structure's field.
        EXPECT_EQ(+details.DriverStopped, 0);
        if (bus == 3) {
            // This path stops after the interface class, whereas the link read from the registry
            // in the test above goes on with a backslash and the driver's GUID.
            EXPECT_STREQ(details.DevicePath,
                         "\\\\?\\PCI#VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03#3&2b6e0003&0&00#"
                         "{ad498944-762f-11d0-8dcb-00c04fc3358c}");
        } else {
            EXPECT_STREQ(details.DevicePath, "") << "no network interface";
        }
        // No adapter was opened, so no release will free this context; the test owns it and gives
        // it back itself.
        _HwaIoctlFreeDeviceContext(details.DeviceContext);
    }
    // One bind and one path request per bus, so 2 of each. The enumerated open above needed no
    // path request at all.
    EXPECT_EQ(Requests(kOsCode, kBindContext), 2);
    EXPECT_EQ(Requests(kOsCode, kDevicePath), 2);
}

TEST_F(OsStepTest, ExclusiveUseStopsTheNetworkDriverAndReleaseRestartsIt) {
    // One row per route, tried in order of fallback. Bus 3 answers the identifier request
    // directly. On bus 4 the first method fails with error 50, yet the open succeeds without the
    // management interface. Bus 5 answers neither and is stopped through the management interface.
    const struct {
        u8 bus;
        const char* route;         // a line that shows how the driver was reached
        const char* restartedLine; // the same for the restart ("" when the route is the same)
        // Whether the management interface was entered at all; it must stay untouched when an
        // earlier route has done the work.
        bool wmi;
    } cases[] = {
        {3, "_HwaIssueWindowsOid: Success in oid call\n", "", false},
        {4,
         "_HwaIssueWindowsOid: DeviceIoControl Ist method Failed Error 50, OID: 0xff0201f6 sizeof output "
         "buffer 8\n",
         "", false},
        {5,
         "Device driver STOPED via WMI (Istance ID: \"{6E2B0000-0000-0000-0000-000000050000}\", Instance "
         "name: "
         "\"Ethernet Adapter #5\")\n",
         "Device driver STARTED via WMI (Istance ID: \"{6E2B0000-0000-0000-0000-000000050000}\", Instance "
         "name: "
         "\"Ethernet Adapter #5\")\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bus);
        // Loading the machine again restarts the request counts, which is why the same figures 1
        // and 2 hold in each round.
        Load(kOsStepMachine);
        // The routes are told apart by debug lines, so the printing has to be switched on before
        // the open.
        _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_OS | HWA_DEBUG_RELEASE | HWA_DEBUG_INIT);
        HWA_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(Open(c.bus, kExclusive, &handle), 0u);
        std::vector<std::string> lines = DebugBodies();
        EXPECT_TRUE(Has(lines, "Detected NDIS driver running. Stopping the driver\n"));
        EXPECT_TRUE(Has(lines, c.route));
        // Compared with the flag rather than just expected, so that an unneeded detour through the
        // management interface on bus 3 or 4 fails the test too.
        EXPECT_EQ(Has(lines, "Entering _HwaWmiStopStartDriver\n"), c.wmi);
        EXPECT_EQ(Adapter(handle)->OsDetails->DriverStopped, 1);
        EXPECT_EQ(Requests(kOsCode, kIsInUse), 1);
        EXPECT_EQ(Requests(kOsCode, kMarkInUse), 1);
        EXPECT_FALSE(NetDriverRunning(c.bus));
        HWA_DEVICE_LOCATION location = Enumerated(c.bus, 0, 0);
        // The mark is found from the location alone, without the handle, which is how another
        // program's open would meet it.
        EXPECT_EQ(_HwaIsAdapterInUseOs(&location), 1u);

        ASSERT_EQ(HwaReleaseAdapter(handle), 0u);
        lines = DebugBodies();
        EXPECT_TRUE(Has(lines, "Mark adapter available for use\n"));
        EXPECT_TRUE(Has(lines, "Start the windows driver\n"));
        // An empty text means that the row has no separate restart line to look for; the running
        // driver below is the proof for those rows.
        if (c.restartedLine[0] != '\0') {
            EXPECT_TRUE(Has(lines, c.restartedLine));
        }
        EXPECT_TRUE(NetDriverRunning(c.bus));
        // Marking and unmarking are the same request, so an open and its release together make 2.
        EXPECT_EQ(Requests(kOsCode, kMarkInUse), 2);
        EXPECT_EQ(_HwaIsAdapterInUseOs(&location), 0u);
    }
}

TEST_F(OsStepTest, ExclusiveUseWithoutANetworkDriverOnlyMarks) {
    Load(kOsStepMachine);
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_OS | HWA_DEBUG_RELEASE | HWA_DEBUG_INIT);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(Open(7, kExclusive, &handle), 0u);
    std::vector<std::string> lines = DebugBodies();
    EXPECT_TRUE(Has(lines, "NDIS device driver not detected. No need to stop it\n"));
    EXPECT_FALSE(Has(lines, "Detected NDIS driver running. Stopping the driver\n"));
    // The flag becomes 1 although there was nothing to stop. It therefore does not by itself say
    // that a driver has to be restarted, as the missing start line after the release shows.
    EXPECT_EQ(Adapter(handle)->OsDetails->DriverStopped, 1);
    EXPECT_EQ(Requests(kOsCode, kMarkInUse), 1);
    // A second exclusive open finds the function in use.
    HWA_ADAPTER_HANDLE second = nullptr;
    // The refusal must come before any marking: the total after the release below is 2, one from
    // the first open and one from its release, which leaves none for this attempt.
    EXPECT_EQ(Open(7, kExclusive, &second), HWA_ADAPTER_IN_USE);

    ASSERT_EQ(HwaReleaseAdapter(handle), 0u);
    lines = DebugBodies();
    EXPECT_TRUE(Has(lines, "Mark adapter available for use\n"));
    EXPECT_FALSE(Has(lines, "Start the windows driver\n"));
    EXPECT_EQ(Requests(kOsCode, kMarkInUse), 2);
}

// A driver that no route stops fails the open. The location is unmarked once, and the release that
// follows neither unmarks it again nor "restarts" the driver that never stopped.
TEST_F(OsStepTest, DriverThatCannotBeStoppedFailsTheOpenAndIsLeftAlone) {
    // Bus 6 is set up with oid "none" and wmi off, so the identifier request, the control device
    // and the management interface all fail.
    Load(kOsStepMachine);
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_OS | HWA_DEBUG_RELEASE | HWA_DEBUG_INIT);
    HWA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(Open(6, kExclusive, &handle), HWA_IOCTL_FAILED);
    const std::vector<std::string> lines = DebugBodies();
    // The management interface is the last route, so its error line shows that the others had been
    // given up before.
    EXPECT_TRUE(Has(lines, "ERROR - Failed to STOP device driver via WMI (Istance ID: "
                           "\"{6E2B0000-0000-0000-0000-000000060000}\", Instance name: "
                           "\"Orvane(R) Ethernet Adapter #4\")\n"));
    EXPECT_TRUE(Has(lines, "Could not stop NDIS. Failing init and marking adapter not in use.\n"));
    EXPECT_FALSE(Has(lines, "Start the windows driver\n"));
    // This line belongs to the release path. Its absence, together with the count of 2 below,
    // shows that the failing open removed the mark itself and that the release did not repeat it.
    EXPECT_FALSE(Has(lines, "Mark adapter available for use\n"));
    EXPECT_EQ(Requests(kOsCode, kMarkInUse), 2) << "marked, then unmarked once";
    // The context had been created before the stop was tried, so the failure path must free it,
    // and just once.
    EXPECT_EQ(Requests(kOsCode, kFreeContext), 1);
    // The operating-system step runs before the family's initialisation, so a driver that cannot
    // be stopped keeps the hardware code from being reached.
    EXPECT_EQ(+family_.initCalls, 0);
    EXPECT_TRUE(NetDriverRunning(6));
    HWA_DEVICE_LOCATION location = Enumerated(6, 0, 0);
    // If the mark stayed behind, later exclusive opens of this function would be refused as in use
    // although nobody holds it.
    EXPECT_EQ(_HwaIsAdapterInUseOs(&location), 0u);
}

// A function whose description says a driver started, but whose driver device cannot be opened:
// the management interface is tried instead of taking the function as stopped.
TEST_F(OsStepTest, StartedDriverWithoutADeviceIsNotTakenAsStopped) {
    Load(kOsStepMachine);
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_OS | HWA_DEBUG_RELEASE | HWA_DEBUG_INIT);
    HWA_ADAPTER_HANDLE handle = nullptr;
    // Just a failure is asked for here; which route gave up is read from the lines below.
    EXPECT_NE(Open(8, kExclusive, &handle), 0u);
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_TRUE(HasPrefix(lines, "Driver FAILED to open using name, code "));
    // Taking this shortcut would report success while a driver may still own the function, so the
    // missing device must not be read as a missing driver.
    EXPECT_FALSE(Has(lines, "DriverName is nothing. Returning success on driver stop\n"));
    EXPECT_TRUE(Has(lines, "Entering _HwaWmiStopStartDriver\n"));
    EXPECT_TRUE(Has(lines, "Could not stop NDIS. Failing init and marking adapter not in use.\n"));
    // The failed open has to give its slot in the handle table back.
    EXPECT_EQ(UsedEntries(), 0u);

    // A function without any driver still answers "nothing to stop" to the identifier request.
    HWA_ADAPTER_STRUCTURE adapter{};
    // The call is made directly on a zeroed structure with nothing but the location filled in. Bus
    // 7 has no driver at all, which is the case where success without any action is right.
    adapter.Location = Enumerated(7, 0, 0);
    EXPECT_EQ(_HwaIssueWindowsOid(&adapter, "", HWA_OID_STOP_ADAPTER, nullptr), 0u);
    EXPECT_TRUE(Has(DebugBodies(), "DriverName is nothing. Returning success on driver stop\n"));
}

TEST_F(OsStepTest, ConnectionNameAndLinkState) {
    Load(kOsStepMachine);
    _HwaSetDebugMask(0x4000);
    HWA_DEVICE_LOCATION location = Enumerated(3, 0, 0);
    char name[64];
    // The length works both ways: the buffer size goes in, and when the space is short the needed
    // size comes out.
    u32 length = sizeof(name);
    ASSERT_EQ(_HwaGetAdapterConnectionNameOs(&location, name, &length), 0u);
    EXPECT_STREQ(name, "Ethernet");
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_TRUE(Has(lines, std::string("DeviceRegKey: ") + kBoardInstanceId + "\n"));
    EXPECT_TRUE(Has(lines, "Driver GUID [NetCfgInstanceId]: " + Guid(3) + "\n"));
    EXPECT_TRUE(Has(lines, "Opening: System\\CurrentControlSet\\Control\\Network\\"
                           "{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                               Guid(3) + "\\Connection\\\n"));
    EXPECT_TRUE(Has(lines, "ConnectionName: Ethernet\n"));

    location = Enumerated(9, 0, 0);
    // "Lab uplink" has 10 characters, so 11 bytes are needed with the terminator. The call reports
    // 11, and the retry with that very value succeeds.
    length = 10; // exactly the name, no room for its terminator
    EXPECT_EQ(_HwaGetAdapterConnectionNameOs(&location, name, &length), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 11u);
    ASSERT_EQ(_HwaGetAdapterConnectionNameOs(&location, name, &length), 0u);
    EXPECT_STREQ(name, "Lab uplink");

    location = Enumerated(7, 0, 0);
    length = sizeof(name);
    // Status 1 stands for a name that cannot be found, apart from HWA_NOT_ENOUGH_SPACE, where a
    // retry with a larger buffer helps.
    EXPECT_EQ(_HwaGetAdapterConnectionNameOs(&location, name, &length), 1u) << "no network driver";
    HWA_DEVICE_LOCATION bare = Bare(3, 0, 0);
    // The same function gave its name as an enumerated location; the bare one lacks what the
    // lookup in the registry starts from.
    EXPECT_EQ(_HwaGetAdapterConnectionNameOs(&bare, name, &length), 1u);
    length = 0;
    EXPECT_EQ(_HwaGetAdapterConnectionNameOs(&location, name, &length), 1u);
    EXPECT_EQ(_HwaGetAdapterConnectionNameOs(nullptr, name, &length), 1u);

    // Bus 9 is the board with link = "down", so the expected answer is simply whether the bus is
    // 3.
    for (u8 bus : {3, 9}) {
        HWA_ADAPTER_HANDLE handle = nullptr;
        // The open has to be a shared one: the link state comes from the network driver, and an
        // exclusive open would have stopped it.
        ASSERT_EQ(Open(bus, kUpdateToolFlags, &handle), 0u);
        (void)DebugBodies();
        EXPECT_EQ(_HwaIsNdisLinkUp(Adapter(handle), Adapter(handle)->OsDetails->DevicePath), bus == 3);
        EXPECT_TRUE(Has(DebugBodies(), bus == 3 ? "NDIS Link state is Up\n" : "NDIS Link state is Down\n"));
        HwaReleaseAdapter(handle);
    }
}

TEST_F(OsStepTest, ManagementInterfaceStepsAndTheirFailures) {
    // The rows follow the order of the steps. Failures up to CoSetProxyBlanket happen while
    // connecting and give HWA_INITIALIZATION_FAILED; from GetObject on, building or running the
    // call fails with HWA_IOCTL_FAILED. The first three rows succeed, because two of the COM
    // results are tolerated, while 0x80004005 from the same two functions is not.
    const struct {
        const char* fault;
        HWA_STATUS status;
        const char* line; // a line (or the start of one) the failure prints
    } cases[] = {
        {"", 0, "Device driver STOPED via WMI"},
        {"CoInitializeEx:0x80010106", 0, "Device driver STOPED via WMI"}, // COM in the other model
        {"CoInitializeSecurity:0x80010119", 0, "Device driver STOPED via WMI"},
        {"CoInitializeEx:0x80004005", HWA_INITIALIZATION_FAILED,
         "_HwaWmiConnectNamespace: CoInitializeEx error, last error: "},
        {"CoInitializeSecurity:0x80004005", HWA_INITIALIZATION_FAILED,
         "_HwaWmiConnectNamespace: CoInitializeSecurity error"},
        {"CoCreateInstance:0x80040154", HWA_INITIALIZATION_FAILED,
         "_HwaWmiConnectNamespace: CoCreateInstance error"},
        {"ConnectServer:0x8004100e", HWA_INITIALIZATION_FAILED,
         "_HwaWmiConnectNamespace: ConnectServer error"},
        {"CoSetProxyBlanket:0x80004005", HWA_INITIALIZATION_FAILED,
         "_HwaWmiConnectNamespace: CoSetProxyBlanket error"},
        {"GetObject:0x80041002", HWA_IOCTL_FAILED, "ERROR - WMI call build failed. Cannot get instance\n"},
        {"GetMethod:0x80041002", HWA_IOCTL_FAILED,
         "ERROR - WMI call build failed. Unable to get STOP/START method\n"},
        {"SpawnInstance:0x80004005", HWA_IOCTL_FAILED,
         "ERROR - WMI call build failed. InParams SpawnInstance failed\n"},
        {"VariantChangeType:0x80020005", HWA_IOCTL_FAILED,
         "ERROR - WMI call build failed. Cannot create parameter 0\n"},
        {"Put:0x80041005", HWA_IOCTL_FAILED, "ERROR - WMI call build failed. Cannot put parameter 0\n"},
        {"ExecMethod:0x80041001", HWA_IOCTL_FAILED, "ERROR - Failed to STOP device driver via WMI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault goes in as a [wmi] section ahead of the boards; the row without a fault adds
        // no section.
        Load(std::string(c.fault[0] ? "[wmi]\nfail = \"" + std::string(c.fault) + "\"\n\n" : "") + kOsStepMachine);
        _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_OS | HWA_DEBUG_RELEASE | HWA_DEBUG_INIT);
        HWA_ADAPTER_STRUCTURE adapter{};
        adapter.Location = Enumerated(5, 0, 0);
        // TRUE asks for a stop. Bus 5 is used because the management interface can control its
        // driver, so any failure comes from the fault that was set.
        EXPECT_EQ(_HwaWmiStopStartDriver(&adapter, TRUE), c.status);
        EXPECT_TRUE(HasPrefix(DebugBodies(), c.line)) << c.line;
        // The driver must have stopped exactly when success was reported; an error with a stopped
        // driver would leave the network down without the caller knowing.
        EXPECT_EQ(NetDriverRunning(5), c.status != 0);
        // Every path leaves the thread's COM as it found it: initialising it now is the first time.
        const std::string fault = c.fault;
        // Where CoInitializeEx itself is made to fail, the fault still applies to the test's own
        // call, so "CoInitializeEx:0x80004005" makes 0x80004005 the expected value. In the other
        // rows S_OK is expected; S_FALSE would mean that an initialisation had been left open.
        const hwahost::HResult first =
            fault.rfind("CoInitializeEx:", 0) == 0
                ? static_cast<hwahost::HResult>(std::stoul(fault.substr(fault.find(':') + 1), nullptr, 16))
                : hwahost::kS_OK;
        EXPECT_EQ(hwahost::wmi::CoInitializeApartment(), first);
        hwahost::wmi::CoUninitialize();
    }
}

// The instance name goes into the object path as a quoted string: quotes and backslashes in a friendly
// name are escaped, so that the method reaches that adapter and no other.
TEST_F(OsStepTest, TheObjectPathQuotesTheFriendlyName) {
    // The names in single quotes reach the machine as they stand: bus 5 has two backslashes, bus 6
    // one. Without escaping, the two would collapse into one and the call for bus 5 would reach
    // bus 6. The name on bus 7 ends in a backslash, which unescaped would swallow the closing
    // quote.
    Load(Board("0000:05:00.0", "netdrv = { oid = \"none\", friendly_name = 'Uplink \\\\ 2' }") +
         Board("0000:06:00.0", "netdrv = { oid = \"none\", friendly_name = 'Uplink \\ 2' }") +
         Board("0000:07:00.0", "netdrv = { oid = \"none\", friendly_name = 'Lab \"A\" \\' }"));
    _HwaSetDebugMask(HWA_DEBUG_OS);
    const struct {
        u8 bus;
        const char* name;
    } rows[] = {{5, "Uplink \\\\ 2"}, {6, "Uplink \\ 2"}, {7, "Lab \"A\" \\"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HWA_ADAPTER_STRUCTURE adapter{};
        adapter.Location = Enumerated(row.bus, 0, 0);
        ASSERT_EQ(_HwaWmiStopStartDriver(&adapter, TRUE), 0u);
        for (const auto& other : rows) {
            // The loop covers the other two boards as well, so a stop that hits the wrong adapter
            // is noticed and not just a stop that fails.
            EXPECT_EQ(NetDriverRunning(other.bus), other.bus != row.bus) << int(other.bus);
        }
        // The message shows the name as the user knows it; the escaped form stays inside the
        // object path.
        EXPECT_TRUE(Has(DebugBodies(), std::string("Device driver STOPED via WMI (Istance ID: \"") +
                                           Guid(row.bus) + "\", Instance name: \"" + row.name + "\")\n"));
        // FALSE starts the driver again. The next row relies on it, since it expects the other
        // boards to be running.
        ASSERT_EQ(_HwaWmiStopStartDriver(&adapter, FALSE), 0u);
        EXPECT_TRUE(NetDriverRunning(row.bus));
    }

    // A name whose quoted form does not fit the path is refused before the management interface is asked.
    Load(Board("0000:05:00.0",
               "netdrv = { oid = \"none\", friendly_name = '" + std::string(120, '"') + "' }"));
    // Each of the 120 quotes gains a backslash, so the name grows to 240 characters before the
    // rest of the path is added.
    _HwaSetDebugMask(HWA_DEBUG_OS);
    HWA_ADAPTER_STRUCTURE adapter{};
    adapter.Location = Enumerated(5, 0, 0);
    EXPECT_EQ(_HwaWmiStopStartDriver(&adapter, TRUE), HWA_IOCTL_FAILED);
    EXPECT_TRUE(NetDriverRunning(5));
    EXPECT_TRUE(HasPrefix(DebugBodies(), "ERROR - Failed to STOP device driver via WMI"));
}

// A thread that already initialised COM gets S_FALSE from the management interface's own
// initialisation; that is no failure, and the extra initialisation is undone again.
TEST_F(OsStepTest, ThreadThatAlreadyInitialisedComStillReachesTheManagementInterface) {
    Load(kOsStepMachine);
    ASSERT_EQ(hwahost::wmi::CoInitializeApartment(), hwahost::kS_OK);
    HWA_ADAPTER_HANDLE handle = nullptr;
    // Bus 5 is the board that can be stopped through the management interface alone, so the open
    // has to pass through COM on this thread.
    ASSERT_EQ(Open(5, kExclusive, &handle), 0u);
    EXPECT_FALSE(NetDriverRunning(5));
    ASSERT_EQ(HwaReleaseAdapter(handle), 0u);
    EXPECT_TRUE(NetDriverRunning(5));
    // Our own initialisation is still in place, and only ours.
    EXPECT_EQ(hwahost::wmi::CoInitializeApartment(), hwahost::kS_FALSE);
    // S_FALSE counts as an initialisation too, so two calls are needed: one for the check just
    // made and one for the start of the test. The S_OK that follows shows that the count had come
    // down to zero.
    hwahost::wmi::CoUninitialize();
    hwahost::wmi::CoUninitialize();
    EXPECT_EQ(hwahost::wmi::CoInitializeApartment(), hwahost::kS_OK);
    hwahost::wmi::CoUninitialize();
}

// The driver and devnode keys are only read, so a user without administrator rights finds them.
TEST_F(OsStepTest, DriverKeysAreReadWithReadAccess) {
    Load("[user]\nadmin = false\n\n" + kOsStepMachine, /*connect=*/false);
    char id[260], description[260], friendly[260];
    ASSERT_EQ(_HwaGetAdapterNetCfgInstanceFromRegistry(kBoardInstanceId, id, sizeof id, description,
                                                       sizeof description, friendly, sizeof friendly),
              0u);
    EXPECT_EQ(std::string(id), Guid(3));
    EXPECT_STREQ(description, "Orvane(R) Gigabit Adapter");
    // The board sets a desc but no friendly_name, and the friendly name then comes back as the
    // same text.
    EXPECT_STREQ(friendly, "Orvane(R) Gigabit Adapter");
    // An identifier that matches no device gives status 1, the same value the connection name
    // lookup gives for a function without a driver.
    EXPECT_EQ(
        _HwaGetAdapterNetCfgInstanceFromRegistry("VEN_6E2B&DEV_0000", id, sizeof id, nullptr, 0, nullptr, 0),
        1u);

    const hwahost::Handle list = hwahost::setupdi::GetClassDevs(
        nullptr, "PCI", hwahost::setupdi::AllClasses | hwahost::setupdi::Present);
    ASSERT_NE(list, hwahost::kInvalid);
    const u32 devnode = hwahost::setupdi::DevInst(list, 0); // 03:00.0
    // The devnode is a plain number that outlives the list, so the list can be destroyed before
    // the number is used.
    hwahost::setupdi::DestroyDeviceInfoList(list);
    char value[260];
    ASSERT_EQ(_HwaReadDriverRegistryValueStringByCfgMgr32(devnode, "NetCfgInstanceId", sizeof value, value),
              0u);
    EXPECT_EQ(std::string(value), Guid(3));
    // A missing value and, below, a devnode that does not exist end in the same status; the caller
    // cannot tell them apart.
    EXPECT_EQ(_HwaReadDriverRegistryValueStringByCfgMgr32(devnode, "NoSuchValue", sizeof value, value),
              HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(_HwaReadDriverRegistryValueStringByCfgMgr32(0xFFFF, "NetCfgInstanceId", sizeof value, value),
              HWA_ADAPTER_INIT_FAILED);
}

} // namespace
