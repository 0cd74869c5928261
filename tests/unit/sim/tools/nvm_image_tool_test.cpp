// nvm-image, the program: what it says when it makes an image, what --show prints, and errors
// that name the file the user gave with the system's reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gbe/gbe_image.h"
#include "kestrup_test_paths.h"
#include "scratch.h"

namespace fs = std::filesystem;
using kestrup_test::ReadFile;
using kestrup_test::ScratchFolder;

// Named, so that its helpers do not meet those of the other sources of a unity batch.
namespace nvm_image_tool_test {
namespace {

// Runs the built command-line program through the shell, each test in its own scratch folder, and
// checks exit status, both output streams and the files left there. One helper starts the program
// and hands back this record; expected images come from the in-process builders, so tool and
// library have to agree byte for byte. Much of the expected output is literal text, so a reworded
// message in the tool needs the same change here. A run overwrites the captured streams of the one
// before it in the same folder, so results are taken into the record at once.
struct ToolResult {
    // Stays -1 when the shell did not end normally. A real exit code is 0 to 255, so -1 can never
    // pass for one.
    int status = -1;
    std::string out, err;
};

// Runs the tool in `dir` (file names relative to it).
ToolResult ImageTool(const ScratchFolder& dir, const std::string& args) {
    // Folder and program path are quoted so that spaces in them survive. `args` is left bare: the
    // shell splits it into options and strips the quotes that callers put round a value, as in
    // --key 'chip = 1'. Input comes from /dev/null, so a read from it ends at once instead of
    // hanging the test.
    const std::string command =
        "cd '" + dir.path().string() + "' && '" NVM_IMAGE_BINARY "' " + args + " >.out 2>.err </dev/null";
    const int status = std::system(command.c_str());
    ToolResult r;
    // std::system returns a wait status, not the exit code, so the code has to be unpacked before
    // it can be compared with 0 or 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir / ".out");
    r.err = ReadFile(dir / ".err");
    return r;
}

// Built from the iterator range, so zero bytes inside an image are kept and the length is the
// vector's. This gives the type that file contents are compared in.
std::string Bytes(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

TEST(NvmImageTool, SaysWhatItWroteAndShowsWhatAnImageHolds) {
    ScratchFolder dir("nvm-image-tool");
    // With no option but the file name the tool uses its defaults, which must equal those of the
    // builder's empty description compared below.
    ToolResult r = ImageTool(dir, "board.nvm");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "wrote board.nvm: hub LAN region of 8192 bytes, bank 0 valid, bank 1 erased, MAC "
                     "00:AA:00:C9:3E:01\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "board.nvm"), Bytes(hwasim::gbe::BuildHubImage({})));

    r = ImageTool(dir, "--show board.nvm");
    EXPECT_EQ(r.status, 0);
    // The erased bank's sum can be checked by hand: words 0x00-0x3F are 64 words of 0xFFFF, each
    // -1 in 16-bit arithmetic, so they add up to -64, which is 0xFFC0. Bank 1 starts at 0x1000
    // because a bank is 2048 words of two bytes, 4096 bytes.
    EXPECT_EQ(r.out,
              "board.nvm: hub LAN region of 8192 bytes (8 KiB): two banks of 4096 bytes (2048 words), bank 1 "
              "at byte 0x1000\n"
              "bank 0: signature 10b (valid), checksum 0xBABA (good)\n"
              "bank 1: signature 11b (erased or being written), checksum 0xFFC0 (bad: words 0x00-0x3F sum to "
              "0xFFC0, not 0xBABA)\n"
              "valid bank: 0\n"
              "bank 0 words: MAC 00:AA:00:C9:3E:01 (0x00-0x02), 0x03 = 0x0001, 0x05 = 0x0044, 0x13 = 0xBFFF, "
              "0x3F = 0xBC2E, 0x66 = 0xD104\n");

    // Banks smaller than the image an update writes: made when asked, and said.
    r = ImageTool(dir, "--size 4K --bank0 retired --bank1 valid --word 0x66=0xD304 small.nvm");
    // A region too small for an update is still made and still succeeds: 4K split in two gives
    // banks of 2048 bytes, 1024 words. The remark is a note, not an error.
    EXPECT_EQ(r.status, 0);
    // Shared by both checks because the wording must be the same when the image is made, on the
    // error stream with the program's name in front, and when it is shown, on standard output.
    const std::string note =
        "banks of 1024 words are smaller than the 2048-word image an update writes; an update "
        "of this region fails\n";
    EXPECT_EQ(r.err, "nvm-image: note: " + note);
    r = ImageTool(dir, "--show small.nvm");
    EXPECT_TRUE(r.out.find("bank 0: signature 00b (retired)") != std::string::npos) << r.out;
    // The search text spans the line break, so the word listing must follow directly and must be
    // that of bank 1, the valid one, not of bank 0.
    EXPECT_TRUE(r.out.find("valid bank: 1\nbank 1 words: ") != std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("0x66 = 0xD304") != std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("note: " + note) != std::string::npos) << r.out;

    r = ImageTool(dir, "--eeprom 64 --mac 02:00:00:00:00:07 e.nvm");
    EXPECT_EQ(r.out, "wrote e.nvm: EEPROM image of 64 words, MAC 02:00:00:00:00:07\n");
    // Only the MAC is set. The size stays at the builder's default, which must therefore give the
    // same image as --eeprom 64.
    hwasim::gbe::EepromImageSpec spec;
    spec.mac = {0x02, 0, 0, 0, 0, 0x07};
    const std::vector<std::uint8_t> eeprom = hwasim::gbe::BuildEepromImage(spec);
    EXPECT_EQ(ReadFile(dir / "e.nvm"), Bytes(eeprom));
    // Six characters such as 0xBC2E and the terminator take seven bytes. The word is read from the
    // built image, not written as a literal, because it depends on the other words.
    char checksumWord[8];
    std::snprintf(checksumWord, sizeof checksumWord, "0x%04X", hwasim::gbe::WordAt(eeprom.data(), 0x3F));
    r = ImageTool(dir, "--show e.nvm");
    EXPECT_EQ(r.out, "e.nvm: EEPROM image of 128 bytes (64 words)\n"
                     "checksum 0xBABA (good)\n"
                     "words: MAC 02:00:00:00:00:07 (0x00-0x02), 0x03 = 0x0001, 0x3F = " +
                         std::string(checksumWord) + "\n");
}

// The EEPROM fixtures: the same image as the in-process builder makes from the same description; the
// options that belong to EEPROM images are refused for a hub region, bad values are said.
TEST(NvmImageTool, EepromFixtureOptions) {
    ScratchFolder dir("nvm-image-tool-fixtures");
    ToolResult r =
        ImageTool(dir, "--eeprom 1024 --size-word flagged --sections 4 --alternate 0x1C0 --asf-crc "
                       "--module 0x50=0x200:4 --module 0x57=0x210:3 --word 0x54=0x0200 f.nvm");
    // Stops here on failure, since without an image the comparison below would say nothing more;
    // the tool's own message is printed instead.
    ASSERT_EQ(r.status, 0) << r.err;
    // The same description as the options above, field by field. Sizes and offsets count 16-bit
    // words: --module 0x50=0x200:4 becomes {0x50, 0x200, 4}, four words at 0x200 to 0x203 reached
    // through word 0x50.
    hwasim::gbe::EepromImageSpec spec;
    spec.size = 1024;
    spec.sizeWord = hwasim::gbe::SizeWordLayout::Flagged;
    spec.sections = 4;
    spec.alternateBlock = 0x1C0;
    spec.asfCrc = true;
    spec.modules = {{0x50, 0x200, 4}, {0x57, 0x210, 3}};
    spec.words = {{0x54, 0x0200}};
    EXPECT_EQ(ReadFile(dir / "f.nvm"), Bytes(hwasim::gbe::BuildEepromImage(spec)));

    struct Case {
        std::string args;
        std::string error;
    };
    // The first four rows are refused for an option's use or value. In the last one each option is
    // valid by itself, but what it asks for does not fit in 64 words.
    const Case cases[] = {
        {"--sections 4 h.nvm", "nvm-image: --sections applies to EEPROM images only (--eeprom WORDS)\n"},
        {"--eeprom 64 --sections 3 h.nvm", "nvm-image: --sections takes 1, 2 or 4\n"},
        {"--eeprom 64 --size-word big h.nvm", "nvm-image: --size-word takes early, g109, flagged or g111\n"},
        {"--eeprom 64 --module 0x50=0x200 h.nvm",
         "nvm-image: --module takes POINTER=AT:WORDS (16-bit word offsets, 1 to 255 words)\n"},
        {"--eeprom 64 --asf-crc h.nvm", "nvm-image: a word offset, section, alternative-address block or "
                                        "module lies beyond the EEPROM, or "
                                        "the ASF area does not fit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        r = ImageTool(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.error);
    }
    // One check after the loop is enough, because every row names h.nvm: none of the refused
    // commands may leave an output file.
    EXPECT_FALSE(fs::exists(dir / "h.nvm"));
}

TEST(NvmImageTool, ErrorsNameTheFileAndTheReason) {
    ScratchFolder dir("nvm-image-tool-errors");
    fs::create_directory(dir / "folder");
    // 100 bytes is below the 128 bytes of the smallest EEPROM image (64 words) and below the 4 KiB
    // of the smallest hub region, so the file fits neither kind.
    kestrup_test::WriteFile(dir / "short.bin", std::string(100, '\xFF'));
    // The rows rely on the folder and short file made above, and on `missing` and the `none` files
    // not existing. /dev/zero never ends, so it has to be refused for its kind; reading it to the
    // end would hang.
    struct Case {
        std::string args, err;
    } cases[] = {
        {"missing/x.nvm", "nvm-image: cannot write missing/x.nvm: No such file or directory\n"},
        {"folder", "nvm-image: cannot write folder: Is a directory\n"},
        {"--show folder", "nvm-image: folder: no machine description (a folder holding machine.toml, or "
                          "the description)\n"},
        {"--show none.toml", "nvm-image: none.toml: no machine description (a folder holding "
                             "machine.toml, or the description)\n"},
        {"--model gbe-hub --key 'ctrl = \"x\"' x.nvm",
         "nvm-image: --model:5: bad value for 'pci.ctrl': expected an integer\n"},
        {"--key 'chip = 1' x.nvm", "nvm-image: --key applies with --model only\n"},
        {"--show none.nvm", "nvm-image: cannot read none.nvm: No such file or directory\n"},
        {"--show /dev/zero",
         "nvm-image: cannot read /dev/zero: not a regular file (a device, FIFO or socket)\n"},
        {"--show short.bin", "nvm-image: short.bin: 100 bytes: neither a hub LAN region (4K to 128K in 4 "
                             "KiB steps) nor an EEPROM "
                             "image (64 words or more)\n"},
        {"--show short.bin --size 8K", "nvm-image: --show takes a file and no other option\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolResult r = ImageTool(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        // Errors go to the error stream alone, so standard output stays empty in every row.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "folder.tmp")) << "no temporary file left behind";
}

// Every bundled machine's NVM, function by function, in its model's words: what a user looks at before and
// after a run. The machine folder is left as it was (the tool loads a copy).
TEST(NvmImageTool, ShowsEachBundledMachinesNvm) {
    const fs::path machines = fs::path(KESTRUP_SOURCE_DIR) / "machines";
    // What each machine's NVM must show (a new machine is added here).
    const std::map<std::string, std::vector<std::string>> expected = {
        {"bexel-board",
         {"0000:05:00.0 bexel, nvm: ", "bexel-board.nvm\n", "MAC 00:1B:78:00:10:00, checksum 0xEF8D (good)",
          "0000:05:00.1 bexel, nvm: ", "bexel-board-port1.nvm\n", "0000:05:00.0 bexel, flash: "}},
        {"example-bus", {}},
        {"example-cabled",
         {"0000:02:00.0 gbe-eeprom, nvm: ", "(no file yet: the image the model makes)",
          "MAC 00:AA:00:F0:E0:01", "MAC 00:AA:00:F0:E0:02", "checksum 0xBABA (good)"}},
        {"example-drisk", {"0000:03:00.0 drisk: no NVM (the model keeps none)\n"}},
        {"example-lorvex",
         {"0000:04:00.0 lorvex, nvm: ", "(no file yet: the image the model makes)", "PBA flags 0xFAFA"}},
        {"example-lorvo",
         {"0000:03:00.0 lorvo, nvm: ", "(no file yet: the image the model makes)", "flash of 2097152 bytes",
          "bank 0: control word 0x0040 (valid), checksum word ", " (good), loaded\n",
          "bank 1: control word 0xFFFF (not valid)\n", "LAN MAC 00:AA:00:D1:20:01\n",
          "module 14: live copy at 0x020000, 262144 bytes\n", "words 0x000-0x007: 0x0040 ",
          "words 0x060-0x067: "}},
        {"example-mirdo",
         {"0000:03:00.0 mirdo, nvm: ", "example-mirdo.nvm\n",
          "MAC 00:AA:00:7A:1C:01, all words sum to 0xBABA (good)"}},
        {"example-netdrv", {}},
        {"example-sriov", {"0000:00:19.0 gbe-g124, nvm: ", "MAC 00:AA:00:B1:55:01"}},
        {"example-switch-host", {"0000:05:00.0 zandor-pf, nvm: ", "flash of 65536 bytes"}},
        {"example-xgbe",
         {"0000:03:00.0 xgbe, nvm: ", "0000:03:00.1 xgbe, nvm: ", "port 0 MAC ", "checksum word ", " (good)",
          "0000:03:00.0 xgbe, flash: "}},
        {"quillo-board",
         {"0000:03:00.0 quillo, nvm: ", "(no file yet: the image the model makes)", "flash of 8388608 bytes",
          "basic bank 0: control word 0x0040 (valid), checksum word ", " (good)",
          "basic bank 1: control word 0xFFFF (not valid)"}},
        {"sorva-board",
         {"0000:03:00.0 sorva, nvm: ", "sorva-board.nvm\n", "MAC 00:AA:00:7B:12:01", "(good)"}},
        {"target-board",
         {"0000:00:1f.6 gbe-hub, nvm: ", "target-board.nvm\n", "valid bank: 0", "MAC 00:AA:00:C9:3E:01"}},
    };
    ScratchFolder dir("nvm-image-tool-machines");
    // Names of the folders met in the loop, counted against the table at the end.
    std::set<std::string> seen;
    for (const fs::directory_entry& e : fs::directory_iterator(machines)) {
        if (!e.is_directory())
            continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        seen.insert(name);
        const auto want = expected.find(name);
        // Must stop the test, not just record a failure: `want` is dereferenced below, which is
        // undefined for end().
        ASSERT_NE(want, expected.end()) << "a bundled machine the test does not know: add what its NVM shows";
        // Taken before the run and compared after it, so the test holds whether or not an earlier
        // run of the machine left a state folder.
        const bool hadState = fs::exists(e.path() / "state");
        const ToolResult r = ImageTool(dir, "--show '" + e.path().string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 tries only the start of the text, so a result of 0 means that the
        // output begins with this line.
        EXPECT_EQ(r.out.rfind("machine " + (e.path() / "machine.toml").string() + "\n", 0), 0u) << r.out;
        // Parts are looked for anywhere, in no fixed order. A machine with an empty list is still
        // checked for its status, first line and untouched folder.
        for (const std::string& part : want->second)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
        EXPECT_EQ(fs::exists(e.path() / "state"), hadState) << "the machine folder is left as it was";
    }
    // The loop fails on a folder that the table lacks; this fails on a table entry without a
    // folder. Together they keep both sets equal.
    EXPECT_EQ(seen.size(), expected.size());
}

// The 100-gigabit flash says which bank the firmware loads and whether its checksum holds, also when it
// does not or no bank is valid; the tool's former name still runs it and heads its messages.
TEST(NvmImageTool, ShowsTheHundredGigabitBanksAndAnswersToItsFormerName) {
    ScratchFolder dir("nvm-image-tool-lorvo");
    // Ends inside the [[pci]] table, so the keys each row appends belong to this device.
    const std::string entry = "[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"lorvo\"\n";
    struct Case {
        std::string keys;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"bank1_valid = true\nchecksum_bad = true\n",
         {"bank 0: control word 0xFFFF (not valid)\n", "bank 1: control word 0x0040 (valid), checksum word ",
          " (bad: want ", "), loaded\n", "shadow RAM of 16384 words from bank 1"}},
        {"blank_flash = true\n",
         {"bank 0: control word 0xFFFF (not valid)\nbank 1: control word 0xFFFF (not valid)\n",
          "no bank is valid: the firmware serves an erased shadow RAM\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        kestrup_test::WriteFile(dir / "machine.toml", entry + c.keys);
        const ToolResult r = ImageTool(dir, "--show machine.toml");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = r.out;
        // Each pass removes two spaces after a line break and keeps the break, so "\n  bank"
        // becomes "\nbank" and deeper indents go in several passes. Without this, the expected
        // text that spans two lines would not be found.
        for (std::size_t at; (at = out.find("\n  ")) != std::string::npos;)
            out.erase(at + 1, 2); // the lines' indent
        for (const std::string& part : c.shown)
            EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << r.out;
    }

    // Expected beside the program itself. machine.toml still holds the last row's description, the
    // blank flash.
    const std::string former = (fs::path(NVM_IMAGE_BINARY).parent_path() / "gbe-nvm-image").string();
    const std::string command = "cd '" + dir.path().string() + "' && '" + former +
                                "' --show machine.toml >.out 2>.err && '" + former +
                                "' --eeprom 3 x.nvm 2>.err2";
    // The failure wanted is the second command's, as 3 is not a power of two. It runs only if the
    // first succeeds and has its own error file, so a failure of the first shows as a missing
    // message in .err2.
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / ".out"), ImageTool(dir, "--show machine.toml").out);
    EXPECT_EQ(ReadFile(dir / ".err2"), "gbe-nvm-image: --eeprom takes a power of two from 64 words up\n");
}

// The new image of another family's model, as its model makes it.
TEST(NvmImageTool, MakesAnyModelsNewImage) {
    ScratchFolder dir("nvm-image-tool-models");
    ToolResult r = ImageTool(dir, "--model sorva --key 'mac = \"00:AA:00:7B:12:09\"' s.nvm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote s.nvm: the sorva model's new image, 128 bytes\n");
    const std::string image = ReadFile(dir / "s.nvm");
    ASSERT_EQ(image.size(), 128u);
    // The length is given because the address starts with a zero byte, where a string made from
    // the bare literal would end.
    EXPECT_EQ(image.substr(0, 6), std::string("\x00\xAA\x00\x7B\x12\x09", 6));
    r = ImageTool(dir, "--model xgbe --key 'chip = \"t104\"' x.nvm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(ReadFile(dir / "x.nvm").empty());
}

} // namespace
} // namespace nvm_image_tool_test
