// The gigabit MAC's security engines: the Lanseal (802.1AE) engine of the platform-hub parts and the
// g125, and the g125's IP-security SA tables, as rows of the MAC's register file
// (GbeSecurity::registerRows, gbe_security.cpp). The engines do not encrypt: they keep what software
// programs, read it back as the hardware does, tag the frames software asks them to protect and report in
// the receive write-back what a frame matching a programmed channel or association reports.
//
// Lanseal, transmit block (0xB004-0xB02C): 0xB004 bits 1:0 the enable mode (0 off), bits 31:8 a
// threshold; 0xB008/0xB00C the channel's station address (byte 0 in bits 7:0, bytes 4-5 in 0xB00C bits
// 15:0) and its port number (0xB00C bits 31:16); 0xB010, 0xB018, 0xB01C options and identifiers;
// 0xB020-0xB02C the key. Receive block (0xB304-0xB35C): 0xB304 bits 3:2 the enable mode; 0xB310-0xB330
// options; 0xB350-0xB35C the key; 0xB3D0 and 0xB3E0 (bits 15:0 the address bytes 4-5, bits 31:16 the
// port number) the channel accepted. All of them are storage that reads back what was written.
//   A frame whose first data descriptor asks for Lanseal (word 2 bit 28 on the hub, bit 18 on the g125)
//   leaves, while the transmit block is enabled, with a 16-byte security tag after the source address
//   (EtherType 0x88E5, TCI 0x20 with 0x0C for enable mode 2, AN 0, short length, a packet number from
//   1 up, the channel identifier: station address and port number) and a 16-byte integrity check value
//   (IntegrityValue of the tagged frame under the transmit key, salt 0). A received frame with such a
//   tag, while the receive block is enabled, is reported as a Lanseal frame: code 0 when its channel
//   identifier is the one of 0xB3D0/0xB3E0 and its integrity check value is the one the receive key
//   gives (the tag and the integrity value are taken out), code 1 (unknown channel) or code 2 (the
//   value does not check) with the frame as it came otherwise. Fault knobs: `lanseal_bad_icv` and
//   `lanseal_alter_frames` / `lanseal_alter_at`, as the IPsec ones below.
//   Write-back: the hub sets word 0 bit 24 and the code in word 2 bits 30:29; the g125 sets word 2 bit 17
//   and the code in bits 28:27.
//
// IP security (g125): 0xB430 bit 0 transmit enable, bit 1 receive enable, bit 2 option.
//   Transmit table, 256 entries: 0xB450 bits 7:0 select the entry that 0xB454 (salt) and 0xB460-0xB46C
//   (key) read and write.
//   Receive table, up to 256 entries in use: 0xB404 (salt), 0xB40C (SPI, the frame's bytes in network
//   order), 0xB410-0xB41C (key), 0xB420-0xB42C (destination address words in network order; an IPv4
//   address is the last word) and 0xB408 bits 4:2 (bit 2: ESP, else AH) stage an entry. A write of
//   0xB408 with bit 30 set stores the staged entry after the ones in use; with bit 30 clear it removes
//   the entry last selected (the entries after it move up). Either keeps bit 31 (busy) set for
//   `ipsec_busy_us`; commands written while busy are ignored. Bits 16:8 read the entries in use. A write
//   of 0xB400 with bit 31 selects entry bits 7:0 and loads it into the staging registers (bit 31 reads
//   back clear; an entry not in use loads zeros).
//   The SPI and address registers hold the frame's bytes in network order with the first byte in bits
//   7:0 (software writes a host-order SPI byte-reversed).
//   A received IPv4 or IPv6 frame carrying ESP (protocol 50) or AH (51) sets word 0 bit 12 (ESP) or 13
//   (AH); while receive is enabled and an entry in use has its SPI and destination address, word 2 bit 17
//   is set with code 0, code 1 when the entry is for the other protocol, or code 2 when the frame's
//   integrity check value is not the one the entry's key and salt give (bits 28:27).
//   Integrity check value (ICV): 16 bytes, the last 16 of an AH header (its length from its payload
//   length byte) or the last 16 of an ESP datagram (its end from the IPv4 total length). It covers the
//   datagram from the AH or ESP header to its end with the ICV taken as zeros (IntegrityValue: not a
//   cipher, a keyed check that a different key, salt or byte changes). A frame leaving while transmit is
//   enabled, whose advanced data descriptor asks for IPsec (word 3 bit 10), gets the ICV of the
//   transmit entry its context names (context word 1 bits 7:0) filled in: ESP when context word 2 bit 13
//   is set, else AH. Segment k of a segmented AH frame has k added to the AH sequence number (bytes 8-11)
//   and to the 64-bit value after it, as the engine numbers the segments it cuts. IPv4 only on transmit.
//   Fault knobs: `ipsec_bad_icv` (the next N protected frames leave with a wrong ICV, so the receiver
//   reports code 2) and `ipsec_alter_frames` / `ipsec_alter_at` (the next N frames the receive engine
//   reports as processed are handed over with one byte inverted after the check, at that offset from
//   the ICV's first byte: 0-15 inside the ICV, negative before it, 16 and up after it).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/security_frames.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

struct TxFrame;
struct RxWriteback;

namespace reg {
constexpr std::uint32_t kLsealTxCtrl = 0xB004;
constexpr std::uint32_t kLsealTxAddrLow = 0xB008;
constexpr std::uint32_t kLsealTxAddrHigh = 0xB00C;
constexpr std::uint32_t kLsealTxKey = 0xB020;
constexpr std::uint32_t kLsealRxCtrl = 0xB304;
constexpr std::uint32_t kLsealRxKey = 0xB350;
constexpr std::uint32_t kLsealRxAddrLow = 0xB3D0;
constexpr std::uint32_t kLsealRxAddrHigh = 0xB3E0;
constexpr std::uint32_t kIpsRxIndex = 0xB400;
constexpr std::uint32_t kIpsRxSalt = 0xB404;
constexpr std::uint32_t kIpsRxCtrl = 0xB408;
constexpr std::uint32_t kIpsRxSpi = 0xB40C;
constexpr std::uint32_t kIpsRxKey = 0xB410;
constexpr std::uint32_t kIpsRxAddress = 0xB420;
constexpr std::uint32_t kIpsCtrl = 0xB430;
constexpr std::uint32_t kIpsTxIndex = 0xB450;
constexpr std::uint32_t kIpsTxSalt = 0xB454;
constexpr std::uint32_t kIpsTxKey = 0xB460;

constexpr Field kLsealTxMode{0, 2};
constexpr Field kLsealRxMode{2, 2};
constexpr Field kIpsEntry{0, 8};
constexpr Field kIpsRxUsed{8, 9};
constexpr std::uint32_t kIpsRxRead = 1u << 31;
constexpr std::uint32_t kIpsRxBusy = 1u << 31;
constexpr std::uint32_t kIpsRxStore = 1u << 30;
constexpr Field kIpsRxOptions{2, 3};
constexpr std::uint32_t kIpsRxEsp = 1u << 2;
constexpr std::uint32_t kIpsTxEnable = 1u << 0;
constexpr std::uint32_t kIpsRxEnable = 1u << 1;
} // namespace reg

// Where a model's write-back carries the security results.
enum class SecurityFlavour : std::uint8_t {
    None, // no security engines
    Hub,  // Lanseal: word 0 bit 24, code in word 2 bits 30:29; descriptor bit 28 asks for the tag
    G125, // Lanseal and IP security: word 2 bit 17, code in bits 28:27; descriptor bit 18 asks for the tag
};

// Settings and knobs of the security engines (defaults: the settings table, gbe_security.cpp).
struct SecurityKnobs {
    std::int64_t ipsecBusyUs = 2;  // a receive-table command keeps 0xB408 bit 31 this long; negative: forever
    std::uint32_t ipsecBadIcv = 0; // the next N IPsec frames sent carry a wrong ICV
    std::uint32_t ipsecAlterFrames = 0;   // the next N IPsec frames reported get one byte inverted
    std::int64_t ipsecAlterAt = 0;        // ... at this offset from the ICV's first byte
    std::uint32_t lansealBadIcv = 0;      // the next N tagged frames carry a wrong ICV
    std::uint32_t lansealAlterFrames = 0; // the next N frames accepted get one byte inverted
    std::int64_t lansealAlterAt = 0;      // ... at this offset from the ICV's first byte
};

std::span<const Setting<SecurityKnobs>> SecuritySettingRows();

class GbeSecurity {
  public:
    static constexpr unsigned kSaEntries = 256;
    static constexpr std::size_t kTagBytes = common::kLansealTagBytes;
    static constexpr std::size_t kIcvBytes = common::kSecurityIcvBytes;
    using Icv = common::SecurityIcv;
    // The IPsec integrity check value of the covered bytes (the ICV inside them already zeroed).
    static Icv IntegrityValue(const std::uint32_t (&key)[4], std::uint32_t salt,
                              std::span<const std::uint8_t> covered);

    struct RxEntry {
        std::uint32_t salt = 0;
        std::uint32_t spi = 0;
        std::uint32_t options = 0; // 0xB408 bits 4:2
        std::uint32_t key[4] = {};
        std::uint32_t address[4] = {};
    };
    struct TxEntry {
        std::uint32_t salt = 0;
        std::uint32_t key[4] = {};
    };

    explicit GbeSecurity(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeSecurity>> registerRows();

    void attach(FunctionContext& ctx) { ctx_ = &ctx; }
    // The MAC went back to power-on values: the tables are empty again.
    void reset();

    SecurityFlavour& flavour() { return flavour_; }
    SecurityKnobs& knobs() { return knobs_; }

    // A frame leaving (after its descriptors were gathered): the security tag when asked for.
    void transmit(std::vector<std::uint8_t>& bytes, const TxFrame& meta);
    // A frame accepted by the filters (`data`, without its check sequence), before its write-back: the
    // security results, and a recognised tag taken out of it.
    void receive(std::vector<std::uint8_t>& data, RxWriteback& wb);

    // ---- For tests --------------------------------------------------------------------------
    const std::vector<RxEntry>& rxTable() const { return rx_; }
    const TxEntry& txEntry(unsigned i) const { return tx_[i % kSaEntries]; }

  private:
    void rxIndexWrite(RegisterAccess& a, std::uint32_t old);
    std::uint32_t rxCtrlRead(RegisterAccess& a);
    void rxCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txEntryRead(RegisterAccess& a);
    void txEntryWritten(RegisterAccess& a, std::uint32_t old);

    bool busy() const;
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }
    std::uint32_t* txField(std::uint32_t offset);
    bool lansealReceive(std::vector<std::uint8_t>& data, RxWriteback& wb);
    void lansealKey(std::uint32_t first, std::uint32_t (&key)[4]) const;
    void ipsecTransmit(std::vector<std::uint8_t>& bytes, const TxFrame& meta);
    void ipsecReceive(std::vector<std::uint8_t>& data, RxWriteback& wb);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    SecurityFlavour flavour_ = SecurityFlavour::None;
    SecurityKnobs knobs_;
    std::vector<RxEntry> rx_;
    TxEntry tx_[kSaEntries];
    int selected_ = -1;        // the receive entry the last read command selected
    bool busyForever_ = false; // a command under `ipsec_busy_us` < 0
    std::uint64_t busyUntil_ = 0;
    std::uint32_t packetNumber_ = 1;
};

} // namespace hwasim::gbe
