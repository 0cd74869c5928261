// The power cut of a board's NVM: one setting every model with an EEPROM or a flash part has.
//
//   power_loss_after = N   power goes away after the Nth program or erase cycle that changed the part
//                          (counted over every NVM part of the function); what the parts hold then is
//                          written to the machine's NVM files at once. Later cycles still end as usual
//                          (done, no error) but change nothing, so the run goes on; the next run (the
//                          next power-on) starts from what the files hold.
//
// A model keeps one PowerCut, reads its key with the others (applySettings), lists its table
// (Document) and, at attach, tells it what to write back when the power goes (persistOnCut) and arms it
// (attach). Each part the model owns is given the cut (setPowerCut on the common parts); a change the
// model makes to an NVM itself (a firmware copying its shadow RAM, a word engine) asks powered() before
// and calls cycled() after, as a part does.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/settings.h"
#include "hwasim/store.h"

namespace hwasim::common {

struct PowerCutKnobs {
    std::uint64_t after = 0; // cycles until the cut; 0 never
};

class PowerCut {
  public:
    // The key's table ("power-cut" in machines/README.md).
    static SettingsDoc Document();
    void applySettings(ModelParams& params);
    const PowerCutKnobs& knobs() const { return knobs_; }

    // Writes `store` back when the power goes. Stores already named are not added twice.
    void persistOnCut(PersistentStore& store);
    // Arms the cut the key asks for; `part` names what keeps its contents in the log ("flash").
    void attach(FunctionContext& ctx, std::string part);
    // Power goes after `cycles` more changing cycles (0: disarmed). Tests may arm it at any time.
    void arm(std::uint64_t cycles);

    // Whether program and erase cycles still change the parts.
    bool powered() const { return !lost_; }
    bool lost() const { return lost_; }
    // A program or erase cycle changed a part: counted; at the armed count the power goes.
    void cycled();
    // Changing cycles so far (while powered).
    std::uint64_t cycles() const { return cycles_; }

    // For parts that may run without a cut.
    static bool Powered(const PowerCut* cut) { return cut == nullptr || cut->powered(); }
    static void Cycled(PowerCut* cut) {
        if (cut != nullptr)
            cut->cycled();
    }

  private:
    void lose();

    PowerCutKnobs knobs_;
    FunctionContext* ctx_ = nullptr;
    std::string part_ = "NVM";
    std::vector<PersistentStore*> stores_;
    std::uint64_t cycles_ = 0;
    std::uint64_t at_ = 0; // cycles_ at which power goes; 0 none
    bool lost_ = false;
};

// A firmware's own writes to the NOR flash it keeps in `store`: an erase sets whole sectors to 0xFF, a
// program only clears bits. Each sector either touches is one cycle of the cut, and once the power is gone
// nothing more changes. Ranges are cut to the store.
void EraseFlashSectors(PersistentStore& store, PowerCut& cut, std::uint32_t at, std::uint32_t bytes,
                       std::uint32_t sectorBytes);
void ProgramFlashSectors(PersistentStore& store, PowerCut& cut, std::uint32_t at,
                         std::span<const std::uint8_t> data, std::uint32_t sectorBytes);

// The shadow-RAM commit of a firmware that keeps two banks whose word 0 carries the valid mark: the
// target bank erased, every word but word 0 programmed, word 0 with the mark, and only then the old
// bank's mark taken away. A cut on the way leaves the old bank valid, both marked (the loader takes bank
// 0 then), or the new one; never none. Returns the word 0 the new bank carries.
struct FlashBanks {
    std::uint32_t bankBytes;
    std::uint32_t sectorBytes;
    std::uint16_t validMask; // the mark's bits in word 0
    std::uint16_t valid;     // their value in a valid bank
};
std::uint16_t CommitFlashBank(PersistentStore& store, PowerCut& cut, const FlashBanks& banks,
                              std::span<const std::uint16_t> words, unsigned target,
                              std::optional<unsigned> old);

// What a part of the common ones keeps of the cut: set by its owner, asked before a cycle changes the
// memory, told after.
class PowerCutPart {
  public:
    void setPowerCut(PowerCut* cut) { cut_ = cut; }

  protected:
    bool powered() const { return PowerCut::Powered(cut_); }
    void cycled() { PowerCut::Cycled(cut_); }

  private:
    PowerCut* cut_ = nullptr;
};

} // namespace hwasim::common
