// The files a machine description names and the description itself: inputs that once crashed, hung or
// wrote outside the machine's folder (kept as regression cases), images two functions would share,
// copy-on-write copies keyed by the image's whole path, links followed and never replaced, the
// description named by its folder, and unknown keys answered with the nearest known one.
#include <gtest/gtest.h>

#include "test_machine.h"
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gbe/gbe_hub_model.h"
#include "gbe/gbe_image.h"
#include "hwasim/machine.h"
#include "scratch.h"

namespace fs = std::filesystem;
using hwasim::Bdf;
using hwasim::Machine;
using kestrup_test::ReadFile;
using kestrup_test::ScratchFolder;
using kestrup_test::WriteFile;

namespace {

// Writes a description into a scratch folder, loads it the way a program would, and checks both
// the answer and what is left on disk. MakeFolder() lays out the files, links and special files
// that the descriptions then name; HubImage() makes images that can be told apart by one byte.
// Refusals are compared as text after AfterFile() has cut off the scratch path. Accepted images
// are followed through the hub model's store and back into their files, which are written at the
// latest when the machine is destroyed, so several tests end its scope before they look.
std::unique_ptr<Machine> LoadFolder(const fs::path& dir, const std::string& text, std::string* error) {
    hwasim::RegisterBuiltinModels();
    WriteFile(dir / "machine.toml", text);
    return Machine::LoadFile((dir / "machine.toml").string(), hwasim::HostSchema{}, error);
}

// The part of a load error after "<file>:" ("4: bad value for ...").
std::string AfterFile(const std::string& error) {
    const std::string marker = "machine.toml:";
    // Cuts at the first marker, which drops the scratch folder's changing path. A text without the
    // marker comes back whole, so an unexpected error is still shown in full.
    const auto at = error.find(marker);
    return at == std::string::npos ? error : error.substr(at + marker.size());
}

// The images differ by the last byte of the MAC address, so a test can tell which one a function
// got. The result is a string to compare directly with what ReadFile() returns.
std::string HubImage(std::uint8_t lastMacByte) {
    hwasim::gbe::HubImageSpec spec;
    spec.mac[5] = lastMacByte;
    const std::vector<std::uint8_t> bytes = hwasim::gbe::BuildHubImage(spec);
    return std::string(bytes.begin(), bytes.end());
}

// A machine folder `m` inside `root` with every kind of thing a path can name.
fs::path MakeFolder(const ScratchFolder& root) {
    // The machine's folder is one level below the scratch root, so a path that climbs out with
    // ".." still ends inside the scratch area, where the tests can look for it.
    const fs::path m = root / "m";
    fs::create_directories(m / "dir");
    fs::create_directories(m / "sub");
    fs::create_directories(m / "a");
    fs::create_directories(m / "b");
    ::mkfifo((m / "fifo").c_str(), 0644);
    // Leads out of the folder and to an endless device at once. For a file named in the
    // description the first reason is the one reported.
    fs::create_symlink("/dev/zero", m / "zero");
    // The target is relative and stays inside the folder, so this link can be refused only for
    // what it leads to, not for where.
    fs::create_symlink("fifo", m / "fifo-link");
    // A proper hub image, so its position outside the folder is the one thing wrong with it. The
    // distinct last byte lets a test see whether it was overwritten.
    WriteFile(root / "outside.nvm", HubImage(0x99));
    fs::create_symlink("../outside.nvm", m / "outlink.nvm");
    fs::create_symlink("nothing-here", m / "dangling");
    // 70000 bytes exceed 65535, the most that the 16-bit length field of the SMBIOS entry point
    // can express.
    WriteFile(m / "big.bin", std::string(70000, '\x7F'));
    // 200 * 1024 is 204800 bytes, above the 131072 the hub model takes.
    WriteFile(m / "huge.nvm", std::string(200 * 1024, '\xFF'));
    WriteFile(m / "real.nvm", HubImage(0x01));
    fs::create_symlink("real.nvm", m / "link.nvm");
    // Same file name in two folders, different content: copies filed under the bare name would
    // collide.
    WriteFile(m / "a" / "x.nvm", HubImage(0x0A));
    WriteFile(m / "b" / "x.nvm", HubImage(0x0B));
    return m;
}

const std::string kHub = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"gbe-hub\"\n";
const std::string kHub2 = "[[pci]]\naddress = \"04:00.0\"\nmodel = \"gbe-hub\"\n";

// Each case in a fresh folder; the error as it follows "machine.toml:".
TEST(MachineFiles, NamedFilesThatCannotBeImagesOrLeaveTheFolderAreLoadErrors) {
    // The order of the text matters where two functions share an image: the error is placed at the
    // later function and names the earlier one with its line. A function without an nvm key is
    // reported by the line of its [[pci]] header, as its default path under state/nvm counts too.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        // Found by fuzzing: an out-of-range conversion ended the process.
        {"[firmware]\nsmbios_version = \"2.99999999999999999999\"\n",
         "2: bad value for 'firmware.smbios_version': expected \"major.minor\", e.g. \"2.7\""},
        {"[firmware]\nsmbios_version = \"99999999999999999999.7\"\n",
         "2: bad value for 'firmware.smbios_version': expected \"major.minor\", e.g. \"2.7\""},
        {"[firmware]\nsmbios_version = \"2.16\"\n",
         "2: bad value for 'firmware.smbios_version': expected a 2.x version (the 31-byte entry point)"},
        {"[firmware]\nsmbios_version = \"2.+7\"\n",
         "2: bad value for 'firmware.smbios_version': expected \"major.minor\", e.g. \"2.7\""},
        // A folder ended the process; a device or a FIFO was read forever; a large file read whole.
        {"[firmware]\nsmbios_file = \"dir\"\n",
         "2: bad value for 'firmware.smbios_file': 'dir' is a directory"},
        {"[firmware]\nsmbios_file = \"fifo\"\n",
         "2: bad value for 'firmware.smbios_file': 'fifo' is not a regular file (a device, FIFO or socket)"},
        {"[firmware]\nsmbios_file = \"fifo-link\"\n", "2: bad value for 'firmware.smbios_file': 'fifo-link' "
                                                      "is not a regular file (a device, FIFO or socket)"},
        {"[firmware]\nsmbios_file = \"zero\"\n", "2: bad value for 'firmware.smbios_file': 'zero' leads out "
                                                 "of the machine's folder (through a symbolic "
                                                 "link)"},
        {"[firmware]\nsmbios_file = \"big.bin\"\n",
         "2: bad value for 'firmware.smbios_file': a structure table holds at most 65535 bytes"},
        {"[firmware]\nsmbios_file = \"/etc/hostname\"\n",
         "2: bad value for 'firmware.smbios_file': '/etc/hostname' is an absolute path; name a file inside "
         "the "
         "machine's folder"},
        {"[firmware]\nsmbios_file = \"../outside.nvm\"\n",
         "2: bad value for 'firmware.smbios_file': '../outside.nvm' leads out of the machine's folder "
         "('..')"},
        {"[firmware]\nsmbios_file = \"missing.bin\"\n",
         "2: bad value for 'firmware.smbios_file': no file 'missing.bin' in the machine's folder"},
        // The same for images; a folder ended the process with an uncaught exception.
        {kHub + "nvm = \"dir\"\n", "4: bad value for 'pci.nvm': 'dir' is a directory"},
        {kHub + "nvm = \"fifo\"\n",
         "4: bad value for 'pci.nvm': 'fifo' is not a regular file (a device, FIFO or socket)"},
        {kHub + "nvm = \"zero\"\n",
         "4: bad value for 'pci.nvm': 'zero' leads out of the machine's folder (through a symbolic link)"},
        {kHub + "nvm = \"outlink.nvm\"\n", "4: bad value for 'pci.nvm': 'outlink.nvm' leads out of the "
                                           "machine's folder (through a symbolic link)"},
        {kHub + "nvm = \"dangling\"\n",
         "4: bad value for 'pci.nvm': 'dangling' is a symbolic link to nothing"},
        {kHub + "nvm = \"/tmp/x.nvm\"\n", "4: bad value for 'pci.nvm': '/tmp/x.nvm' is an absolute path; "
                                          "name a file inside the machine's folder"},
        {kHub + "nvm = \"../x.nvm\"\n",
         "4: bad value for 'pci.nvm': '../x.nvm' leads out of the machine's folder ('..')"},
        {kHub + "nvm = \"sub/../../x.nvm\"\n",
         "4: bad value for 'pci.nvm': 'sub/../../x.nvm' leads out of the machine's folder ('..')"},
        // Copy-on-write wrote back into state/nvm/ itself.
        {"[machine]\nnvm_mode = \"cow\"\n" + kHub + "nvm = \"sub/\"\n",
         "6: bad value for 'pci.nvm': 'sub/' names a folder, not a file"},
        {kHub + "nvm = \"nofolder/x.nvm\"\n",
         "4: bad value for 'pci.nvm': the folder of 'nofolder/x.nvm' does not exist"},
        {kHub + "nvm = \"\"\n", "4: bad value for 'pci.nvm': empty file name"},
        // Two functions writing one file overwrite each other.
        {kHub + "nvm = \"real.nvm\"\n" + kHub2 + "nvm = \"link.nvm\"\n",
         "8: bad value for 'pci.nvm': 'link.nvm' is already the NVM image of 0000:03:00.0 (line 4)"},
        {kHub + "nvm = \"real.nvm\"\n" + kHub2 + "nvm = \"./real.nvm\"\n",
         "8: bad value for 'pci.nvm': './real.nvm' is already the NVM image of 0000:03:00.0 (line 4)"},
        {kHub + kHub2 + "nvm = \"state/nvm/0000-03-00.0-nvm.bin\"\n",
         "7: bad value for 'pci.nvm': 'state/nvm/0000-03-00.0-nvm.bin' is already the NVM image of "
         "0000:03:00.0 "
         "(line 1)"},
        {"[machine]\nnvm_mode = \"cow\"\n" + kHub + "nvm = \"real.nvm\"\n" + kHub2 +
             "nvm = \"state/nvm/real.nvm\"\n",
         "10: bad value for 'pci.nvm': 'state/nvm/real.nvm' is already the NVM image of 0000:03:00.0 (line "
         "6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case, so nothing a failed load left behind can affect the next
        // one. It is declared before the machine and therefore outlives it.
        ScratchFolder root("machine-files");
        const fs::path m = MakeFolder(root);
        // Needed by the last case, which names state/nvm/real.nvm directly. The file must exist
        // there, so that the refusal is about sharing: with copy-on-write the first function's
        // copy of real.nvm goes to this same path.
        fs::create_directories(m / "state" / "nvm");
        WriteFile(m / "state" / "nvm" / "real.nvm", HubImage(0x02));
        std::string error;
        auto machine = LoadFolder(m, c.text, &error);
        EXPECT_FALSE(machine);
        EXPECT_EQ(AfterFile(error), c.error);
        // Both "../x.nvm" and "sub/../../x.nvm" come down to this path when followed from the
        // machine's folder.
        EXPECT_FALSE(fs::exists(root / "x.nvm")) << "nothing made outside the folder";
        // Catches a write through outlink.nvm, which would land in this file without creating a
        // new one.
        EXPECT_EQ(ReadFile(root / "outside.nvm"), HubImage(0x99));
    }
}

TEST(MachineFiles, AnImageLargerThanTheDeviceTakesIsRefused) {
    ScratchFolder root("machine-files-huge");
    const fs::path m = MakeFolder(root);
    std::string error;
    EXPECT_FALSE(LoadFolder(m, kHub + "nvm = \"huge.nvm\"\n", &error));
    // The message has the resolved path, so the expected text is built from the canonical folder;
    // the scratch directory may itself be reached through a link.
    EXPECT_EQ(AfterFile(error), "4: bad value for 'pci.nvm': " + (fs::canonical(m) / "huge.nvm").string() +
                                    ": holds 204800 bytes, more than the 131072 it may have");
}

// Copy-on-write copies keep the image's whole path, so two images of one name stay apart; a link to an
// image inside the folder is followed when written back, and stays a link.
TEST(MachineFiles, CopiesAreKeyedByTheWholePathAndLinksAreFollowed) {
    ScratchFolder root("machine-files-cow");
    const fs::path m = MakeFolder(root);
    const Bdf first{0, 3, 0, 0}, second{0, 4, 0, 0};
    // Reads the MAC's last byte back from the high half of a word in the loaded image: a word of
    // 0x0Annn form would give 0x0A. Another model at that address gives 0, which matches neither
    // image, so the expectation fails without a null pointer being followed.
    auto macOf = [](Machine& machine, Bdf bdf) {
        auto* hub = dynamic_cast<hwasim::gbe::GbeHubModel*>(machine.model(bdf));
        return hub ? hub->region().word(0, 2) >> 8 : 0u;
    };
    // Both functions name a file called x.nvm, in different folders.
    const std::string cow =
        "[machine]\nnvm_mode = \"cow\"\n" + kHub + "nvm = \"a/x.nvm\"\n" + kHub2 + "nvm = \"b/x.nvm\"\n";
    // The first run starts from the original images, the second finds the copies the first one
    // wrote. Mixed-up copies would show as a wrong MAC byte in the second run at the latest.
    for (int run = 0; run < 2; ++run) {
        std::string error;
        auto machine = LoadFolder(m, cow, &error);
        ASSERT_TRUE(machine) << error;
        EXPECT_EQ(macOf(*machine, first), 0x0Au) << "run " << run;
        EXPECT_EQ(macOf(*machine, second), 0x0Bu) << "run " << run;
        // Marking the stores dirty without changing a byte makes them due for saving. The machine
        // is destroyed at the end of each pass, and the copies appear then with the same content
        // as the originals.
        for (Bdf bdf : {first, second})
            dynamic_cast<hwasim::gbe::GbeHubModel*>(machine->model(bdf))->store().markDirty();
    }
    // The folder part of the name is kept below state/nvm, so a/x.nvm and b/x.nvm have separate
    // copies.
    EXPECT_EQ(ReadFile(m / "state" / "nvm" / "a" / "x.nvm"), HubImage(0x0A));
    EXPECT_EQ(ReadFile(m / "state" / "nvm" / "b" / "x.nvm"), HubImage(0x0B));

    std::string error;
    // Without nvm_mode = "cow" a write goes to the named image itself, here by way of the link.
    auto machine = LoadFolder(m, kHub + "nvm = \"link.nvm\"\n", &error);
    ASSERT_TRUE(machine) << error;
    auto* hub = dynamic_cast<hwasim::gbe::GbeHubModel*>(machine->model(first));
    hub->store().data()[0x20] = 0x42;
    std::string why;
    // Saves at once, so the files can be checked while the machine still exists; why carries the
    // reason if that fails.
    ASSERT_TRUE(hub->store().commit(&why)) << why;
    // Saving by renaming a new file over the name would turn the link into a regular file and
    // leave real.nvm with its old content. This check and the next one exclude that.
    EXPECT_TRUE(fs::is_symlink(m / "link.nvm")) << "the link stays";
    EXPECT_EQ(ReadFile(m / "real.nvm")[0x20], '\x42') << "the file it names took the write";
}

// A function whose description names no image starts from the model's image in memory: the log says so and
// where a write would save it, and a run that writes nothing leaves no file.
TEST(MachineFiles, TheModelsImageStaysInMemoryUntilAWrite) {
    // The folder is made by hand and not with MakeFolder(), so no image exists anywhere in it.
    ScratchFolder root("machine-files-default");
    const fs::path m = root / "m";
    fs::create_directories(m);
    // The default name is built from the function's address with the colons turned into dashes:
    // 0000:03:00.0 becomes 0000-03-00.0-nvm.bin.
    const fs::path saved = m / "state" / "nvm" / "0000-03-00.0-nvm.bin";
    {
        std::string error;
        auto machine = LoadFolder(m, kHub, &error);
        ASSERT_TRUE(machine) << error;
        // Even an explicit flush must not create the image, since nothing has been written to it.
        // The end of this scope then destroys the machine, the other moment at which a file could
        // appear.
        machine->flush();
    }
    EXPECT_TRUE(
        ReadFile(m / "state" / "machine.log")
            .find("0000:03:00.0: nvm: no image yet: the model's default image, kept in memory until a "
                  "write saves it to " +
                  (fs::canonical(m) / "state" / "nvm" / "0000-03-00.0-nvm.bin").string()) !=
        std::string::npos)
        << ReadFile(m / "state" / "machine.log");
    // Checked after the machine is gone; a check inside the block would miss a file saved during
    // destruction.
    EXPECT_FALSE(fs::exists(saved)) << "nothing was written";
}

// HWA_SIM_MACHINE may name the folder; what cannot be opened says why.
TEST(MachineFiles, TheDescriptionIsNamedByItsFileOrItsFolder) {
    ScratchFolder root("machine-files-description");
    const fs::path m = MakeFolder(root);
    WriteFile(m / "machine.toml", "[machine]\nname = \"by-folder\"\n");
    hwasim::RegisterBuiltinModels();
    std::string error;
    // The argument is the folder itself, and machine.toml is looked for inside it.
    auto machine = Machine::LoadFile(m.string(), hwasim::HostSchema{}, &error);
    ASSERT_TRUE(machine) << error;
    EXPECT_EQ(machine->name(), "by-folder");
    // The state folder sits beside the description, as it does when the file is named: a folder
    // argument must not move it one level up.
    EXPECT_EQ(machine->stateDir(), m / "state");

    // For a folder without a description the error names the file that was looked for,
    // dir/machine.toml. The FIFO and the device are refused by their type, as reading them would
    // wait or never end. The rule against leaving the folder is not what stops "zero" here, unlike
    // for files named inside a description.
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {m / "missing.toml",
         (m / "missing.toml").string() + ": cannot open the machine description: No such file or directory"},
        {m / "dir", (m / "dir" / "machine.toml").string() +
                        ": cannot open the machine description: No such file or directory"},
        {m / "fifo",
         (m / "fifo").string() +
             ": cannot open the machine description: not a regular file (a device, FIFO or socket)"},
        {m / "zero",
         (m / "zero").string() +
             ": cannot open the machine description: not a regular file (a device, FIFO or socket)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Machine::LoadFile(c.path.string(), hwasim::HostSchema{}, &error));
        // Compared whole, without AfterFile(): these errors carry no line number, and the path is
        // part of what is tested.
        EXPECT_EQ(error, c.error);
    }
}

// An unknown key is named at its own line, before any missing key, with the known key nearest to it.
TEST(MachineFiles, UnknownKeysComeFirstWithTheNearestKnownKey) {
    // In the first case the misspelled key also means that address is missing, and the misspelling
    // is what gets reported; the case without any unknown key shows the missing-key error.
    // "colour" resembles no known key, so no suggestion follows. A suggestion gives the bare key,
    // while the complaint has the section in front.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[[pci]]\nadress = \"03:00.0\"\nmodel = \"recorder\"\n",
         "2: unknown key 'pci.adress' (did you mean 'address'?)"},
        {"[[pci]]\naddress = \"03:00.0\"\nmodle = \"recorder\"\n",
         "3: unknown key 'pci.modle' (did you mean 'model'?)"},
        {kHub + "subsytem = 1\n", "4: unknown key 'pci.subsytem' (did you mean 'subsystem'?)"},
        {kHub + "flash_eror_next = 1\n",
         "4: unknown key 'pci.flash_eror_next' (did you mean 'flash_error_next'?)"},
        {kHub + "colour = 1\n", "4: unknown key 'pci.colour'"},
        {"[[pci]]\nmodel = \"recorder\"\nstore_writes = true\n", "1: missing key 'pci.address'"},
        {"[[pci]]\naddress = \"03:00.0\"\nmodel = \"gbe-hb\"\n",
         "3: bad value for 'pci.model': unknown model 'gbe-hb' (did you mean 'gbe-hub'? known models: " +
             kestrup_test::KnownModelList() + ")"},
        {"[machin]\nname = \"x\"\n", "1: unknown key 'machin' (did you mean 'machine'?)"},
        {"[clock]\nqpc_hertz = 1\n", "2: unknown key 'clock.qpc_hertz' (did you mean 'qpc_hz'?)"},
        {"[memory]\nmap_limt = 0\n", "2: unknown key 'memory.map_limt' (did you mean 'map_limit'?)"},
        {"[firmware]\nsmbios_fle = \"x\"\n",
         "2: unknown key 'firmware.smbios_fle' (did you mean 'smbios_file'?)"},
        {"[[pci]]\naddress = \"03:00.0\"\nmodel = \"recorder\"\ncaps = [{ id = \"msi\", vector = 2 }]\n",
         "4: unknown key 'pci.caps.vector' (did you mean 'vectors'?)"},
    };
    hwasim::RegisterBuiltinModels();
    for (const Case& c : cases) {
        std::string error;
        // No case here gets as far as opening a file, so the text is loaded without a folder. The
        // errors still begin with "machine.toml:", which is what AfterFile() cuts at.
        EXPECT_FALSE(Machine::LoadText(c.text, "", hwasim::HostSchema{}, &error)) << c.text;
        EXPECT_EQ(AfterFile(error), c.error) << c.text;
    }
}

} // namespace
