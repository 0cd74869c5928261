// nvm-image: writes an NVM image file for the device models, or shows what one holds, for every family.
//
//   nvm-image [options] OUTPUT
//   nvm-image --model MODEL [--key LINE ...] OUTPUT
//   nvm-image --show FILE|MACHINE
//
// The build also installs it as gbe-nvm-image, its name from when it made gigabit images only, for the
// scripts that call it so; its messages carry the name it was run by.
//
// By default the image is a platform-hub LAN region ("gbe-hub"): two banks, bank 0 valid with the
// canonical board image, bank 1 erased. With --eeprom WORDS it is a serial-EEPROM image
// ("gbe-eeprom") instead; with --model the new image of any family's model. --show on a machine shows
// the NVM of each of its functions. See machines/README.md.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gbe/gbe_image.h"
#include "hwasim/files.h"
#include "hwasim/value.h"
#include "nvm_machine.h"

namespace {

using namespace hwasim::gbe;

// Printed on stdout with status 0 for --help, and on stderr with status 2 for an unknown option or
// a missing output name. The text is fixed: a new option, limit or state name in the parsing below
// has to be entered here by hand as well.
const char kUsage[] =
    "usage: nvm-image [options] OUTPUT\n"
    "       nvm-image --model MODEL [--key LINE ...] OUTPUT\n"
    "       nvm-image --show FILE|MACHINE\n"
    "  (gbe-nvm-image, its former name, runs it too)\n"
    "  --show FILE          print what an image holds: a file of 4K to 128K in 4 KiB steps as a hub\n"
    "                       LAN region (banks, signatures, checksums, key words), any other as an\n"
    "                       EEPROM image\n"
    "  --show MACHINE       a machine folder (or its machine.toml): every function's NVM as its model\n"
    "                       reads it (the files a run uses, or the image the model makes)\n"
    "  --model MODEL        the image a new board of MODEL starts with (xgbe, zandor-pf, mirdo, sorva,\n"
    "                       bexel, gbe-g124 ...), the model's keys given with --key\n"
    "  --key LINE           a key of the model as a description line, such as 'chip = \"t104\"'\n"
    "                       (repeatable; with --model only)\n"
    "  --eeprom WORDS       a serial-EEPROM image of WORDS words (a power of two, 64 or more)\n"
    "                       instead of a platform-hub LAN region\n"
    "  --size BYTES         hub region size: a multiple of 4096 from 4096 to 131072, or 4K to 128K\n"
    "                       (default 8K)\n"
    "  --mac ADDRESS        station address in words 0-2 (default 00:AA:00:C9:3E:01 for a hub,\n"
    "                       00:AA:00:F0:E0:01 for an EEPROM)\n"
    "  --bank0 STATE        hub bank 0: valid, erased, writing or retired (default valid)\n"
    "  --bank1 STATE        hub bank 1 (default erased)\n"
    "  --word OFFSET=VALUE  set an image word before the checksum (repeatable)\n"
    "  --clear-valid-bit    clear the hub's valid-checksum bit (word 0x03 bit 0)\n"
    "  --bad-checksum       leave the checksum word one off\n"
    "EEPROM images only:\n"
    "  --size-word LAYOUT   the size word of a generation: early (g107/g108), g109, flagged (g114 and\n"
    "                       the g124 class), g111 (word 0x0F)\n"
    "  --address-bits N     8 or 16, for the early size word's bit 9 (default 16)\n"
    "  --sections N         1, 2 or 4 port sections, each with its station address (words 0x000,\n"
    "                       0x080, 0x0C0, 0x100; the address's last byte counts up)\n"
    "  --alternate WORD     word 0x37 points to WORD: three words per section of alternative addresses\n"
    "  --asf-crc            the ASF area's CRC-8 in word 0xF7\n"
    "  --module P=AT:WORDS  pointer word P points to a manageability module of WORDS words at AT, its\n"
    "                       CRC-8 in the first word's high byte (repeatable)\n";

// The name the program was run by (nvm-image or its former name), which its messages begin with.
std::string gTool = "nvm-image";

// Returning the exit status lets main, Show and WriteImage report and leave in one statement,
// return Fail(...). Failures end with status 2, successful runs with 0.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", gTool.c_str(), message.c_str());
    return 2;
}

// Base 0 lets the prefix choose the radix: "64" and "0x40" both give 64, while "010" is octal and
// gives 8. The whole text must be a number no greater than max, and *out is written only on
// success, so a caller's initial value survives a refusal.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
    if (!text || !*text)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // *end catches trailing characters, as in "12k". The minus sign needs its own test because
    // strtoull accepts "-1" and returns it wrapped to the largest unsigned value.
    if (errno || *end || text[0] == '-' || v > max)
        return false;
    *out = v;
    return true;
}

// The reverse of ParseBankState, for the closing message of a hub image; the words must stay the
// same in both. The switch has no default, so "?" is returned only for a value outside the four
// states.
const char* BankStateName(BankState state) {
    switch (state) {
    case BankState::Valid:
        return "valid";
    case BankState::Erased:
        return "erased";
    case BankState::Writing:
        return "writing";
    case BankState::Retired:
        return "retired";
    }
    return "?";
}

// The largest file --show reads: a hub region is at most 128 KiB, an EEPROM image at most 1 Mi words.
constexpr std::uint64_t kMaxShowBytes = 2u << 20;

// The size alone decides how a file is read, since nothing in the contents is looked at first. An
// EEPROM image of 4096 words is 8192 bytes, which is a hub region size, so it is described as a
// hub region; one of 1024 words is 2048 bytes and is described as an EEPROM.
int Show(const std::string& file) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!hwasim::ReadRegularFile(file, kMaxShowBytes, &bytes, &why))
        return Fail("cannot read " + file + ": " + why);
    // The hub test has to come first: each size that passes it is also even and at least 128
    // bytes, so the EEPROM branch would otherwise take them all.
    if (bytes.size() >= kHubRegionUnit && bytes.size() <= kHubMaxRegionBytes &&
        bytes.size() % kHubRegionUnit == 0)
        std::fputs(DescribeHubRegion(HubRegionView{bytes.data(), bytes.size()}, file).c_str(), stdout);
    else if (bytes.size() >= 128 && bytes.size() % 2 == 0)
        std::fputs(DescribeEepromImage(bytes.data(), bytes.size(), file).c_str(), stdout);
    else
        return Fail(
            file + ": " + std::to_string(bytes.size()) +
            " bytes: neither a hub LAN region (4K to 128K in 4 KiB steps) nor an EEPROM image (64 words "
            "or more)");
    return 0;
}

// Writes the image beside the target, then renames it over the target. Errors name the target.
int WriteImage(const std::string& output, const std::vector<std::uint8_t>& image) {
    const std::filesystem::path target(output);
    std::filesystem::path temp = target;
    // += appends to the file name without a separator, so out.bin becomes out.bin.tmp in the same
    // folder. Being in one folder keeps the rename within one file system, and the old target
    // stays in place until the new image is complete.
    temp += ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return Fail("cannot write " + output + ": " + hwasim::OsReason(errno));
    int error = 0;
    // errno is saved at once because the fclose that follows may change it.
    if (std::fwrite(image.data(), 1, image.size(), f) != image.size())
        error = errno;
    // Buffered bytes may reach the file only at fclose, so a full disk can show up here first. The
    // file is closed even after a failed write, but the earlier error is the one kept.
    if (std::fclose(f) != 0 && !error)
        error = errno;
    std::error_code ec;
    if (!error) {
        std::filesystem::rename(temp, target, ec);
        error = ec.value();
    }
    // The reason is already in error, so remove may reuse ec and its own outcome is ignored. The
    // temporary file is deleted whether the write, the close or the rename failed.
    if (error) {
        std::filesystem::remove(temp, ec);
        return Fail("cannot write " + output + ": " + hwasim::OsReason(error));
    }
    return 0;
}

// The match is exact and case-sensitive, and *out is left alone when the text is not one of the
// four names.
bool ParseSizeWordLayout(const std::string& text, SizeWordLayout* out) {
    if (text == "early")
        *out = SizeWordLayout::Early;
    else if (text == "g109")
        *out = SizeWordLayout::G109;
    else if (text == "flagged")
        *out = SizeWordLayout::Flagged;
    else if (text == "g111")
        *out = SizeWordLayout::G111;
    else
        return false;
    return true;
}

// P=AT:WORDS
bool ParseModule(const char* text, EepromModuleSpec* out) {
    // main passes the result of value() straight in, so a missing argument arrives here as null.
    if (!text)
        return false;
    const std::string t = text;
    const std::size_t eq = t.find('=');
    // The colon is looked for after the equals sign, so one in front of it does not count as the
    // separator. Without an equals sign the search starts at 0 merely to have a valid position;
    // the next test refuses that text anyway.
    const std::size_t colon = t.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos)
        return false;
    unsigned long long p = 0, at = 0, words = 0;
    // For "0x0E=0x200:16" eq is 4 and colon is 10, so the parts are "0x0E", the five characters
    // "0x200", and "16", giving 14, 512 and 16. The limits 0xFFFF and 0xFF make the narrowing
    // casts below lossless, and a module of zero words is refused.
    if (!ParseNumber(t.substr(0, eq).c_str(), 0xFFFF, &p) ||
        !ParseNumber(t.substr(eq + 1, colon - eq - 1).c_str(), 0xFFFF, &at) ||
        !ParseNumber(t.substr(colon + 1).c_str(), 0xFF, &words) || words == 0)
        return false;
    *out = EepromModuleSpec{std::uint16_t(p), std::uint16_t(at), std::uint8_t(words)};
    return true;
}

// Serves both --bank0 and --bank1; the caller picks which field of the hub spec receives the
// state.
bool ParseBankState(const std::string& text, BankState* out) {
    if (text == "valid")
        *out = BankState::Valid;
    else if (text == "erased")
        *out = BankState::Erased;
    else if (text == "writing")
        *out = BankState::Writing;
    else if (text == "retired")
        *out = BankState::Retired;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0')
        gTool = std::filesystem::path(argv[0]).filename().string();
    // Both specs are filled during parsing because options may come in any order: --sections 2 may
    // stand before the --eeprom that makes it apply. Which spec is used, and whether the options
    // fit together, is settled after the loop.
    HubImageSpec hub;
    EepromImageSpec eeprom;
    bool isEeprom = false;
    bool macGiven = false;
    MacAddress mac{};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
    bool badChecksum = false;
    // Holds the last such option seen, so the message about a wrong combination can name it; empty
    // means none was given.
    std::string hubOption;    // a hub-only option given
    std::string eepromOption; // an EEPROM-only option given
    std::string output;
    std::string model; // --model: the model's new image
    std::vector<std::string> modelKeys;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so the value is not examined as an option on the next round.
        // The next argument is taken whatever it looks like: "--model --key" makes "--key" the
        // model name. On null the message about the missing value is already printed.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", gTool.c_str(), name);
                return nullptr;
            }
            return argv[++i];
        };
        unsigned long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--show") {
            const char* v = value("--show");
            if (!v)
                return 2;
            // Exactly three arguments means the program name, --show and its value, so an option
            // before or after it is refused.
            if (argc != 3)
                return Fail("--show takes a file and no other option");
            std::error_code ec;
            const std::string shown = v;
            // The error code overload keeps a missing path from throwing; it counts as no folder
            // and falls through to Show, which reports the failed read. The length test also keeps
            // size() - 5 from wrapping on short names.
            if (std::filesystem::is_directory(shown, ec) ||
                (shown.size() > 5 && shown.compare(shown.size() - 5, 5, ".toml") == 0))
                return hwasim::tools::ShowMachineNvm(gTool, shown);
            return Show(v);
        } else if (arg == "--model") {
            const char* v = value("--model");
            if (!v)
                return 2;
            model = v;
        } else if (arg == "--key") {
            const char* v = value("--key");
            if (!v)
                return 2;
            modelKeys.push_back(v);
        } else if (arg == "--eeprom") {
            const char* v = value("--eeprom");
            // A power of two has a single bit set, so n & (n - 1) is 0: 64 & 63 is 0, but 96 & 95
            // is 64 and is refused. The upper limit of 1 Mi words is 2 MiB, just what --show will
            // still read.
            if (!v || !ParseNumber(v, 1u << 20, &n) || n < 64 || (n & (n - 1)))
                return Fail("--eeprom takes a power of two from 64 words up");
            isEeprom = true;
            eeprom.size = std::size_t(n);
        } else if (arg == "--size") {
            const char* v = value("--size");
            std::uint64_t bytes = 0;
            if (!v || !hwasim::ParseSize(v, &bytes))
                return Fail("--size takes a byte count such as 8192 or 8K");
            // Only the form of the number has been checked at this point; the value is judged with
            // the rest of the hub spec by CheckHubImageSpec before the image is built.
            hub.regionBytes = std::size_t(bytes);
            hubOption = arg;
        } else if (arg == "--mac") {
            const char* v = value("--mac");
            if (!v || !ParseMac(v, &mac))
                return Fail("--mac takes an address such as 00:AA:00:C9:3E:01");
            // Kept apart from the address because the two kinds of image have different defaults,
            // which must stay in force when no --mac is given.
            macGiven = true;
        } else if (arg == "--bank0" || arg == "--bank1") {
            const char* v = value(arg.c_str());
            if (!v || !ParseBankState(v, arg == "--bank0" ? &hub.bank0 : &hub.bank1))
                return Fail(arg + " takes valid, erased, writing or retired");
            hubOption = arg;
        } else if (arg == "--word") {
            const char* v = value("--word");
            // strchr must not be given null, so a missing value leaves eq null and falls into the
            // same refusal as a text without an equals sign. For "0x10=0xABCD" the text before eq
            // is copied to end it there, while eq + 1 already runs to the argument's end.
            const char* eq = v ? std::strchr(v, '=') : nullptr;
            unsigned long long offset = 0, word = 0;
            if (!eq || !ParseNumber(std::string(v, eq).c_str(), 0xFFFF, &offset) ||
                !ParseNumber(eq + 1, 0xFFFF, &word))
                return Fail("--word takes OFFSET=VALUE, both 16-bit numbers (0x... for hexadecimal)");
            // Collected outside both specs, since --word applies to either kind of image and the
            // kind may not be known yet.
            words.emplace_back(std::uint16_t(offset), std::uint16_t(word));
        } else if (arg == "--clear-valid-bit") {
            hub.validChecksumBit = false;
            hubOption = arg;
        } else if (arg == "--bad-checksum") {
            badChecksum = true;
        } else if (arg == "--size-word") {
            const char* v = value("--size-word");
            if (!v || !ParseSizeWordLayout(v, &eeprom.sizeWord))
                return Fail("--size-word takes early, g109, flagged or g111");
            eepromOption = arg;
        } else if (arg == "--address-bits") {
            const char* v = value("--address-bits");
            if (!v || !ParseNumber(v, 16, &n) || (n != 8 && n != 16))
                return Fail("--address-bits takes 8 or 16");
            eeprom.addressBits = unsigned(n);
            eepromOption = arg;
        } else if (arg == "--sections") {
            const char* v = value("--sections");
            if (!v || !ParseNumber(v, 4, &n) || (n != 1 && n != 2 && n != 4))
                return Fail("--sections takes 1, 2 or 4");
            eeprom.sections = unsigned(n);
            eepromOption = arg;
        } else if (arg == "--alternate") {
            const char* v = value("--alternate");
            if (!v || !ParseNumber(v, 0xFFFE, &n) || n == 0)
                return Fail("--alternate takes a word offset from 1 to 0xFFFE");
            eeprom.alternateBlock = std::uint16_t(n);
            eepromOption = arg;
        } else if (arg == "--asf-crc") {
            eeprom.asfCrc = true;
            eepromOption = arg;
        } else if (arg == "--module") {
            EepromModuleSpec module;
            if (!ParseModule(value("--module"), &module))
                return Fail("--module takes POINTER=AT:WORDS (16-bit word offsets, 1 to 255 words)");
            eeprom.modules.push_back(module);
            eepromOption = arg;
        } else if (!arg.empty() && arg[0] == '-') {
            // Reached by a lone "-" too, so the tool has no way to name standard output as its
            // target.
            std::fputs(kUsage, stderr);
            return Fail("unknown option " + arg);
        } else if (output.empty()) {
            output = arg;
        } else {
            return Fail("more than one output file");
        }
    }
    if (output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::vector<std::uint8_t> image;
    // Checked before the model branch, so that keys without a model are not silently dropped.
    if (!modelKeys.empty() && model.empty())
        return Fail("--key applies with --model only");
    if (!model.empty()) {
        // The model alone determines the image, so an option that would shape it otherwise is
        // refused instead of ignored. These flags and strings together cover the options that
        // change a hub or EEPROM image.
        if (isEeprom || !hubOption.empty() || !eepromOption.empty() || macGiven || !words.empty() ||
            badChecksum)
            return Fail("--model takes --key and an output file only");
        std::string error;
        if (!hwasim::tools::MakeModelImage(model, modelKeys, &image, &error))
            return Fail(error);
        // A nonzero result is the exit status, and WriteImage has already printed the reason, so
        // nothing is added here.
        if (const int failed = WriteImage(output, image))
            return failed;
        std::printf("wrote %s: the %s model's new image, %lu bytes\n", output.c_str(), model.c_str(),
                    static_cast<unsigned long>(image.size()));
        return 0;
    }
    // Together with the next test this keeps an option from being accepted without effect: --size
    // with --eeprom is refused, and so is --sections without it.
    if (isEeprom && !hubOption.empty())
        return Fail(hubOption + " applies to hub images only");
    if (!isEeprom && !eepromOption.empty())
        return Fail(eepromOption + " applies to EEPROM images only (--eeprom WORDS)");
    if (isEeprom) {
        if (macGiven)
            eeprom.mac = mac;
        eeprom.words = words;
        eeprom.goodChecksum = !badChecksum;
        image = BuildEepromImage(eeprom);
        // The EEPROM builder reports a spec that does not fit by returning an empty image, with no
        // detail, so the message lists the possible causes.
        if (image.empty())
            return Fail("a word offset, section, alternative-address block or module lies beyond the "
                        "EEPROM, or the ASF area does not fit");
    } else {
        if (macGiven)
            hub.mac = mac;
        hub.words = words;
        hub.goodChecksum = !badChecksum;
        // The hub spec is checked before building, and the check returns the text of the problem,
        // or an empty string when there is none.
        const std::string problem = CheckHubImageSpec(hub);
        if (!problem.empty())
            return Fail(problem);
        image = BuildHubImage(hub);
    }

    // Both kinds of image meet here, so nothing is written until the whole spec has been accepted,
    // and the summary below is printed only once the file is in place.
    if (const int failed = WriteImage(output, image))
        return failed;
    if (isEeprom) {
        std::printf("wrote %s: EEPROM image of %lu words, MAC %s\n", output.c_str(),
                    static_cast<unsigned long>(eeprom.size), FormatMac(eeprom.mac).c_str());
    } else {
        std::printf("wrote %s: hub LAN region of %lu bytes, bank 0 %s, bank 1 %s, MAC %s\n", output.c_str(),
                    static_cast<unsigned long>(hub.regionBytes), BankStateName(hub.bank0),
                    BankStateName(hub.bank1), FormatMac(hub.mac).c_str());
        // A view over the image just built, used to learn how many words a bank has at the chosen
        // region size. Small banks are allowed, so this is a note on stderr and the exit status
        // stays 0.
        const HubRegionView region{image.data(), image.size()};
        if (region.bankWords() < kHubImageWords)
            std::fprintf(
                stderr,
                "%s: note: banks of %lu words are smaller than the %u-word image an update "
                "writes; an update of this region fails\n",
                gTool.c_str(), static_cast<unsigned long>(region.bankWords()), kHubImageWords);
    }
    return 0;
}
