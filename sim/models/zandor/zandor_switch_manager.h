// The switch manager as the PF's mailbox peer: it answers the PF's header writes in the switch
// manager's half of the mailbox memory, takes whole TLV messages from the PF's half, answers the
// logical-port map request (0x100) and the requests that carry a status reply (0x1, 0x2, 0x200, 0x201),
// and can originate messages of its own (0x400, a new default VLAN). It keeps what the PF's requests set up:
// the MAC/VLAN forwarding entries (0x2), each port's multicast/broadcast mode (0x1) and which ports are
// enabled (0x200, 0x201).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/refusals.h"

namespace hwasim::zandor {

struct SwitchManagerFaults {
    std::uint32_t version = 1; // header version of its answers (2: one the PF does not speak)
    bool badHead = false;      // head field 0
    bool badTail = false;      // tail field beyond the memory
    bool oversize = false;     // announces a message longer than the PF accepts
};

class SwitchManager {
  public:
    // Word access to the mailbox memory: index 0 is the switch manager's header, 0x200 the PF's.
    using Read = std::function<std::uint32_t(std::uint32_t word)>;
    using Write = std::function<void(std::uint32_t word, std::uint32_t value)>;

    SwitchManager(Read read, Write write, SwitchManagerFaults faults);

    // The PF wrote its header.
    void pfHeaderWritten(std::uint32_t header);
    // Queues a message (words) for the PF; it goes out with the next answer.
    void send(std::vector<std::uint32_t> message);
    // The function's refusals, which every message from the PF passes (by its id); null: none.
    void setRefusals(common::Refusals* refusals) { refusals_ = refusals; }

    static constexpr std::uint32_t kLportMap = 0xFFC01000u; // mask 0xFFC0, base glort 0x1000

    std::vector<std::vector<std::uint32_t>> received; // messages taken from the PF, in order

    // What the requests set up, as text (forwarding entries, modes, enabled ports): what a test compares.
    std::string describeTables() const;

  private:
    void answer(const std::vector<std::uint32_t>& message);
    // Carries out a request the switch manager took.
    void apply(const std::vector<std::uint32_t>& message);
    void writeHeader(std::uint32_t pfTail);

    Read read_;
    Write write_;
    SwitchManagerFaults faults_;
    std::uint32_t head_ = 1; // next PF word to read
    std::uint32_t tail_ = 1; // next word of ours to write
    std::vector<std::uint32_t> partial_;
    std::deque<std::vector<std::uint32_t>> outgoing_;
    bool connected_ = false;
    common::Refusals* refusals_ = nullptr;
    // Forwarding entries by (MAC, VLAN, glort): their flags.
    std::map<std::tuple<std::uint64_t, std::uint16_t, std::uint16_t>, std::uint8_t> forwarding_;
    std::map<std::uint16_t, std::uint32_t> modes_; // mode by glort
    std::map<std::uint16_t, bool> enabled_;        // port state by glort
};

} // namespace hwasim::zandor
