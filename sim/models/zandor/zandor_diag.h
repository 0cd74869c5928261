// What the switch-host function's diagnostics reach beyond the packet path: the writable bits of the
// queue blocks' ring and source-glort registers, and the interrupt-vector table in the register set with
// its per-vector trigger.
//
// Queue block n (n = 0..255): transmit words 0x8000 + 64 n and receive words 0x4000 + 64 n. Ring base
// low (+0) keeps bits 31:7, ring base high (+1) every bit, ring bytes (+2) bits 19:7; the source glort
// (transmit +13, receive +14) bits 15:0. The other bits read 0 whatever is written. The fault knob
// `stuck_register` names one of them that keeps its value whatever is written.
//
// Vector v (0..767) has four words at 0x11000 + 4 v: message address low and high, message data and
// vector control (bit 0 masks the vector). A write with bit 31 set to the vector's trigger word
// 0x12400 + v sends the message: the data is written to the address, as an MSI-X message, when MSI-X is
// enabled in configuration space (message control bit 15, function mask bit 14 clear), the vector is
// not masked and its address is not 0 (never programmed). Bit 31 reads 0 afterwards; the other bits are
// kept. Bus mastering must be on, as for any DMA.
#pragma once
#include <cstdint>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::zandor {

struct DiagSettings {
    std::uint32_t msixFault = 0;     // 0 none, 1 a masked vector sends anyway, 2 no message goes out
    std::uint32_t stuckRegister = 0; // a queue-block ring or glort register that drops writes; 0 none
};

class ZandorDiag {
  public:
    static constexpr unsigned kQueueBlocks = 256;
    static constexpr unsigned kVectors = 768;

    void addRows(RegisterFile& regs);
    void describe(ModelParams& params);
    std::vector<SettingsDoc> settingTables() const;
    // `msixCap`: configuration offset of the function's MSI-X capability.
    void attach(FunctionContext& ctx, std::uint16_t msixCap);

    // Messages written since power-on (what the tests look at).
    unsigned messagesSent() const { return messages_; }
    void reset() { messages_ = 0; }

  private:
    void triggerWritten(RegisterAccess& a, std::uint32_t old);
    void maskedWritten(RegisterAccess& a, std::uint32_t old);
    bool msixEnabled() const;

    RegisterFile* regs_ = nullptr;
    FunctionContext* ctx_ = nullptr;
    std::uint16_t msixCap_ = 0;
    DiagSettings settings_;
    unsigned messages_ = 0;
};

} // namespace hwasim::zandor
