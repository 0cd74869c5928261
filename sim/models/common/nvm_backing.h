// The NVM image behind a controller model's serial EEPROM, as every family's model with one needs it:
//
//   - the image file (the function's "nvm" store) opened, or made new from the model's default image,
//     which is written with the first program cycle (a run that programs nothing leaves no file);
//   - what the file and the part disagree on, said in the machine log (a file longer than the part, one
//     shorter whose rest reads as erased);
//   - each completed program cycle written back at once; a cycle the file cannot take is undone (the
//     part keeps what the file holds, as after a failed program cycle) and said once on standard error;
//   - the SPI or Microwire part (common/serial_eeprom.h) on the image;
//   - the keys of the part, one table of rows for every model (NvmBacking::Rows):
//       eeprom_words  the size in words, a power of two within the range the model's controller
//                     addresses (NvmProfile)
//       eerd_us       the time a word read of the controller's read engine (EERD) takes, where it has one
//       write_us      the part's program cycle (and that of a word write engine)
//
// The model keeps what its controller does with the part: the bit-bang lines, the word engines, the
// layout of a new image. Before the keys are read it puts its NvmProfile into knobs(), and before attach
// the part's kind, address width and page size where its own keys or the size decide them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/power_cut.h"
#include "common/serial_eeprom.h"
#include "hwasim/model.h"
#include "hwasim/settings.h"
#include "hwasim/store.h"

namespace hwasim::common {

enum class EepromKind : std::uint8_t { Spi, Microwire };

// What a model fixes of its EEPROM's keys: the sizes its controller addresses and the default, and the
// words its documentation uses where a rule depends on other keys.
struct NvmProfile {
    std::size_t defaultWords = 1024;
    std::size_t minWords = 64;
    std::size_t maxWords = 32768;
    std::string_view wordsRefusal = {};    // replaces "expected a power of two from <min> to <max>"
    std::string_view wordsDocType = {};    // the type column, where the range depends on other keys
    std::string_view wordsDocDefault = {}; // the default column, where the default depends on other keys
    std::string_view wordsHelp = "size in words";
    bool wordReads = true; // the controller has a word-read engine (EERD): `eerd_us`
    std::string_view writeHelp = "program cycle time";
};

struct NvmKnobs {
    NvmProfile profile;
    // The keys.
    std::size_t words = 0;
    std::uint64_t eerdNs = 0;
    std::uint64_t writeNs = 0;
    // The part, as the model's keys or the size decide it (read at attach).
    EepromKind kind = EepromKind::Spi;
    unsigned addressBits = 0; // 0: 8 up to 256 words, else 16
    unsigned pageBytes = 0;   // SPI; 0: 8 with 8 address bits, 128 at 32768 words, else 32
};

// Opens the function's store `name` for a memory of `bytes` bytes (`part` names the memory: "a flash of
// 65536 bytes"): at least `bytes` long afterwards (the rest `fill`). An image file whose size does not fit
// the part is said on standard error: a longer one ("the part uses the first <bytes> bytes"), a shorter
// one ("the rest reads 0xFF").
PersistentStore& OpenNvmStore(FunctionContext& ctx, std::string_view name, std::size_t bytes,
                              const std::string& part, std::uint8_t fill = 0xFF);

class NvmBacking {
  public:
    using Clock = std::function<std::uint64_t()>;
    // Writes a new image into `bytes` (each byte erased, 0xFF, before).
    using MakeImage = std::function<void(std::span<std::uint8_t> bytes)>;

    // The rows of the keys under a profile (the bounds, default and help are the profile's).
    static std::vector<Setting<NvmKnobs>> Rows(const NvmProfile& profile);
    // The rows' documentation as a model's table shows them.
    static std::vector<SettingDoc> Document(const NvmProfile& profile);
    // `rows` put into a model's table after the row of `key` (first when `key` is empty, last when no row
    // has it).
    static void InsertRows(SettingsDoc& table, std::string_view key, std::vector<SettingDoc> rows);

    NvmKnobs& knobs() { return knobs_; }
    const NvmKnobs& knobs() const { return knobs_; }
    // Reads the keys under knobs().profile.
    void applySettings(ModelParams& params);

    // Opens the image of a memory of `bytes` bytes; `part` names the memory in the log ("an EEPROM of
    // 256 words"). A missing file becomes `makeImage`'s image.
    void open(FunctionContext& ctx, std::size_t bytes, const std::string& part, const MakeImage& makeImage);
    // The serial EEPROM on the image (knobs().words words), powered on.
    SerialEeprom& attachEeprom(Clock clock);
    // The board's power cut: the part and setWord() change nothing after it, and the image is written
    // back when it comes. Given before open and attachEeprom.
    void setPowerCut(PowerCut& cut) { cut_ = &cut; }
    // The owner's refusals, which the serial part's program cycles pass. Given before attachEeprom.
    void setRefusals(Refusals& refusals) { refusals_ = &refusals; }

    // After the image changed (a program cycle, a word engine's write): written back at once; a change
    // the file cannot take is undone.
    void programmed();
    // A program or erase cycle of the model's own engine (a commit, a window write): ask powered()
    // before changing the image, call programCycle() after (written back, counted towards the cut).
    bool powered() const { return PowerCut::Powered(cut_); }
    void programCycle() {
        programmed();
        PowerCut::Cycled(cut_);
    }
    // Writes back what is not written yet (the model's flush).
    void flush();

    bool opened() const { return store_ != nullptr; }
    PersistentStore& store() { return *store_; }
    const PersistentStore& store() const { return *store_; }
    std::uint8_t* data() { return store_->data(); }
    // Word `index` of the part (little-endian); 0xFFFF beyond it or before open.
    std::uint16_t word(std::size_t index) const;
    // Writes the word and writes the image back (nothing beyond the part): a program cycle of the part,
    // which changes nothing after the power cut.
    void setWord(std::size_t index, std::uint16_t value);
    SerialEeprom* part() { return part_.get(); }
    const SerialEeprom* part() const { return part_.get(); }

  private:
    NvmKnobs knobs_;
    FunctionContext* ctx_ = nullptr;
    PersistentStore* store_ = nullptr;
    // What the image file holds since the last write-back that succeeded.
    std::vector<std::uint8_t> committed_;
    bool failureSaid_ = false;
    std::unique_ptr<SerialEeprom> part_;
    PowerCut* cut_ = nullptr;
    Refusals* refusals_ = nullptr;
};

} // namespace hwasim::common
