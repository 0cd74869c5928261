// Diagnostics nodes on gigabit ports of a simulated machine (diag_nodes.h).
#include "diag_nodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwahost/sim.h"
#include "hwamodule.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwasim/wire.h"
#include "hwastatus.h"
#include "module0/kelto_i.h"
#include "module0/shared/vesk_regs.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"
#include "tevoengine.h"
#include "tevofamily.h"

namespace kestrup_test {

// The record starts zeroed, so fields not named here stay 0. Both ResetLinkInto and
// GigabitGetDefaultLinkSettings build on it, which keeps a link reset and the reported defaults
// identical except for the loopback mode.
HWA_LINK_SETTINGS DiagLinkSettings(u32 loopbackMode) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = 1;
    s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    s.ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    s.LoopbackMode = loopbackMode;
    return s;
}

namespace {

// ---- the gigabit-backed callbacks ----------------------------------------------------------------------

// Counters of the gigabit module's statistics record (HwaGetAdapterStatistics, 84 64-bit counters),
// by the controller register each one accumulates.
enum GigabitCounter : u32 {
    kCrcErrors = 0,            // CRCERRS 0x4000
    kMissedPackets = 4,        // MPC 0x4010
    kGoodPacketsReceived = 26, // GPRC 0x4074
    // Each value is an index into the statistics record, not the register offset divided by four:
    // GPTC at 0x4080 would be 32 by that rule, while its counter sits at 29. Take a new entry from
    // the record's layout.
    kGoodPacketsSent = 29,     // GPTC 0x4080
    kGoodOctetsReceived = 30,  // GORC 0x4088/0x408C
    kGoodOctetsSent = 31,      // GOTC 0x4090/0x4094
};

// The counters as the gigabit module has accumulated them, refreshed from the controller.
bool ReadCounters(TEVO_ADAPTER_NODE* node, u64 (&counters)[HWA_KELTO_STATISTICS_COUNT]) {
    // The parameter is a reference to the whole array, so sizeof gives the full record size, not
    // that of a pointer. Clearing first means that a counter the call does not fill reads as zero.
    std::memset(counters, 0, sizeof counters);
    return HwaGetAdapterStatistics(node->AdapterHandle, counters, sizeof counters) == 0;
}

// A link reset into a loopback mode; "no link" is what a loopback reset may answer before the link
// settles, and is no failure here.
HWA_STATUS ResetLinkInto(TEVO_ADAPTER_NODE* node, u32 loopbackMode) {
    HWA_LINK_SETTINGS s = DiagLinkSettings(loopbackMode);
    const HWA_STATUS status = HwaResetLink(node->AdapterHandle, &s, nullptr);
    // Only the no-link answer is turned into success; any other status reaches the caller. A
    // caller that needs the link up has to check it separately, as WaitLink does.
    return status == HWA_ADAPTER_NO_LINK ? 0 : status;
}

// Stores the controller's running total instead of adding one, so calling this twice for the same
// packet does not count it twice.
HWA_STATUS GigabitCountTransmittedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS*) {
    u64 counters[HWA_KELTO_STATISTICS_COUNT];
    if (!ReadCounters(node, counters)) {
        return HWA_NOT_IMPLEMENTED; // the engine counts in software instead
    }
    node->TestStatistics.PacketsSent = counters[kGoodPacketsSent];
    return 0;
}

// The mode is read from the node on each call, so the answer is MAC loopback once
// DiagNodesFillFunctionTable has set DefaultLoopbackMode, and it follows any later change of that
// field.
HWA_STATUS GigabitGetDefaultLinkSettings(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* settings) {
    if (settings == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    *settings = DiagLinkSettings(node->DefaultLoopbackMode);
    return 0;
}

// A null record is rejected before the counters are read. A failed read gives the same status as a
// null pointer, and on either path the record is left untouched. On success only three fields are
// written; the caller's other fields keep their values.
HWA_STATUS GigabitGetIeeeStatistics(TEVO_ADAPTER_NODE* node, TEVO_IEEE_STATISTICS* statistics) {
    u64 counters[HWA_KELTO_STATISTICS_COUNT];
    if (statistics == nullptr || !ReadCounters(node, counters)) {
        return HWA_PARAMETER_INVALID;
    }
    statistics->GoodPacketsReceived = counters[kGoodPacketsReceived];
    statistics->CrcErrors = counters[kCrcErrors];
    statistics->MissedPackets = counters[kMissedPackets];
    return 0;
}

// Reports an accumulated total, not the bytes since the last call; the traffic of one test is the
// difference between two readings. GigabitReceivedBytes works the same way for the other
// direction.
HWA_STATUS GigabitTransmittedBytes(TEVO_ADAPTER_NODE* node, u64* bytes) {
    u64 counters[HWA_KELTO_STATISTICS_COUNT];
    if (bytes == nullptr || !ReadCounters(node, counters)) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = counters[kGoodOctetsSent];
    return 0;
}

HWA_STATUS GigabitReceivedBytes(TEVO_ADAPTER_NODE* node, u64* bytes) {
    u64 counters[HWA_KELTO_STATISTICS_COUNT];
    if (bytes == nullptr || !ReadCounters(node, counters)) {
        return HWA_PARAMETER_INVALID;
    }
    *bytes = counters[kGoodOctetsReceived];
    return 0;
}

// ---- checksum offload verdicts (the receive checksum and SCTP CRC tests) ----------------------------------

constexpr u32 kVerdictWaitMs = 200;
constexpr u32 kErrorByte = 0xFFu;
// The SCTP checksum behind the layer-2 header: the 20-byte IPv4 header and 8 bytes of the common header.
constexpr u32 kEthernetHeader = 14;
constexpr u32 kSctpChecksumAfterL2 = 28;

// The checksum status and error bytes of a receive write-back, by the descriptor format in use.
struct ChecksumReport {
    u32 status;
    u32 errors;
};

// Descriptor type 0 has status and errors in dword 3 (byte 12); the other format has them in dword
// 2 (byte 8), with a different shift for the errors. Both branches move the error byte down to
// bits 0 to 7, so callers test the same error masks whatever the format.
ChecksumReport ReportOf(TEVO_ADAPTER_NODE* node, const u32* d) {
    if (HwaGetRxDescriptorType(node->AdapterHandle) == 0) {
        return {d[3] & VESK_RXD_STATUS_MASK, (d[3] >> VESK_RXD_LEGACY_ERROR_SHIFT) & kErrorByte};
    }
    return {d[2] & VESK_RXD_STATUS_MASK, (d[2] >> VESK_RXD_EXT_ERROR_SHIFT) & kErrorByte};
}

// A wrong IP checksum is not a failure here: the call returns 0 and reports it through
// checksumGood. A nonzero status means that there was no verdict, because no packet arrived, the
// read failed or the hardware did not check the header, and then checksumGood is not written.
HWA_STATUS GigabitReceiveExpectedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG stop,
                                        BOOLEAN* checksumGood) {
    if (checksumGood == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 queue = HwaGetCurrentRxQueue(node->AdapterHandle);
    if (_TevoWaitForReceivedPackets(node, queue, kVerdictWaitMs, stop) == 0) {
        return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    }
    std::vector<u8> frame(TEVO_MAX_FRAME_SIZE);
    // Goes in as the buffer's capacity. The frame is read only to get its descriptor; its bytes
    // are not examined.
    u32 length = static_cast<u32>(frame.size());
    u32 descriptor[4] = {};
    u32 flags = 0;
    if (HwaReceiveDataAndDescriptorOnQueue(node->AdapterHandle, queue, frame.data(), &length, descriptor, &flags) !=
        0) {
        return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    }
    const ChecksumReport report = ReportOf(node, descriptor);
    // The error bit means something only when the controller says it checked the IP header.
    // Without this test, an unchecked packet with a clear error bit would pass as a good checksum.
    if ((report.status & VESK_RXD_STATUS_IPCS) == 0) {
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    *checksumGood = (report.errors & VESK_RXD_ERROR_IPE) == 0 ? TRUE : FALSE;
    return 0;
}

// The transmit test (an expected CRC, pass 0): the frame must carry that CRC and no CRC error may be
// reported. The receive test: the CRC must be reported as checked, wrong exactly in pass 1.
HWA_STATUS GigabitVerifySctpCrcOffload(TEVO_ADAPTER_NODE* node, u32* descriptor, u32 expectedCrc, u8* frame,
                                       BOOLEAN pass) {
    if (descriptor == nullptr || frame == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    const ChecksumReport report = ReportOf(node, descriptor);
    const bool checked = (report.status & VESK_RXD_STATUS_L4CS) != 0;
    const bool wrong = (report.errors & VESK_RXD_ERROR_L4E) != 0;
    // A zero expectedCrc selects the receive test even in pass 0, so a transmit test whose CRC
    // happens to be 0 cannot be told apart from it.
    if (expectedCrc != 0 && pass == 0) {
        // A nonzero tag length replaces the 14-byte Ethernet header in the sum below; it is not
        // added to it. For an untagged frame the checksum starts at 14 + 28 = 42 and takes bytes
        // 42 to 45.
        const u32 tag = _TevoGetOffloadTagLength(node, TEVO_OFFLOAD_TAG_VAXT2 | TEVO_OFFLOAD_TAG_PLOE);
        const u8* at = frame + (tag != 0 ? tag : kEthernetHeader) + kSctpChecksumAfterL2;
        // The four bytes are read most significant first: 12 34 56 78 in the frame compares as
        // 0x12345678.
        const u32 carried = static_cast<u32>(at[0]) << 24 | static_cast<u32>(at[1]) << 16 |
                            static_cast<u32>(at[2]) << 8 | at[3];
        // A frame the controller did not check still passes when it carries the right CRC; only a
        // reported CRC error on a checked frame overrules the match.
        return carried == expectedCrc && !(checked && wrong)
                   ? 0
                   : _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    // The comparison binds tighter than the logical and, which binds tighter than the conditional.
    // Pass 0 therefore needs checked and not wrong, pass 1 needs checked and wrong, and an
    // unchecked frame fails in both.
    return checked && wrong == (pass != 0) ? 0 : _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// ---- machine text ----------------------------------------------------------------------------------------

const char* const kPortA = "0000:03:00.0";
// Cabled repeats this address in short form, 04:00.0, in the wire key of port A. Change the two
// together.
const char* const kPortB = "0000:04:00.0";
const char* const kPortPf = "0000:05:00.0";

// Text that does not parse gives a default Bdf, not an error. DiagNodes::Port returns the same
// value for an index out of range.
hwasim::Bdf ParseBdf(const std::string& address) {
    const std::optional<hwasim::Bdf> bdf = hwasim::Bdf::parse(address);
    return bdf ? *bdf : hwasim::Bdf{};
}

HWA_DEVICE_LOCATION LocationOf(hwasim::Bdf bdf) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(bdf.segment, bdf.bus, bdf.device, bdf.function);
    return location;
}

} // namespace

// Replaces seven entries and leaves the rest of the table as it was bound. It has to run after
// TevoInitializeAdapter, which is where OpenLocation calls it, so that the binding does not
// overwrite these entries.
HWA_STATUS DiagNodesFillFunctionTable(TEVO_ADAPTER_NODE* node) {
    if (node == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_FUNCTION_TABLE& t = node->FunctionTable;
    // The engines' tests were written for a port whose default loopback kind is MAC loopback, whose
    // link defaults loop back, whose counters are the controller's live ones and whose checksum verdicts
    // read the write-back in the descriptor format in use. The gigabit services differ in each (PHY
    // loopback on copper, defaults without loopback, totals that advance when statistics are read, the
    // status at byte 12 of the write-back) and are checked by their own tests.
    node->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    t.GetDefaultLinkSettings = GigabitGetDefaultLinkSettings;
    t.CountTransmittedPacket = GigabitCountTransmittedPacket;
    t.GetIeeeStatistics = GigabitGetIeeeStatistics;
    t.GetTransmittedByteCount = GigabitTransmittedBytes;
    t.GetReceivedByteCount = GigabitReceivedBytes;
    t.ReceiveExpectedPacket = GigabitReceiveExpectedPacket;
    t.VerifySctpCrcOffload = GigabitVerifySctpCrcOffload;
    return 0;
}

BoardFunction DiagPortFunction(const DiagPort& port) {
    BoardFunction f = ModelFunction(port.model, port.address);
    // Device 0 keeps both ids of the model. Any other value also sets the vendor, so the two ids
    // change as a pair.
    if (port.device != 0) {
        f.vendorId = 0x6E2B;
        f.deviceId = port.device;
    }
    if (!port.chip.empty()) {
        f.extraKeys += "chip = \"" + port.chip + "\"\n";
    }
    if (!port.mac.empty()) {
        f.extraKeys += "mac = \"" + port.mac + "\"\n";
    }
    // Appended as written, after the chip and mac lines. Several keys in one string need their own
    // line breaks, as the strings in Cabled show.
    f.extraKeys += port.keys;
    return f;
}

std::string DiagPortEntry(const DiagPort& port) {
    return PciEntry(DiagPortFunction(port));
}

// ---- the machine and its nodes
// -----------------------------------------------------------------------------

DiagNodes::DiagNodes(std::vector<DiagPort> ports, const std::string& extraToml)
    : DiagNodes(std::move(ports), std::vector<BoardFunction>{}, extraToml) {}

DiagNodes::DiagNodes(std::vector<DiagPort> ports, std::vector<BoardFunction> others,
                     const std::string& extraToml)
    : ports_(std::move(ports)) {
    // The other functions come first in the board and the ports follow in their given order.
    // Indexes taken by Open, Port and Location count the ports alone.
    Board board{"diag-nodes", extraToml, std::move(others)};
    for (const DiagPort& port : ports_) {
        board.functions.push_back(DiagPortFunction(port));
    }
    Install(board);
}

void DiagNodes::Install(const Board& board) {
    // The handle table and the primitive caches live outside this object, so they are emptied
    // before the new machine appears; entries from an earlier machine would otherwise still be
    // found.
    _HwaClearAdapterHandleTable();
    _HwaClearPrimitiveCaches();
    machine_.emplace(SimMachine::FromBoard(board, true));
    ok_ = machine_->ok();
    error_ = machine_->error();
}

DiagNodes::DiagNodes(DiagNodes&& other) noexcept
    : ok_(other.ok_), owner_(other.owner_), bindingAlone_(other.bindingAlone_), error_(std::move(other.error_)), ports_(std::move(other.ports_)),
      machine_(std::move(other.machine_)), list_(other.list_), nodes_(std::move(other.nodes_)) {
    // Clearing owner_ makes the source's destructor return at once. Without it, both objects would
    // release the same nodes and free the same list. The factories below depend on this when they
    // return their object by value.
    other.owner_ = false;
    other.list_ = nullptr;
    other.nodes_.clear();
}

// The nodes are released while the machine still exists, then the list is freed, then the machine
// goes, and the shared tables are emptied last. Reverse order puts VFs first because WithVfs opens
// the PF before them. Statuses are dropped, since a destructor has no way to return them.
DiagNodes::~DiagNodes() {
    if (!owner_) {
        return;
    }
    // VFs first: a PF's release takes its virtual functions away.
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
        (void)TevoReleaseAdapter(*it);
    }
    (void)TevoFreeAdapterList(&list_);
    machine_.reset(); // disconnects and resets the host
    _HwaClearAdapterHandleTable();
    _HwaClearPrimitiveCaches();
}

// On failure this returns null and leaves the reason in error_, but does not change ok_, so a test
// can try a node that must not open and carry on. The ready-made machines clear ok_ themselves.
TEVO_ADAPTER_NODE* DiagNodes::OpenLocation(HWA_DEVICE_LOCATION location, u32 flags) {
    if (!ok_) {
        return nullptr;
    }
    // The gigabit diagnostics bind to the node as it opens; a few of their services give way to the
    // test-only ones.
    TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, FALSE, 0);
    HWA_STATUS status = node == nullptr ? HWA_PARAMETER_INVALID : TevoInitializeAdapter(flags, node);
    // With bindingAlone_ set, the node keeps the services the gigabit module bound, without the
    // test-only replacements.
    if (node != nullptr && status == 0 && node->AdapterHandle != nullptr && !bindingAlone_) {
        (void)DiagNodesFillFunctionTable(node);
    }
    // A successful status without an adapter handle also counts as a failure; the message then
    // ends in 0x00000000. Such a node is not added to nodes_, so NodeCount counts only nodes that
    // opened.
    if (node == nullptr || status != 0 || node->AdapterHandle == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "the node at location 0x%08x does not open: 0x%08x",
                      location.Location, status);
        error_ = text;
        return nullptr;
    }
    nodes_.push_back(node);
    return node;
}

TEVO_ADAPTER_NODE* DiagNodes::Open(std::size_t port, u32 flags) {
    if (port >= ports_.size()) {
        error_ = "no such port";
        return nullptr;
    }
    return OpenLocation(Location(port), flags);
}

// The index follows the order of opening, not the port number: if port 1 is opened first, it is
// Node(0).
TEVO_ADAPTER_NODE* DiagNodes::Node(std::size_t index) const {
    return index < nodes_.size() ? nodes_[index] : nullptr;
}

hwasim::Bdf DiagNodes::Port(std::size_t port) const {
    return port < ports_.size() ? ParseBdf(ports_[port].address) : hwasim::Bdf{};
}

HWA_DEVICE_LOCATION DiagNodes::Location(std::size_t port) const {
    return LocationOf(Port(port));
}

// Returns the host's current machine, not something held by this object. After another machine is
// installed, every DiagNodes object reaches that one.
hwasim::Machine& DiagNodes::Machine() {
    return hwahost::sim::CurrentMachine();
}

hwasim::EthernetWire& DiagNodes::Wire() {
    return Machine().wire();
}

void DiagNodes::AdvanceMs(u64 ms) {
    HwaDelayMilliseconds(static_cast<u32>(ms));
}

// ---- ready-made machines
// -------------------------------------------------------------------------------------

namespace {

// Opens and starts the node of each port; false (with the object's error) when one fails.
bool OpenAndStart(DiagNodes& nodes, std::size_t ports, std::string* error) {
    for (std::size_t p = 0; p < ports; p++) {
        TEVO_ADAPTER_NODE* node = nodes.Open(p);
        // Open has already put its message in the object, so error stays empty here. Callers
        // notice this case by the node count; a failed start leaves the node counted and is
        // noticed by the text instead.
        if (node == nullptr) {
            return false;
        }
        const HWA_STATUS status = DiagNodes::Start(node);
        if (status != 0) {
            *error = "the node does not start: " + std::to_string(status);
            return false;
        }
    }
    return true;
}

} // namespace

DiagNodes DiagNodes::Looped(const std::string& keys) {
    DiagNodes nodes({{kPortA, "00:AA:00:D1:A0:00", "g126", keys}});
    std::string error;
    if (nodes.ok_ && OpenAndStart(nodes, 1, &error)) {
        if (SetLoopback(nodes.Node(0), HWA_LOOPBACK_MAC) != 0) {
            error = "the node's link does not go into MAC loopback";
        }
    }
    // Text in error means that a start or the loopback failed. The second branch catches a node
    // that did not open, and keeps the message OpenLocation stored.
    if (!error.empty()) {
        nodes.ok_ = false;
        nodes.error_ = error;
    } else if (nodes.ok_ && nodes.NodeCount() != 1) {
        nodes.ok_ = false;
    }
    return nodes;
}

DiagNodes DiagNodes::Cabled(const std::string& keysA, const std::string& keysB) {
    // The cable is declared on port A alone. The caller's keys come last, after the line break
    // that ends the built-in ones.
    DiagNodes nodes({{kPortA, "00:AA:00:D1:A0:00", "g126", "wire = \"04:00.0\"\nautoneg_ms = 10\n" + keysA},
                     {kPortB, "00:AA:00:D1:B0:00", "g126", "autoneg_ms = 10\n" + keysB}});
    std::string error;
    if (nodes.ok_ && OpenAndStart(nodes, 2, &error)) {
        if (!WaitLink(nodes.Node(0)) || !WaitLink(nodes.Node(1))) {
            error = "the cabled ports do not link";
        }
    }
    // The count also covers a machine that was not ok from the start and a port that did not open.
    // In those cases error is empty, and the message already in error_ must not be overwritten.
    if (!error.empty() || nodes.NodeCount() != 2) {
        nodes.ok_ = false;
        if (!error.empty()) {
            nodes.error_ = error;
        }
    }
    return nodes;
}

DiagNodes DiagNodes::WithPeer(const std::string& partnerKeys) {
    DiagNodes nodes({{kPortA, "00:AA:00:D1:A0:00", "g126", "autoneg_ms = 10\n" + partnerKeys}});
    std::string error;
    if (nodes.ok_ && OpenAndStart(nodes, 1, &error) && !WaitLink(nodes.Node(0))) {
        error = "the port does not link with its partner";
    }
    if (!error.empty() || nodes.NodeCount() != 1) {
        nodes.ok_ = false;
        if (!error.empty()) {
            nodes.error_ = error;
        }
    }
    return nodes;
}

// Node(0) is the PF and Node(1) to Node(vfs) are its virtual functions, in the order of the
// reported locations. None of them is started here; a test that sends or receives calls Start
// first.
DiagNodes DiagNodes::WithVfs(u32 vfs) {
    DiagNodes nodes({{kPortPf, "00:AA:00:D1:C0:00", "g125", "sriov_total_vfs = 8\n"}});
    if (!nodes.ok_) {
        return nodes;
    }
    TEVO_ADAPTER_NODE* pf = nodes.Open(0);
    if (pf == nullptr) {
        nodes.ok_ = false;
        return nodes;
    }
    HWA_STATUS status = HwaEnableVirtualDevices(pf->AdapterHandle, vfs, TRUE);
    // At least one element, so that data() points to real storage even for zero functions; count
    // still carries the true number.
    std::vector<HWA_DEVICE_LOCATION> locations(vfs == 0 ? 1 : vfs);
    u32 count = vfs;
    if (status == 0) {
        status = HwaGetVirtualDeviceLocations(pf->AdapterHandle, locations.data(), &count);
    }
    if (status != 0 || count != vfs) {
        nodes.ok_ = false;
        nodes.error_ = "the PF does not enable its virtual functions: " + std::to_string(status);
        return nodes;
    }
    for (u32 v = 0; v < vfs; v++) {
        if (nodes.OpenLocation(locations[v], HWA_INIT_FLAG_TXRX) == nullptr) {
            nodes.ok_ = false;
            return nodes;
        }
    }
    return nodes;
}

// ---- through the device API
// -------------------------------------------------------------------------------------

HWA_STATUS DiagNodes::Start(TEVO_ADAPTER_NODE* node) {
    // Each step runs only if the one before succeeded, and the first failing status is returned.
    // The receiver is on before the transmitter, so a looped frame cannot be sent while nothing
    // receives.
    HWA_STATUS status = HwaStartAdapter(node->AdapterHandle);
    if (status == 0) {
        status = HwaSetReceiveUnit(node->AdapterHandle, TRUE);
    }
    if (status == 0) {
        status = HwaSetTransmitUnit(node->AdapterHandle, TRUE);
    }
    return status;
}

HWA_STATUS DiagNodes::SetLoopback(TEVO_ADAPTER_NODE* node, u32 mode) {
    return ResetLinkInto(node, mode);
}

bool DiagNodes::LinkUp(TEVO_ADAPTER_NODE* node) {
    HWA_LINK_STATE state{};
    state.Size = HWA_LINK_SETTINGS_SIZE;
    // Only the low byte of LinkEstablished decides, so higher bits do not affect the answer. A
    // failed query counts as link down.
    return HwaGetLinkState(node->AdapterHandle, &state) == 0 && (state.LinkEstablished & 0xFF) == 1;
}

bool DiagNodes::WaitLink(TEVO_ADAPTER_NODE* node, u64 ms) {
    // The link is checked before each wait, so one that is already up costs no time. With ms = 30
    // the checks come at 0, 10, 20 and 30, and a failure returns after 40 ms of delay.
    for (u64 waited = 0; waited <= ms; waited += 10) {
        if (LinkUp(node)) {
            return true;
        }
        AdvanceMs(10);
    }
    return false;
}

HWA_STATUS DiagNodes::Send(TEVO_ADAPTER_NODE* node, const std::vector<u8>& frame, u32 queue, u32 options) {
    // The transmit call takes a pointer to writable data, so it gets a copy and the caller's frame
    // stays as it was.
    std::vector<u8> copy = frame;
    return HwaTransmitDataOnQueueAndConfirm(node->AdapterHandle, queue, copy.data(),
                                            static_cast<u32>(copy.size()), 500, &options);
}

// Does not wait: an empty queue gives nullopt at once, as does a failed read, and status is
// written only when a frame is returned.
std::optional<std::vector<u8>> DiagNodes::Receive(TEVO_ADAPTER_NODE* node, u32 queue, u32* status) {
    u32 ready = 0;
    if (HwaGetReceiveResourceCountOnQueue(node->AdapterHandle, queue, &ready) != 0 || ready == 0) {
        return std::nullopt;
    }
    std::vector<u8> frame(16384);
    u32 length = static_cast<u32>(frame.size());
    u32 word = 0;
    if (HwaReceiveDataOnQueue(node->AdapterHandle, queue, frame.data(), &length, &word) != 0) {
        return std::nullopt;
    }
    if (status != nullptr) {
        *status = word;
    }
    // The read has replaced the capacity in length with the frame's real size; without this the
    // caller would get all 16384 bytes.
    frame.resize(length);
    return frame;
}

// Lengths below 60, the Ethernet minimum without the frame check sequence, are raised to 60. Byte
// i is seed + i modulo 256 (seed 0xF0 gives 0x00 at byte 16), but the header covers bytes 0 to 13,
// so the pattern starts at byte 14. The type says IPv4, yet no IP header is built.
std::vector<u8> DiagNodes::Frame(TEVO_ADAPTER_NODE* node, const u8 destination[6], u32 length, u8 seed) {
    std::vector<u8> f(length < 60 ? 60 : length);
    for (std::size_t i = 0; i < f.size(); i++) {
        f[i] = static_cast<u8>(seed + i);
    }
    std::memcpy(f.data(), destination, 6);
    std::memcpy(f.data() + 6, node->MacAddress, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

void DiagNodesSeedRandom(u64 unixSeconds) {
    // The calendar is set first because both seedings below take their value from the time.
    hwahost::sim::SetCalendarTime(unixSeconds);
    _TevoSeedRandom(); // the process's one seeding, from whatever time it sees
    std::srand(static_cast<unsigned>(_TevoGetTime(nullptr)));
}

} // namespace kestrup_test
