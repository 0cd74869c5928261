// The checks a controller's receive path runs on a frame (the gigabit and 10-gigabit models share them):
// what the frame is (IPv4 or IPv6; TCP, UDP or SCTP behind it) and whether its IPv4 header checksum and
// its layer-4 checksum or SCTP CRC hold. Each model maps the result onto its own write-back bits.
//
// The frame is read without its check sequence, an 802.1Q tag (of the given EtherType) and an LLC/SNAP
// header still in place. The IPv4 header counts when its IHL is at least 5 and it fits; a fragment is
// checked no further than its IP header. The layer-4 part ends where the IP length says (or at the
// frame's end). TCP needs 20 bytes, UDP 8 (a zero UDP checksum is not checked: the sender computed
// none) and SCTP 12; the CRC-32C of SCTP runs over the SCTP part with its checksum field taken as 0 and
// is compared with the field read least significant byte first.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace hwasim::common {

// Which checks run (the receive checksum control of the model).
struct RxCheckEnables {
    bool ipv4Header = true;
    bool l4OverIpv4 = true; // TCP and UDP over IPv4
    bool l4OverIpv6 = true; // TCP and UDP over IPv6
    bool sctp = true;
};

struct RxChecks {
    bool ipv4 = false, ipv6 = false;
    bool tcp = false, udp = false, sctp = false;
    bool ipChecked = false, ipError = false;
    bool l4Checked = false, l4Error = false;
    // The IP header (IPv4 as its IHL gives it, IPv6's fixed 40 bytes; empty without one), and the
    // layer-4 header with what follows it up to the IP length (empty without one).
    std::span<const std::uint8_t> ip;
    std::span<const std::uint8_t> segment;
};

RxChecks CheckReceivedFrame(std::span<const std::uint8_t> frame, std::uint16_t vlanEtherType,
                            const RxCheckEnables& enables = {});

// Receive-side scaling, as the engines that spread frames over queues compute it: the Toeplitz hash of
// `input` under a key of at least input.size() + 4 bytes (key bits beyond the key read 0).
std::uint32_t ToeplitzHash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input);
// What a checked frame's hash covers: its source and destination addresses as the frame holds them and,
// with `ports`, the source and destination ports of its TCP or UDP header (none without one).
std::vector<std::uint8_t> RssHashInput(const RxChecks& checks, bool ports);

// The RSS types a receive write-back reports (word 0 bits 3:0), alike in the gigabit and 10-gigabit
// families.
enum class RssType : std::uint8_t {
    None = 0,
    TcpIpv4 = 1,
    Ipv4 = 2,
    TcpIpv6 = 3,
    Ipv6 = 5,
    UdpIpv4 = 7,
    UdpIpv6 = 8
};

} // namespace hwasim::common
