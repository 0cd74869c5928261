// A DataFlash part as a byte-level serial device: the controller selects it, exchanges bytes and
// deselects it. Pages are 528 bytes (addresses: page number from bit 10 up, byte in page below) until
// the page-size command has been sent and the part power-cycled; then 512 (plain byte addresses).
//
// Commands: 0x9F identifier (manufacturer, two device bytes, then 0x00), 0xD7 status (bit 7 ready,
// bit 0 binary pages, bit 1 sector protection; repeated while selected), 0x3D 0x2A 0x80 0xA6 the
// page-size command, 0x03 continuous array read (three address bytes, then data), 0x0B the same with a
// dummy byte after the address, 0x82 page program through the part's buffer with built-in erase (the
// bytes clocked in go into the buffer at the address's byte; the whole buffer replaces the page when the
// part is deselected), 0x02 byte program without erase (only clears bits), 0xC7 0x94 0x80 0x9A chip
// erase, 0x50 block erase (the eight pages of the block holding the addressed page), 0x81 page erase.
// Programs and erases take effect at deselection (and change nothing after the board's power cut,
// common/power_cut.h); the part is ready again at once unless the stuck-busy
// knob keeps it busy after its first program or erase.
//
// Programs and erases pass the owner's refusals (RefusalPart) by opcode. When the owner asks
// (setStatusPollsRefusable), each status byte is a busy poll too, by the status opcode: refused (or done
// and then refused), that byte shows the part busy (bit 7 clear); never completed, every status byte does
// until the part takes its next program or erase, or powers on; off the bus, it shows busy (the owner's
// reads show all ones from then on anyway).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/power_cut.h"
#include "common/refusals.h"

namespace hwasim::common {

struct DataFlashConfig {
    std::array<std::uint8_t, 3> id{0x1F, 0x27, 0x01};
    bool binaryPages = false; // 512-byte pages at power-on
    bool sectorProtection = false;
};

class DataFlash : public PowerCutPart, public RefusalPart {
  public:
    // `changed` is told after every change of the memory, so that the owner can persist it.
    DataFlash(std::span<std::uint8_t> memory, DataFlashConfig config, std::function<void()> changed = {});

    void select();
    std::uint8_t transfer(std::uint8_t in);
    void deselect();
    // Power cycle: a page-size command sent before takes effect.
    void powerOn();

    bool selected() const { return selected_; }
    std::uint32_t pageBytes() const { return binary_ ? 512u : 528u; }
    unsigned pageSizeCommands() const { return pageSizeCommands_; }
    unsigned chipErases() const { return chipErases_; }
    unsigned blockErases() const { return blockErases_; }

    bool stuckBusy = false; // fault: the status never shows ready again once a program or erase ran
    // Whether status bytes pass the owner's refusals as busy polls (above); off unless the owner asks,
    // since the owner's own sweeps then count each of them.
    void setStatusPollsRefusable(bool on) { statusPollsRefusable_ = on; }

  private:
    std::uint32_t arrayOffset(std::uint32_t address) const;

    std::span<std::uint8_t> memory_;
    DataFlashConfig config_;
    bool binary_;
    bool binaryPending_ = false;
    bool selected_ = false;
    std::vector<std::uint8_t> command_;
    std::uint32_t readAt_ = 0;
    unsigned pageSizeCommands_ = 0;
    // Programs and erases.
    void finishCommand();
    std::vector<std::uint8_t> buffer_; // the part's page buffer (erased at power-on)
    unsigned chipErases_ = 0;
    // Block and page erases.
    void erasePages(std::uint32_t address, std::uint32_t pages);
    // Whether the owner's refusals let a program or erase (opcode) go ahead; a never-completed one leaves
    // the part busy for good. Either way a turned-down one changes nothing.
    bool takes(Transaction kind, std::uint8_t opcode);
    std::function<void()> changed_;
    unsigned blockErases_ = 0;
    bool cycled_ = false; // a program or erase ran since power-on
    // One status byte: the part's status, shown busy when its poll is turned down.
    std::uint8_t polledStatus();
    bool statusPollsRefusable_ = false;
    bool pollNeverDone_ = false; // a status poll the refusals never complete: busy shown until the next cycle
};

} // namespace hwasim::common
