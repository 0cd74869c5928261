// The software-sequencing block of the platform hub's flash controller (the "gbe-hub" model's flash
// window, BAR0 + 0xE090 to 0xE09F), in front of the platform's SPI NOR part.
//
// Software sequencing sends the part one SPI command the software composes from an opcode menu,
// instead of the read/write/erase cycles of hardware sequencing (window offsets 0x04/0x06). Its
// registers, offsets within the window:
//   0x90  bits 7:0 status: bit 0 cycle in progress (read only), bit 2 cycle done, bit 3 cycle error
//         (both write one to clear). Bits 31:8 control: bit 9 go (self-clearing), bit 10 send a
//         prefix opcode first, bit 11 the second prefix instead of the first, bits 14:12 menu
//         index, bits 17:16 data byte count - 1, bit 22 data cycle.
//   0x94  bits 7:0 first prefix opcode, bits 15:8 second; bits 31:16 opcode types, two bits per
//         menu entry (0 read, 1 write, 2 read with address, 3 write with address).
//   0x98  menu entries 0-3 (entry 0 in bits 7:0); 0x9C entries 4-7.
// The cycle's address is the window's address register (0x08, bits 23:0), its data the data
// register (0x10, first byte in bits 7:0).
//
// Go (while no cycle runs) sends the prefix opcode as a command of its own when asked, then selects
// the part and clocks out the menu opcode, three address bytes for the "with address" types, and in
// a data cycle the count of data bytes (writes, from the data register) or clocks in that many
// (reads, into the data register). The controller then watches the part's busy status itself: bit 0
// stays set while a program, erase or status write runs in the part, and bit 2 sets when it is done.
// The part is reached at pin level (common/flash_chips.h), so it answers as an SPI part does: a
// command the part does not know leaves its data line high (0xFF), one sent without write enable
// is ignored, and an address clocked after an id command is clocked while the part already answers.
//
// Software-sequenced addresses are those of the whole part; hardware-sequenced ones are relative to
// the LAN region, which the part holds from 0x1000 on. The first 4 KiB are the flash descriptor
// section: the signature 0x0FF0A55A in bytes 0-3, byte 4 the component section's address / 16
// (0x03), and the component section's first byte bits 2:0 the part's density (512 KiB << n). The
// rest of the part reads erased. Only the LAN region is kept in the NVM image file; the rest of the
// part is made anew at each start.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/flash_chips.h"
#include "hwasim/filled_memory.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

// The reset group of the hub's flash window: it belongs to the platform hub, so only a power cycle
// resets it.
inline constexpr std::uint8_t kHubPlatformResetGroup = 1;

// Settings of the platform's SPI part (defaults: the settings table, gbe_hub_swseq.cpp). Read at
// attach, but `errorNext` at each cycle.
struct HubSpiKnobs {
    std::uint32_t flashBytes = 0; // the part's size: 512 KiB to 16 MiB, a power of two
    std::uint32_t jedecId = 0;    // 0x9F: manufacturer, type, capacity; 0 none
    std::uint32_t id90 = 0;       // 0x90 + address: two bytes, repeated; 0 none
    std::uint32_t idAB = 0;       // 0xAB + address
    std::uint32_t id15 = 0;       // 0x15
    bool descriptor = false;      // the descriptor signature in bytes 0-3
    unsigned errorNext = 0;       // the next N software-sequenced cycles end with the error bit
};

class HubSpiSequencer {
  public:
    // Where the LAN region starts in the part.
    static constexpr std::uint32_t kLanBase = 0x1000;

    // The owner's LAN region, whether it may change (its image file can take a change), and
    // what to do after the part changed it.
    struct Hooks {
        std::function<std::span<std::uint8_t>()> lanRegion;
        std::function<bool()> mayModify;
        std::function<void()> lanChanged;
        common::Clock clock;
        common::PowerCut* powerCut = nullptr; // the board's (its cycles count towards it)
        common::Refusals* refusals = nullptr; // the function's (the part's programs and erases pass them)
    };

    // Adds the block's rows to the hub's register file, in the flash window's reset group.
    void addRows(RegisterFile& regs);
    void applySettings(ModelParams& params);
    static SettingsDoc documentSettings();
    // Makes the part (after the owner's NVM is attached).
    void attach(Hooks hooks);
    void powerOn();

    // ---- For tests ------------------------------------------------------------------------------
    HubSpiKnobs& knobs() { return knobs_; }
    // The part (null before attach): its command log, status writes, busy and no-stick knobs.
    common::SpiNorFlash* part() { return part_.get(); }
    // The whole part's memory.
    std::span<std::uint8_t> memory() { return flash_; }
    // Cycles started by go.
    unsigned cycles() const { return cycles_; }

  private:
    static std::span<const Register<HubSpiSequencer>> registerRows();
    std::uint32_t statusRead(RegisterAccess& a);
    void controlWritten(RegisterAccess& a, std::uint32_t old);
    void finishIfReady();
    void runCycle(std::uint32_t control);
    void transaction(std::span<const std::uint8_t> out, unsigned readBytes, std::vector<std::uint8_t>* in);
    void copyLanIn();
    void copyLanOut();

    HubSpiKnobs knobs_;
    RegisterFile* regs_ = nullptr;
    Hooks hooks_;
    FilledMemory flash_; // erased; pages taken as the part is written
    std::unique_ptr<common::SpiNorFlash> part_;
    bool active_ = false; // a cycle waits for the part
    bool hung_ = false;   // a cycle the refusals left unanswered: in progress until the next power-on
    bool failAtEnd_ = false; // the cycle runs, landed and then refused: it ends with the error bit
    unsigned cycles_ = 0;
};

} // namespace hwasim::gbe
