// The write paths of the simulated 100-gigabit family held to the integrity rule. The family's table has
// no flash ownership, so every write through it must be refused with the shadow RAM as it was.
#include "lorvex_fixture.h"

#include <string>
#include <vector>

#include "device_api.h"
#include "hwastatus.h"
#include "nvm_integrity.h"

namespace lorvextest {
namespace {

constexpr u32 kWords = 0x8000;

// The shadow RAM as the machine's files hold it (the model's image is written with its first change).
std::vector<u16> ShadowRam(const kestrup_test::NvmFiles& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes.size() == kWords * 2u) {
            return kestrup_test::NvmWordsOf(files, name);
        }
    }
    return {};
}

// "" when the counted words and the checksum word 0x3F add up to 0xBABA (the areas words 0x2F and 0x3E
// name left out).
std::string Verifies(const std::vector<u16>& words) {
    if (words.empty()) {
        return ""; // never written: the model's own image
    }
    u16 sum = 0;
    for (u32 i = 0; i < words.size(); i++) {
        const bool area =
            (i >= words[0x2F] && i < words[0x2F] + 512u) || (i >= words[0x3E] && i < words[0x3E] + 512u);
        if (!area) {
            sum = static_cast<u16>(sum + words[i]);
        }
    }
    return sum == 0xBABA ? "" : "the shadow RAM's checksum does not hold";
}

class LorvexIntegrityTest : public LorvexTest {};

TEST_F(LorvexIntegrityTest, WritesThroughTheTableChangeNothing) {
    const kestrup_test::NvmIntegrityFamily family{
        .powerOn =
            [this] {
                BootOpen();
                // The model writes a new image with its first change: the board starts from its file.
                Model().setWord(0x15, Model().word(0x15));
                return handle_ != nullptr;
            },
        .dir = [this] { return session_.dir().string(); },
        .verify = [](const kestrup_test::NvmFiles& files) { return Verifies(ShadowRam(files)); },
        .kept =
            [](const kestrup_test::NvmFiles& files) {
                // The part number, the versions and the ZIzareId.
                const std::vector<u16> words = ShadowRam(files);
                return words.empty() ? kestrup_test::NvmImage{}
                                     : kestrup_test::NvmBytes(
                                           std::vector<u16>(words.begin() + 0x15, words.begin() + 0x2F));
            },
        .powerOff = [this] { Stop(); },
    };
    std::vector<u16> image(kWords, 0x1234);
    using Outcome = kestrup_test::NvmOutcome;
    kestrup_test::CheckNvmWrites(
        family,
        {
            {"word write", [this] { return HwaWriteEeprom16(handle_, 0x300, 0x5555); }, Outcome::Fails},
            {"checksum update", [this] { return HwaUpdateEepromChecksum(handle_); }, Outcome::Fails},
            {"ZIzareId write", [this] { return HwaWriteZIzareId(handle_, 0x12345678); }, Outcome::Fails},
            {"image write",
             [this, image]() mutable {
                 return HwaWriteEepromImage(handle_, image.data(), kWords, FALSE, nullptr);
             },
             Outcome::Fails},
            {"shared image write",
             [this, image]() mutable {
                 return HwaWriteSharedEepromImage(handle_, image.data(), kWords, FALSE, FALSE, nullptr);
             },
             Outcome::Fails},
        });
}

} // namespace
} // namespace lorvextest
