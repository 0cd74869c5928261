// A 40-gigabit NVM laid out with every kind of MAC address, for the device's shadow RAM and for images:
// the section behind word 7 (serial address, port addresses, PF-to-port table), the SAN table behind word
// 0x28, the LAN and manageability tables and the PF allocation behind word 0x48. A layout's `base` moves
// every place, so a device and an image can keep the same addresses at different words.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "hwatypes.h"

namespace quillotest {

using MacAddress = std::array<u8, 6>;

// The address a layout's `seed` gives kind/index: distinct per kind, index and seed.
inline MacAddress AddressOf(u8 seed, u32 kind, u32 index) {
    return {0x02, seed, (u8)kind, (u8)index, 0xA0, 0xB0};
}
inline u16 AddressWord(const MacAddress& a, u32 i) {
    return (u16)(a[2 * i] | a[2 * i + 1] << 8);
}

struct MacLayout {
    u32 base = 0x1000; // every place below is base + its offset
    u8 seed = 0x11;    // the addresses' seed
    u16 mapVersion = 0x2050;
    u16 layoutWord = 0x2001; // word 0x2B
    // PF-to-port entry of PF i (i < 16); a value of 4 or more pairs the PF with no port.
    std::array<u32, 16> pfPort{0,    1,    2,    3,    0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    u16 lanTableWords = 64;
    u16 bmcTableWords = 48;
    u16 sanTableWords = 48;
    u16 pfAllocationWords = 8;

    // Offsets from base.
    static constexpr u32 kSection = 0x000; // word 7 points here (P)
    static constexpr u32 kSerial = 0x040;
    static constexpr u32 kPorts = 0x050;       // words 0 and 1 of port i at +2i, +2i + 1
    static constexpr u32 kPortsSecond = 0x060; // word 2 of port i at +2i
    static constexpr u32 kPfPort = 0x070;      // 16 entries of two words
    static constexpr u32 kSan = 0x100;         // word 0x28: SAN address i at +3i + 1, the length word at +0
    static constexpr u32 kPfTable = 0x200;     // word 0x48
    static constexpr u32 kLanRelative =
        0x10; // word(W) with W = table + 0x18: the LAN length word at W + 0x10
    static constexpr u32 kBmcRelative = 0x60;          // word(W') with W' = table + 0x17
    static constexpr u32 kPfAllocationRelative = 0xB0; // word(X) with X = table + 5
    static constexpr u32 kOemWord = 4;

    u32 Lan() const { return base + kPfTable + 0x18 + kLanRelative; } // the LAN table's length word
    u32 Bmc() const { return base + kPfTable + 0x17 + kBmcRelative; }
    u32 San() const { return base + kSan; }
    u32 LanPlace(u32 i) const { return Lan() + 4 * i + 1; }
    u32 BmcPlace(u32 i) const { return Bmc() + 3 * i + 1; }
    u32 SanPlace(u32 i) const { return San() + 3 * i + 1; }
    u32 SerialPlace() const { return base + kSerial; }
    u32 PortPlace(u32 i) const { return base + kPorts + 2 * i; }
    u32 PortSecond(u32 i) const { return base + kPortsSecond + 2 * i; }
    u32 PfAllocation() const { return base + kPfTable + 5 + kPfAllocationRelative; }
    u32 OemWord() const { return base + kPfTable + kOemWord; }

    // Every word of the layout through `set` (word, value), `portAddress` giving each port's address.
    void Apply(const std::function<void(u32, u16)>& set) const {
        set(0x29, mapVersion);
        set(0x2B, layoutWord);
        set(0x07, (u16)(base + kSection));
        const u32 p = base + kSection;
        set(p + 7, (u16)(base + kSerial - 0x10));
        set(p + 8, 0x10);
        set(p + 11, (u16)(base + kPorts));
        set(p + 12, 0);
        set(p + 13, (u16)(base + kPortsSecond));
        set(p + 14, 0);
        set(p + 22, (u16)(base + kPfPort));
        set(p + 21, 0);
        for (u32 i = 0; i < 16; i++) {
            set(base + kPfPort + 2 * i, (u16)(pfPort[i] & 0xFFFF));
            set(base + kPfPort + 2 * i + 1, (u16)(pfPort[i] >> 16));
        }
        set(0x28, (u16)San());
        set(San(), sanTableWords);
        set(0x48, (u16)(base + kPfTable));
        set(base + kPfTable + 0x18, kLanRelative);
        set(base + kPfTable + 0x17, kBmcRelative);
        set(Lan(), lanTableWords);
        set(Bmc(), bmcTableWords);
        set(base + kPfTable + 5, kPfAllocationRelative);
        set(PfAllocation(), pfAllocationWords);
        for (u32 i = 0; i < pfAllocationWords; i++) {
            set(PfAllocation() + 1 + i, (u16)(seed << 8 | i));
        }
        set(OemWord(), (u16)(0x0E00 | seed));
        for (u32 w = 0; w < 3; w++) {
            set(SerialPlace() + w, AddressWord(AddressOf(seed, 5, 0), w));
            for (u32 i = 0; i < 16; i++) {
                set(LanPlace(i) + w, AddressWord(AddressOf(seed, 4, i), w));
                set(BmcPlace(i) + w, AddressWord(AddressOf(seed, 2, i), w));
                set(SanPlace(i) + w, AddressWord(AddressOf(seed, 1, i), w));
            }
            for (u32 i = 0; i < 4; i++) {
                set(w < 2 ? PortPlace(i) + w : PortSecond(i), AddressWord(AddressOf(seed, 3, i), w));
            }
        }
    }
    std::map<u32, u16> Words() const {
        std::map<u32, u16> words;
        Apply([&](u32 w, u16 v) { words[w] = v; });
        return words;
    }
    // An image of `words` words (zero elsewhere) holding the layout.
    std::vector<u16> Image(u32 words = 0x2000) const {
        std::vector<u16> image(words, 0);
        Apply([&](u32 w, u16 v) { image.at(w) = v; });
        return image;
    }
    // The address at a place of an image.
    static MacAddress At(const std::vector<u16>& image, u32 first, u32 second = 0xFFFFFFFF) {
        MacAddress a{};
        for (u32 w = 0; w < 3; w++) {
            const u16 v = image.at(w == 2 && second != 0xFFFFFFFF ? second : first + w);
            a[2 * w] = (u8)v;
            a[2 * w + 1] = (u8)(v >> 8);
        }
        return a;
    }
};

} // namespace quillotest
