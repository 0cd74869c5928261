// The gigabit MAC's security engines: Lanseal registers and tags, the IP-security SA tables.
#include "gbe/gbe_security.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_offload.h"
#include "common/security_frames.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kLansealModeEncrypt = 2; // enable mode 2 asks for confidentiality
constexpr std::uint32_t kAskLansealHub = 1u << 28;
constexpr std::uint32_t kAskLansealG125 = 1u << 18;
constexpr std::uint32_t kExtendedDescriptor = 1u << 29;
constexpr std::uint32_t kWbLansealHub = 1u << 24;      // word 0
constexpr unsigned kWbLansealHubCodeShift = 29;        // word 2 bits 30:29
constexpr std::uint32_t kWbSecurityApplied = 1u << 17; // word 2, g125
constexpr unsigned kWbSecurityCodeShift = 27;          // word 2 bits 28:27, g125
constexpr std::uint32_t kWbEsp = 1u << 12;             // word 0
constexpr std::uint32_t kWbAh = 1u << 13;              // word 0
constexpr std::uint32_t kAskIpsec = 1u << 10; // advanced data descriptor word 3
constexpr std::uint32_t kAdvancedData = 0x20300000u;
constexpr std::uint32_t kDescriptorKind = 0x20F00000u;
constexpr std::uint32_t kContextEsp = 1u << 13;  // advanced context word 2
constexpr std::uint32_t kContextSaIndex = 0xFFu; // advanced context word 1

// Adds to a big-endian number in place, from the last byte towards the first, and stops early once
// nothing is left to add. 00 00 00 FF plus 1: the last byte sums to 0x100, stores 00 and carries
// 1, giving 00 00 01 00. A carry out of the first byte is dropped, so the number wraps at its
// width.
void addBe(std::uint8_t* p, std::size_t bytes, std::uint64_t add) {
    for (std::size_t i = bytes; i-- > 0 && add != 0;) {
        const std::uint64_t sum = std::uint64_t(p[i]) + (add & 0xFF);
        p[i] = std::uint8_t(sum);
        add = (add >> 8) + (sum >> 8);
    }
}

constexpr Setting<SecurityKnobs> kSecuritySettings[] = {
    {.key = "ipsec_busy_us",
     .store = Into<&SecurityKnobs::ipsecBusyUs>,
     .def = 2,
     .min = -1,
     .max = 1000000,
     .help = "time a receive SA table command (0xB408 bit 30 written) keeps 0xB408 bit 31 (busy) set; `-1`: "
             "the table stays busy"},
    // Fault knobs of the integrity check values.
    {.key = "ipsec_bad_icv",
     .store = Into<&SecurityKnobs::ipsecBadIcv>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help = "the next N frames the IPsec transmit engine protects leave with a wrong integrity check value "
             "(its first byte inverted): the receiver reports them with code 2"},
    {.key = "ipsec_alter_frames",
     .store = Into<&SecurityKnobs::ipsecAlterFrames>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help = "the next N frames the IPsec receive engine reports as processed reach the host with the byte "
             "at `ipsec_alter_at` inverted"},
    {.key = "ipsec_alter_at",
     .store = Into<&SecurityKnobs::ipsecAlterAt>,
     .def = 0,
     .min = -1500,
     .max = 1500,
     .help = "where `ipsec_alter_frames` alters a frame, from the first byte of its integrity check value: "
             "0 to 15 inside it, negative before it, 16 and up after it (a byte outside the frame is left "
             "alone)"},
    {.key = "lanseal_bad_icv",
     .store = Into<&SecurityKnobs::lansealBadIcv>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help =
         "the next N frames the Lanseal transmit block tags leave with a wrong integrity check value (its "
         "first byte inverted): the receiver reports them with code 2"},
    {.key = "lanseal_alter_frames",
     .store = Into<&SecurityKnobs::lansealAlterFrames>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help = "the next N frames the Lanseal receive block accepts have the byte at `lanseal_alter_at` "
             "inverted before the tag and the integrity check value are taken out"},
    {.key = "lanseal_alter_at",
     .store = Into<&SecurityKnobs::lansealAlterAt>,
     .def = 0,
     .min = -1500,
     .max = 1500,
     .help = "where `lanseal_alter_frames` alters a frame, from the first byte of its integrity check value: "
             "0 to 15 inside it (taken out with it), negative before it"},
};

} // namespace

std::span<const Setting<SecurityKnobs>> SecuritySettingRows() {
    return kSecuritySettings;
}

std::span<const Register<GbeSecurity>> GbeSecurity::registerRows() {
    using S = GbeSecurity;
    // Rows without a handler are plain storage: the frame engines read keys, addresses and modes
    // from there at the moment a frame passes. The receive table registers are only a staging
    // area, copied into an entry by a store command, while the transmit salt and key rows reach
    // straight into the selected entry.
    static constexpr Register<S> kRows[] = {
        // Lanseal transmit block: control (enable mode bits 1:0), station address and port, options,
        // identifiers, key.
        {.name = "LSEAL_TXCTRL", .offset = reg::kLsealTxCtrl},
        {.name = "LSEAL_TXSCL", .offset = reg::kLsealTxAddrLow},
        {.name = "LSEAL_TXSCH", .offset = reg::kLsealTxAddrHigh},
        {.name = "LSEAL_TXOPT", .offset = 0xB010},
        {.name = "LSEAL_TXID", .offset = 0xB018, .count = 2},
        {.name = "LSEAL_TXKEY", .offset = reg::kLsealTxKey, .count = 4},
        // Lanseal receive block: control (enable mode bits 3:2), options, key, the accepted channel.
        {.name = "LSEAL_RXCTRL", .offset = reg::kLsealRxCtrl},
        {.name = "LSEAL_RXMODE", .offset = 0xB310},
        {.name = "LSEAL_RXB314", .offset = 0xB314},
        {.name = "LSEAL_RXB330", .offset = 0xB330},
        {.name = "LSEAL_RXKEY", .offset = reg::kLsealRxKey, .count = 4},
        {.name = "LSEAL_RXSCL", .offset = reg::kLsealRxAddrLow},
        {.name = "LSEAL_RXSCH", .offset = reg::kLsealRxAddrHigh},
        // IP security: the receive table's staging registers and commands, the control, the transmit
        // table's window onto the selected entry.
        {.name = "IPSRXIDX", .offset = reg::kIpsRxIndex, .onWrite = &S::rxIndexWrite},
        {.name = "IPSRXSALT", .offset = reg::kIpsRxSalt},
        {.name = "IPSRXCTRL",
         .offset = reg::kIpsRxCtrl,
         .readOnly = reg::kIpsRxBusy | 0x0001FF00u,
         .onRead = &S::rxCtrlRead,
         .onWrite = &S::rxCtrlWritten},
        {.name = "IPSRXSPI", .offset = reg::kIpsRxSpi},
        {.name = "IPSRXKEY", .offset = reg::kIpsRxKey, .count = 4},
        {.name = "IPSRXIPADDR", .offset = reg::kIpsRxAddress, .count = 4},
        {.name = "IPSCTRL", .offset = reg::kIpsCtrl},
        {.name = "IPSTXIDX", .offset = reg::kIpsTxIndex},
        {.name = "IPSTXSALT",
         .offset = reg::kIpsTxSalt,
         .onRead = &S::txEntryRead,
         .onWrite = &S::txEntryWritten},
        {.name = "IPSTXKEY",
         .offset = reg::kIpsTxKey,
         .onRead = &S::txEntryRead,
         .onWrite = &S::txEntryWritten,
         .count = 4},
    };
    return kRows;
}

// Both SA tables are emptied, the selection is dropped and a table stuck busy is released. The
// knobs stay as they are, including what is left of the "next N frames" counters.
void GbeSecurity::reset() {
    rx_.clear();
    std::fill(std::begin(tx_), std::end(tx_), TxEntry{});
    selected_ = -1;
    busyForever_ = false;
    busyUntil_ = 0;
    packetNumber_ = 1;
}

// ---- IP-security tables -------------------------------------------------------------------------------

bool GbeSecurity::busy() const {
    // No event ends the busy time: it is over as soon as the clock reaches busyUntil_, and only
    // reset() ends the endless kind.
    return busyForever_ || now() < busyUntil_;
}

// Copies one receive entry into the staging registers and remembers it as the target of a later
// delete. Without the read command bit the write merely changes the stored index; the selection
// stays as it was.
void GbeSecurity::rxIndexWrite(RegisterAccess& a, std::uint32_t) {
    if (!(a.value & reg::kIpsRxRead))
        return;
    // The command bit is taken out of the value, so the index register does not keep it.
    a.value &= ~reg::kIpsRxRead;
    const unsigned entry = reg::kIpsEntry.get(a.value);
    const bool inUse = entry < rx_.size();
    // An index past the entries in use selects nothing and loads zeroes into the staging
    // registers, so no content of an earlier read stays visible there and a following delete does
    // nothing.
    selected_ = inUse ? int(entry) : -1;
    const RxEntry e = inUse ? rx_[entry] : RxEntry{};
    regs_.stored(reg::kIpsRxSalt) = e.salt;
    regs_.stored(reg::kIpsRxSpi) = e.spi;
    for (unsigned w = 0; w < 4; ++w) {
        regs_.stored(reg::kIpsRxKey + 4 * w) = e.key[w];
        regs_.stored(reg::kIpsRxAddress + 4 * w) = e.address[w];
    }
    std::uint32_t& ctrl = regs_.stored(reg::kIpsRxCtrl);
    ctrl = reg::kIpsRxOptions.set(ctrl, e.options);
}

std::uint32_t GbeSecurity::rxCtrlRead(RegisterAccess& a) {
    // The busy bit and the count of used entries are worked out on each read from the table and
    // the clock; whatever storage holds in those bits is masked away first.
    const std::uint32_t value = a.value & ~(reg::kIpsRxBusy | reg::kIpsRxUsed.mask());
    return value | reg::kIpsRxUsed.of(std::uint32_t(rx_.size())) | (busy() ? reg::kIpsRxBusy : 0u);
}

void GbeSecurity::rxCtrlWritten(RegisterAccess& a, std::uint32_t) {
    // The command is the byte holding bit 30; a table that is still busy ignores it.
    if (!(a.mask & reg::kIpsRxStore) || busy())
        return;
    // With bit 30 set the staged entry is stored; the same byte written with bit 30 clear deletes
    // the entry selected by the last index read. A command that returns early, on a full table or
    // without a valid selection, starts no busy time.
    if (a.value & reg::kIpsRxStore) {
        if (rx_.size() >= kSaEntries)
            return;
        RxEntry e;
        e.salt = peek(reg::kIpsRxSalt);
        e.spi = peek(reg::kIpsRxSpi);
        // The options come from the very write that carries the command, the other fields from the
        // staging registers, so software has to fill salt, SPI, key and address before it writes
        // the command.
        e.options = reg::kIpsRxOptions.get(a.value);
        for (unsigned w = 0; w < 4; ++w) {
            e.key[w] = peek(reg::kIpsRxKey + 4 * w);
            e.address[w] = peek(reg::kIpsRxAddress + 4 * w);
        }
        // Entries have no gaps: a new one gets the index equal to the previous count.
        rx_.push_back(e);
    } else {
        if (selected_ < 0 || std::size_t(selected_) >= rx_.size())
            return;
        // Erasing moves the later entries down by one: after deleting entry 1 of 4, the former
        // entry 2 is found at index 1. The selection is dropped because its number may now name
        // another entry, so every delete needs a fresh index read.
        rx_.erase(rx_.begin() + selected_);
        selected_ = -1;
    }
    // The default of 2 gives 2000 ns on the virtual clock. With 0 the end equals the current time,
    // and busy() is false at once.
    if (knobs_.ipsecBusyUs < 0)
        busyForever_ = true;
    else
        busyUntil_ = now() + std::uint64_t(knobs_.ipsecBusyUs) * 1000;
}

// Finds the word of the transmit table behind a salt or key register, in the entry IPSTXIDX names
// at the time of the access. Changing the index therefore moves the window without copying
// anything. The offset must be the salt register or one of the four key registers: kIpsTxKey + 8
// gives key[2].
std::uint32_t* GbeSecurity::txField(std::uint32_t offset) {
    TxEntry& e = tx_[reg::kIpsEntry.get(peek(reg::kIpsTxIndex))];
    return offset == reg::kIpsTxSalt ? &e.salt : &e.key[(offset - reg::kIpsTxKey) / 4];
}

std::uint32_t GbeSecurity::txEntryRead(RegisterAccess& a) {
    return *txField(a.offset);
}

void GbeSecurity::txEntryWritten(RegisterAccess& a, std::uint32_t) {
    // Only the bits under the access mask change in the entry, so a narrow write keeps the rest of
    // the word. The merged word then goes back into a.value.
    std::uint32_t* field = txField(a.offset);
    *field = (*field & ~a.mask) | (a.written & a.mask);
    a.value = *field;
}

// ---- Frames -------------------------------------------------------------------------------------------

GbeSecurity::Icv GbeSecurity::IntegrityValue(const std::uint32_t (&key)[4], std::uint32_t salt,
                                             std::span<const std::uint8_t> covered) {
    return common::IntegrityValue(key, salt, covered);
}

// Applies at most one protection to a frame. An IPsec request on a g125 advanced data descriptor
// is final: even if ipsecTransmit() finds nothing to protect, the Lanseal request bit is not
// looked at. Frames shorter than an Ethernet header (14 bytes) are left alone.
void GbeSecurity::transmit(std::vector<std::uint8_t>& bytes, const TxFrame& meta) {
    if (flavour_ == SecurityFlavour::None || bytes.size() < 14)
        return;
    if (flavour_ == SecurityFlavour::G125 && (meta.firstWord2 & kDescriptorKind) == kAdvancedData &&
        (meta.firstWord3 & kAskIpsec)) {
        ipsecTransmit(bytes, meta);
        return;
    }
    // The advanced data kind 0x20300000 has bit 29 set too, so on the g125 such a descriptor
    // without the IPsec request still passes the extended descriptor test below and can ask for
    // Lanseal.
    const std::uint32_t ask = flavour_ == SecurityFlavour::Hub ? kAskLansealHub : kAskLansealG125;
    if (!(meta.firstWord2 & kExtendedDescriptor) || !(meta.firstWord2 & ask))
        return;
    const std::uint32_t mode = reg::kLsealTxMode.get(peek(reg::kLsealTxCtrl));
    if (mode == 0)
        return;
    std::uint32_t key[4];
    lansealKey(reg::kLsealTxKey, key);
    // Reached only once the frame is certain to be handed to the Lanseal block, so frames that
    // leave without a tag use up neither the fault counter nor a packet number.
    const bool spoil = knobs_.lansealBadIcv != 0;
    if (spoil)
        --knobs_.lansealBadIcv;
    common::LansealProtect(bytes,
                           common::LansealChannelOf(peek(reg::kLsealTxAddrLow), peek(reg::kLsealTxAddrHigh)),
                           mode == kLansealModeEncrypt, packetNumber_++, key, spoil);
}

void GbeSecurity::lansealKey(std::uint32_t first, std::uint32_t (&key)[4]) const {
    for (unsigned w = 0; w < 4; ++w)
        key[w] = peek(first + 4 * w);
}

void GbeSecurity::receive(std::vector<std::uint8_t>& data, RxWriteback& wb) {
    if (flavour_ == SecurityFlavour::None || data.size() < 14)
        return;
    // Lanseal goes first, and a frame it has reported on, good or bad, is not offered to the IPsec
    // engine.
    if (lansealReceive(data, wb))
        return;
    if (flavour_ == SecurityFlavour::G125)
        ipsecReceive(data, wb);
}

// Returns true when the block has reported on the frame, whatever the result code. False, with the
// frame and the write-back untouched, means the block is off or LansealInspect gave no result.
bool GbeSecurity::lansealReceive(std::vector<std::uint8_t>& data, RxWriteback& wb) {
    if (reg::kLsealRxMode.get(peek(reg::kLsealRxCtrl)) == 0)
        return false;
    std::uint32_t key[4];
    lansealKey(reg::kLsealRxKey, key);
    const std::optional<common::LansealCheck> check = common::LansealInspect(
        data, common::LansealChannelOf(peek(reg::kLsealRxAddrLow), peek(reg::kLsealRxAddrHigh)), key);
    if (!check)
        return false;
    // Only a frame with the good code loses its tag and check value; any other reaches the host as
    // it came, with the code telling why.
    if (check->code == common::kSecurityCodeGood) {
        if (knobs_.lansealAlterFrames) {
            --knobs_.lansealAlterFrames;
            // The byte is altered before the strip, while icvAt still fits the frame: with the
            // check value at 80 and a setting of -4, byte 76 is inverted. Signed arithmetic keeps
            // a position before the frame negative, so the range test rejects it; the counter is
            // used up even then.
            const std::int64_t at = std::int64_t(check->icvAt) + knobs_.lansealAlterAt;
            if (at >= 0 && std::size_t(at) < data.size())
                data[std::size_t(at)] = std::uint8_t(~data[std::size_t(at)]);
        }
        common::LansealStrip(data);
    }
    if (flavour_ == SecurityFlavour::Hub) {
        wb.word0 |= kWbLansealHub;
        wb.status |= check->code << kWbLansealHubCodeShift;
    } else {
        // Code 2 on the g125 gives 0x10000000 for the code plus 0x00020000 for the applied bit.
        wb.status |= kWbSecurityApplied | check->code << kWbSecurityCodeShift;
    }
    return true;
}

void GbeSecurity::ipsecTransmit(std::vector<std::uint8_t>& bytes, const TxFrame& meta) {
    if (!(peek(reg::kIpsCtrl) & reg::kIpsTxEnable))
        return;
    const std::optional<common::IpsecLayout> f = common::ParseIpsec(bytes);
    // Only IPv4 frames in which the parser found a place for the check value are protected; others
    // leave unchanged.
    if (!f || !f->v4 || !f->icv)
        return;
    const bool esp = (meta.context[2] & kContextEsp) != 0;
    if (esp != f->esp)
        return; // the context describes another header than the frame carries: nothing to protect
    // Segment 0 already carries the right numbers, and segment 2 of a packet starting at sequence
    // number 100 gets 102. This applies to AH only and has to come before IpsecProtect(), which
    // works on these bytes.
    if (!esp && meta.segment != 0) {
        // The engine numbers the segments it cuts: sequence number and the 64-bit value after it.
        addBe(bytes.data() + f->l4 + 8, 4, meta.segment);
        addBe(bytes.data() + f->l4 + 12, 8, meta.segment);
    }
    const TxEntry& e = tx_[meta.context[1] & kContextSaIndex];
    const bool spoil = knobs_.ipsecBadIcv != 0;
    if (spoil)
        --knobs_.ipsecBadIcv;
    common::IpsecProtect(bytes, *f, e.key, e.salt, spoil);
}

void GbeSecurity::ipsecReceive(std::vector<std::uint8_t>& data, RxWriteback& wb) {
    const std::optional<common::IpsecLayout> f = common::ParseIpsec(data);
    if (!f)
        return;
    // The header kind is reported even when the receive engine is off or no entry matches; the
    // applied bit and the code appear only after a check.
    wb.word0 |= f->esp ? kWbEsp : kWbAh;
    if (!(peek(reg::kIpsCtrl) & reg::kIpsRxEnable))
        return;
    // The first entry in table order with the same SPI and destination wins. An IPv4 address sits
    // in the last of the four address words and only that one is compared; for IPv6 all four must
    // agree.
    const auto match = std::find_if(rx_.begin(), rx_.end(), [&](const RxEntry& e) {
        if (e.spi != f->spi)
            return false;
        return f->v4 ? e.address[3] == f->destination[3]
                     : std::equal(std::begin(e.address), std::end(e.address), f->destination);
    });
    if (match == rx_.end())
        return;
    // The entry keeps its options shifted down to bit 0; of() moves them back to their register
    // position, where kIpsRxEsp can be tested.
    const bool entryEsp = (reg::kIpsRxOptions.of(match->options) & reg::kIpsRxEsp) != 0;
    const std::uint32_t code = common::IpsecCheck(data, *f, entryEsp, match->key, match->salt);
    wb.status |= kWbSecurityApplied | code << kWbSecurityCodeShift;
    // The frame is altered after the check, so the host sees a good code together with a changed
    // byte.
    if (code == common::kSecurityCodeGood && knobs_.ipsecAlterFrames && f->icv) {
        --knobs_.ipsecAlterFrames;
        const std::int64_t at = std::int64_t(*f->icv) + knobs_.ipsecAlterAt;
        if (at >= 0 && std::size_t(at) < data.size())
            data[std::size_t(at)] = std::uint8_t(~data[std::size_t(at)]);
    }
}

} // namespace hwasim::gbe
