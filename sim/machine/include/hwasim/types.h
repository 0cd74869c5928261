// Basic vocabulary of the simulated machine: PCI locations and the typed access a device model sees.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hwasim {

// A PCI function location. The machine is flat: every function is reachable by its location,
// whatever the bridges above it say.
struct Bdf {
    std::uint16_t segment = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;   // 0..31
    std::uint8_t function = 0; // 0..7

    friend auto operator<=>(const Bdf&, const Bdf&) = default;
    friend bool operator==(const Bdf&, const Bdf&) = default;

    // "0000:03:00.0"
    std::string toString() const;
    // Accepts "SSSS:BB:DD.F" and "BB:DD.F" (hexadecimal fields, device < 32, function < 8).
    static std::optional<Bdf> parse(std::string_view text);
};

enum class Space : std::uint8_t { Config, Memory, Io };

// One register access as a device model receives it. `offset` is relative to the BAR (or to the
// start of configuration space); `width` is 1, 2, 4 or 8 bytes; `value` holds the written value
// (low `width` bytes) for a write and is ignored for a read. `requestSeq` is the sequence number of
// the driver request that caused it (Machine::setRequestSeq), 0 outside requests.
struct Access {
    Space space = Space::Memory;
    int bar = -1; // BAR index, -1 for configuration space
    std::uint64_t offset = 0;
    std::uint8_t width = 4;
    bool write = false;
    std::uint64_t value = 0;
    std::uint64_t requestSeq = 0;
    // SR-IOV: the virtual function whose VF BAR `bar` this access reaches (its physical function's
    // model serves it); -1 for the function's own BARs and configuration space.
    int vf = -1;

    friend bool operator==(const Access&, const Access&) = default;
};

// Mask of the low `width` bytes (width 1..8).
constexpr std::uint64_t widthMask(unsigned width) {
    return width >= 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * width)) - 1);
}

} // namespace hwasim
