/*
 * Plays the PF's peer over a mailbox of two rings, each with a header in word 0. Everything runs
 * from pfHeaderWritten: it reads the PF's new words, collects them in partial_ until a message is
 * whole, and hands it to answer, which consults the refusals, lets apply change the tables and
 * queues a reply with send. The same call then copies outgoing_ into our ring as far as there is
 * room and publishes the new head and tail. The mailbox is not written outside that call, so a
 * message queued in between waits for the PF's next header that is not a connect request.
 */
#include "zandor/zandor_switch_manager.h"

#include <cstdio>

namespace hwasim::zandor {

namespace {
constexpr std::uint32_t kMemLen = 512;
constexpr std::uint32_t kPfHalf = 0x200; // the PF's half, after ours
// Word 0 of each half is its header, so the data words are 1 to 511, and this number serves both
// as the last index and as the ring's size.
constexpr std::uint32_t kLastIndex = kMemLen - 1;
// The status a refused request is answered with: the switch manager's "not permitted".
constexpr std::uint32_t kRefusedStatus = 1;

std::uint32_t Next(std::uint32_t index) {
    return index == kLastIndex ? 1 : index + 1;
}
// Adding the ring size first keeps the unsigned subtraction from wrapping: from 510 to 2 is (2 +
// 511 - 510) % 511 = 3, the words 510, 511 and 1. Equal indexes give 0, an empty ring.
std::uint32_t Distance(std::uint32_t from, std::uint32_t to) {
    return (to + kLastIndex - from) % kLastIndex;
}
// Header bits 31:20 are the payload's length in bytes, rounded up here to words plus one for the
// header: 8 bytes make 3 words. The result is at least 1, so the loop that cuts messages out of
// partial_ always moves on.
std::uint32_t Words(std::uint32_t header) {
    return ((header >> 20) + 3) / 4 + 1;
}
std::uint32_t Attr(std::uint32_t id, std::uint32_t length) {
    return id | (length << 20);
}
// The words of a request's first attribute when it is `id` with `bytes` of payload; null otherwise.
const std::uint32_t* Payload(const std::vector<std::uint32_t>& message, std::uint32_t id,
                             std::uint32_t bytes) {
    const std::size_t words = 2 + (bytes + 3) / 4;
    if (message.size() < words || (message[1] & 0xFFFF) != id || (message[1] >> 20) != bytes) {
        return nullptr;
    }
    return message.data() + 2;
}
constexpr std::uint32_t kXcastMode = 0x1, kXcAddr = 0x2, kLportEnable = 0x200, kLportDisable = 0x201;
} // namespace

SwitchManager::SwitchManager(Read read, Write write, SwitchManagerFaults faults)
    : read_(std::move(read)), write_(std::move(write)), faults_(faults) {}

void SwitchManager::send(std::vector<std::uint32_t> message) {
    outgoing_.push_back(std::move(message));
}

void SwitchManager::answer(const std::vector<std::uint32_t>& message) {
    const std::uint32_t id = message[0] & 0xFFFF;
    const common::Verdict verdict =
        refusals_ != nullptr ? refusals_->pass(common::Transaction::Mailbox, id) : common::Verdict::Go;
    // An unanswered request changes no table and gets no reply, but it is already in received.
    if (common::Unanswered(verdict)) {
        return;
    }
    const bool refused = verdict == common::Verdict::Refuse || verdict == common::Verdict::LandThenFail;
    // LandThenFail takes effect although its reply reports a refusal; Refuse leaves the tables
    // alone.
    if (verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail) {
        apply(message);
    }
    switch (id) {
    case 0x100:
        // A refused map request is answered with no map.
        send(refused ? std::vector<std::uint32_t>{0x10000u | id | (8u << 20), Attr(0, 4), kRefusedStatus}
                     : std::vector<std::uint32_t>{0x10000u | id | (8u << 20), Attr(1, 4), kLportMap});
        break;
    case 0x1:
    case 0x2:
    case 0x200:
    case 0x201:
        // The status (0, or the refusal's) and the usage of the three switch tables.
        send({0x10000u | id | (32u << 20), Attr(0, 28), refused ? kRefusedStatus : 0u, 1, 64, 2, 128, 3, 256});
        break;
    default:
        break;
    }
}

void SwitchManager::apply(const std::vector<std::uint32_t>& message) {
    switch (message[0] & 0xFFFF) {
    case kXcastMode:
        if (const std::uint32_t* p = Payload(message, 2, 4)) {
            // The low half is the glort, the high half the mode: 0x00021000 sets mode 2 for glort
            // 0x1000.
            modes_[static_cast<std::uint16_t>(p[0])] = p[0] >> 16;
        }
        break;
    case kXcAddr:
        // The 12-byte entry: MAC bytes 2..5, then MAC bytes 0..1 and the VLAN, then the glort, the flags
        // and the action (0 add, 1 remove).
        if (const std::uint32_t* p = Payload(message, 3, 12)) {
            const std::uint64_t mac = (std::uint64_t{p[1] & 0xFFFF} << 32) | p[0];
            const auto key = std::make_tuple(mac, static_cast<std::uint16_t>(p[1] >> 16),
                                             static_cast<std::uint16_t>(p[2]));
            if ((p[2] >> 24) == 0) {
                forwarding_[key] = static_cast<std::uint8_t>(p[2] >> 16);
            } else {
                forwarding_.erase(key);
            }
        }
        break;
    case kLportEnable:
    case kLportDisable:
        if (const std::uint32_t* p = Payload(message, 12, 4)) {
            const std::uint32_t first = p[0] & 0xFFFF;
            // The low half is the first glort, the high half the count. The second test stops at
            // the last glort instead of wrapping to 0: 0x0004FFFE touches only 0xFFFE and 0xFFFF.
            for (std::uint32_t n = 0; n < (p[0] >> 16) && first + n <= 0xFFFF; n++) {
                enabled_[static_cast<std::uint16_t>(first + n)] = (message[0] & 0xFFFF) == kLportEnable;
            }
        }
        break;
    default:
        break;
    }
}

std::string SwitchManager::describeTables() const {
    std::string out;
    char line[96];
    for (const auto& [key, flags] : forwarding_) {
        std::snprintf(line, sizeof(line), "forward %012llx vlan %u glort %04x flags %02x\n",
                      static_cast<unsigned long long>(std::get<0>(key)), std::get<1>(key), std::get<2>(key),
                      flags);
        out += line;
    }
    for (const auto& [glort, mode] : modes_) {
        std::snprintf(line, sizeof(line), "mode glort %04x %u\n", glort, mode);
        out += line;
    }
    for (const auto& [glort, on] : enabled_) {
        std::snprintf(line, sizeof(line), "port %04x %s\n", glort, on ? "enabled" : "disabled");
        out += line;
    }
    return out;
}

void SwitchManager::writeHeader(std::uint32_t pfTail) {
    std::uint32_t version = connected_ ? faults_.version : 0;
    std::uint32_t head = head_;
    std::uint32_t tail = tail_;
    (void)pfTail;
    if (faults_.badHead) {
        head = 0;
    }
    if (faults_.badTail) {
        tail = 0xFFF;
    }
    write_(0, (tail & 0xFFF) | ((version & 0xF) << 12) | ((head & 0xFFF) << 16));
}

void SwitchManager::pfHeaderWritten(std::uint32_t header) {
    if (header == 0) {
        return;
    }
    const std::uint32_t version = (header >> 12) & 0xF;
    const std::uint32_t pfTail = header & 0xFFF;
    if (version == 0) {
        // A connect request: start over, and answer with a reset of our own.
        connected_ = false;
        head_ = pfTail == 0 ? 1 : pfTail;
        tail_ = 1;
        partial_.clear();
        // The header must go out while connected_ is still false, since that makes its version
        // field 0, the mark of a reset; later headers carry the configured version.
        writeHeader(pfTail);
        connected_ = true;
        return;
    }
    // Take the PF's new words and whole messages out of them.
    if (pfTail >= 1 && pfTail <= kLastIndex) {
        for (std::uint32_t n = Distance(head_, pfTail); n > 0; n--) {
            partial_.push_back(read_(kPfHalf + head_));
            head_ = Next(head_);
        }
        // A message may arrive over several header writes, so an incomplete one stays in partial_
        // until its remaining words come.
        while (!partial_.empty() && partial_.size() >= Words(partial_[0])) {
            const std::uint32_t words = Words(partial_[0]);
            std::vector<std::uint32_t> message(partial_.begin(), partial_.begin() + words);
            partial_.erase(partial_.begin(), partial_.begin() + words);
            received.push_back(message);
            answer(message);
        }
    }
    // Our answers go out whole, as far as the room the PF has read free takes them.
    const std::uint32_t pfHead = (header >> 16) & 0xFFF;
    while (!outgoing_.empty()) {
        std::vector<std::uint32_t>& message = outgoing_.front();
        if (faults_.oversize) {
            message[0] = (message[0] & 0xFFFFF) | (1000u << 20);
        }
        // A message too long for the ring would never find room and would hold up those queued
        // behind it, so from 510 words on it is dropped.
        if (message.size() >= kLastIndex - 1) {
            outgoing_.pop_front();
            continue;
        }
        const std::uint32_t unread = pfHead >= 1 && pfHead <= kLastIndex ? Distance(pfHead, tail_) : 0;
        // One word stays free, because a full ring would have equal head and tail and look empty.
        // With 505 words unread, a 5-word message goes out and a 6-word one waits.
        if (unread + message.size() >= kLastIndex) {
            break;
        }
        for (std::uint32_t word : message) {
            write_(tail_, word);
            tail_ = Next(tail_);
        }
        outgoing_.pop_front();
    }
    // Written after the message words, so the tail never announces words that are not there yet;
    // the head tells the PF which of its words were taken.
    writeHeader(pfTail);
}

} // namespace hwasim::zandor
