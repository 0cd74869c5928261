// Diagnostics nodes on gigabit ports of a simulated machine: the one set-up every test of the
// diagnostics engines shares.
//
// A DiagNodes object installs a machine whose ports are g124-class controllers ("gbe-g124") of the
// g126 profile by default (MAC, PHY and plug loopback, VLAN insertion and stripping, TCP segmentation),
// connects the library to the simulated driver, and opens diagnostics nodes on the ports through the
// diagnostics API (TevoInitializeAdapter), as a test program would. While a node opens, the gigabit
// diagnostics binding fills its function table (the family's services, its loopback tests and the
// generic engines); then a few of the family's services are replaced by test-only ones that the engines'
// tests were written against (DiagNodesFillFunctionTable). A test that exercises an engine through a slot
// the binding leaves empty puts the engine there itself.
//
//   DiagNodes nodes = DiagNodes::Looped();          // one port, its node in MAC loopback
//   TEVO_ADAPTER_NODE* node = nodes.Node(0);
//   node->FunctionTable.TestTransmitAndReceiveLockStep = _TevoGenericTestTransmitAndReceiveLockStep;
//
//   DiagNodes pair = DiagNodes::Cabled();           // two ports on one cable, both started
//   DiagNodes pf = DiagNodes::WithVfs(2);           // a g125 PF and nodes for two of its VFs
//   DiagNodes peer = DiagNodes::WithPeer("partner_echo = true\npartner_drop_k = 1\npartner_drop_n = 3");
//
// Frames go out and in through the device API (Send, Receive). The wire (Wire(), Port()) reaches the
// cable, the plug and the scripted partner of each port; the machine's clock and calendar are the
// simulated host's (SetCalendarTime in hwahost/sim.h).
//
// The object owns its machine, its adapter list and the nodes in it; its destructor releases every
// adapter, frees the list and returns the host to a fresh state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hwasim/types.h"
#include "hwatypes.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace hwasim {
class EthernetWire;
class Machine;
} // namespace hwasim

namespace kestrup_test {

// Transmit/receive, flash, EEPROM and exclusive use: the flags the nodes are opened with.
inline constexpr u32 kDiagNodeFlags = 0xF0000000u;

// The test-only handlers DiagNodes puts in place of the binding's after the node opened (the engines'
// tests were written against these; the gigabit handlers they replace are checked by their own tests).
// The loopback slots keep the family's handlers.
//   DefaultLoopbackMode      MAC (1)
//   GetDefaultLinkSettings   auto-negotiation of every speed, the node's DefaultLoopbackMode
//   CountTransmittedPacket   PacketsSent from the controller's good-packets-transmitted counter
//   GetIeeeStatistics        good frames received, CRC errors, missed frames from the counters
//   GetTransmittedByteCount, GetReceivedByteCount
//                            the good-octets counters
//   ReceiveExpectedPacket    the next frame of the current receive queue (200 ms): 0xC86B7014 when none
//                            came, 0x486B701A when its write-back does not report the IPv4 header
//                            checksum as checked, else checksum-good from the IPv4 error bit
//   VerifySctpCrcOffload     with an expected CRC (transmit): the frame carries it and no CRC error is
//                            reported; else the write-back reports the CRC checked, wrong exactly when
//                            the pass flag is 1; 0x486B701A otherwise
// 0 on success, 1 for a NULL node.
HWA_STATUS DiagNodesFillFunctionTable(TEVO_ADAPTER_NODE* node);

// Link settings for a test: auto-negotiation of every speed, the given loopback mode (HWA_LOOPBACK_*).
HWA_LINK_SETTINGS DiagLinkSettings(u32 loopbackMode);

// One gigabit port of the machine.
struct DiagPort {
    std::string address;       // "0000:03:00.0"
    std::string mac;           // the station address its NVM image is made with
    std::string chip = "g126"; // "g125" for a port with SR-IOV; empty: the model's default
    std::string keys;          // further keys of its [[pci]] entry (wire, partner_..., sriov_total_vfs ...)
    std::string model = "gbe-g124"; // "gbe-g129" for a g129-class port (chip "g129")
    u16 device = 0; // 0: the one the chip gives
};

// The port as a function of a board, and its [[pci]] entry.
BoardFunction DiagPortFunction(const DiagPort& port);
std::string DiagPortEntry(const DiagPort& port);

class DiagNodes {
  public:
    // Installs a machine with the ports (and `extraToml`, sections before the ports) and opens no node.
    explicit DiagNodes(std::vector<DiagPort> ports, const std::string& extraToml = "");
    // The same with other functions of the board before the ports.
    DiagNodes(std::vector<DiagPort> ports, std::vector<BoardFunction> others,
              const std::string& extraToml = "");
    ~DiagNodes();
    DiagNodes(DiagNodes&& other) noexcept;
    DiagNodes(const DiagNodes&) = delete;
    DiagNodes& operator=(const DiagNodes&) = delete;
    DiagNodes& operator=(DiagNodes&&) = delete;

    // One g126 port ("0000:03:00.0", 00:AA:00:D1:A0:00) with its node open, started and its link reset
    // into MAC loopback: what it sends it receives.
    static DiagNodes Looped(const std::string& keys = "");
    // Two g126 ports ("0000:03:00.0" and "0000:04:00.0") on one cable, both nodes open and started,
    // their links up at 1000 Mb/s full duplex.
    static DiagNodes Cabled(const std::string& keysA = "", const std::string& keysB = "");
    // One g126 port whose socket holds the scripted link partner (`partnerKeys`, the wire's partner_
    // keys), its node open and started with the link up.
    static DiagNodes WithPeer(const std::string& partnerKeys);
    // A g125 PF ("0000:05:00.0") with `vfs` of its virtual functions enabled; node 0 is the PF's, nodes
    // 1 to vfs are the VFs' (opened for transmit/receive, as VFs are). No node is started: a PF's start
    // resets the device under its VFs. Frames of a VF go through the PF's queue bank: with the PF in
    // MAC loopback (SetLoopback on node 0) a VF receives what it sends, its check sequence kept.
    static DiagNodes WithVfs(u32 vfs);

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Nodes opened from now on keep what the gigabit binding put into their tables: no test-only
    // handlers (DiagNodesFillFunctionTable). For the binding's own tests.
    void UseBindingAlone() { bindingAlone_ = true; }
    // Opens a node for the port (a new list element) with the flags: the gigabit binding binds to it.
    // NULL, with error() saying why, when the port does not open.
    TEVO_ADAPTER_NODE* Open(std::size_t port, u32 flags = kDiagNodeFlags);
    // Opens a node for a location of the machine (a virtual function); NULL when it does not open.
    TEVO_ADAPTER_NODE* OpenLocation(HWA_DEVICE_LOCATION location, u32 flags);
    // The nodes opened so far, in order of opening.
    TEVO_ADAPTER_NODE* Node(std::size_t index) const;
    std::size_t NodeCount() const { return nodes_.size(); }
    TEVO_ADAPTER_LIST& List() { return list_; }

    // ---- the port on the machine ----
    hwasim::Bdf Port(std::size_t port) const;
    HWA_DEVICE_LOCATION Location(std::size_t port) const;
    static hwasim::Machine& Machine();
    static hwasim::EthernetWire& Wire();
    // Runs virtual time forward (timed model events, link negotiation).
    static void AdvanceMs(u64 ms);

    // ---- through the device API ----
    // HwaStartAdapter and both units on.
    static HWA_STATUS Start(TEVO_ADAPTER_NODE* node);
    // HwaResetLink into a loopback mode (HWA_LOOPBACK_*), automatic speed.
    static HWA_STATUS SetLoopback(TEVO_ADAPTER_NODE* node, u32 mode);
    // HwaGetLinkState: link up.
    static bool LinkUp(TEVO_ADAPTER_NODE* node);
    // Waits up to `ms` of virtual time for link; true when it came.
    static bool WaitLink(TEVO_ADAPTER_NODE* node, u64 ms = 3000);
    // One frame out on the queue, confirmed.
    static HWA_STATUS Send(TEVO_ADAPTER_NODE* node, const std::vector<u8>& frame, u32 queue = 0,
                           u32 options = 1);
    // The next received frame of the queue (without its check sequence), or nothing when none is ready.
    static std::optional<std::vector<u8>> Receive(TEVO_ADAPTER_NODE* node, u32 queue = 0,
                                                  u32* status = nullptr);
    // A frame of `length` bytes from the node's address to `destination` (EtherType 0x0800 and a
    // numbered payload from `seed`).
    static std::vector<u8> Frame(TEVO_ADAPTER_NODE* node, const u8 destination[6], u32 length, u8 seed);

  private:
    void Install(const Board& board);

    bool ok_ = false;
    bool owner_ = true;
    bool bindingAlone_ = false;
    std::string error_;
    std::vector<DiagPort> ports_;
    std::optional<SimMachine> machine_;
    TEVO_ADAPTER_LIST list_ = nullptr;
    std::vector<TEVO_ADAPTER_NODE*> nodes_;
};

// Sets the host's calendar clock to `unixSeconds` for this test and seeds the C library's generator as
// the diagnostics' first seeding would have from that time, so that random tables and sizes repeat
// from run to run whichever test seeded first in the process.
void DiagNodesSeedRandom(u64 unixSeconds);

} // namespace kestrup_test
