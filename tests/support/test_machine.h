// The family test board: the tests' one way to a simulated machine. A board is a list of PCI functions
// (model, ids, BARs, NVM bytes and further keys of each); it becomes a machine file and its NVM images in a
// scratch folder of the build tree, and from those
//   - a machine object of its own (BoardMachine), for the device models' tests, or
//   - the simulated host's machine (SimMachine), with the library connected to its kernel driver;
// and a LibrarySession is the set-up and teardown every fixture that drives the library shares.
//
//   BoardFunction port{.address = "0000:00:1f.6", .vendorId = 0x6E2B, .deviceId = 0xC93E,
//                      .model = "gbe-hub", .extraKeys = "mac = \"00:AA:00:C9:3E:01\"",
//                      .bars = {{0, BarKind::Mem32, 0x20000, 0xF7C00000}}, .nvm = imageBytes};
//   LibrarySession session;
//   ASSERT_TRUE(session.Install(Board{.functions = {port}})) << session.error();
//
// Gigabit boards (the ports module 0 is tested on) are made in gbe_board.h.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hwadebug.h"
#include "hwatypes.h"
#include "scratch.h"

namespace hwasim {
class Machine;
}

namespace kestrup_test {

inline bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---- the board ----

enum class BarKind { Mem32, Mem64, Io };

// One BAR of a function; base 0 lets the machine assign one.
struct BoardBar {
    unsigned index = 0;
    BarKind kind = BarKind::Mem32;
    std::uint64_t size = 0;
    std::uint64_t base = 0;
};

// One PCI function of a board. An id left empty is the model's own; the defaults are those of the
// network function of the board the update tool is built for.
struct BoardFunction {
    std::string address = "0000:03:00.0"; // segment:bus:device.function
    std::optional<u16> vendorId{};
    std::optional<u16> deviceId{};
    std::optional<u16> subsystemVendorId = 0x4D6B;
    std::optional<u16> subsystemId = 0xE6F1;
    std::optional<u8> revision = 0x03;
    std::string model = "null-endpoint";
    // More keys of the function's [[pci]] entry, TOML lines as written (model knobs such as
    // "chip = \"g126\"", a network driver: "netdrv = { oid = \"none\" }").
    std::string extraKeys{};
    std::optional<u32> classCode = 0x020000;
    std::vector<BoardBar> bars{};
    // The NVM image: its bytes are written beside the machine file before it loads. A file name
    // without bytes names an image the model makes from its default when it is missing.
    std::optional<std::vector<std::uint8_t>> nvm{};
    std::string nvmFile{}; // "" with bytes: one named after the address
};
using SimFunction = BoardFunction;

struct Board {
    std::string name = "test-board";
    // Sections before the functions, TOML as written ([os], [memory], [firmware], [driver] ...).
    std::string sections{};
    std::vector<BoardFunction> functions{};
};

// A function of `model` at `address` whose ids and class are the model's own, with further keys.
BoardFunction ModelFunction(const std::string& model, const std::string& address,
                            const std::string& keys = "");

// The function's [[pci]] entry as a machine file holds it.
std::string PciEntry(const BoardFunction& function);
// The board's machine file.
std::string BoardText(const Board& board);
// The file name the function's NVM image has on the board ("" for none).
std::string NvmFileName(const BoardFunction& function);
// Writes the NVM images the board gives bytes for into `dir`.
void WriteBoardFiles(const Board& board, const std::filesystem::path& dir);

// 16-bit NVM words as the image file holds them (little-endian).
std::vector<std::uint8_t> NvmBytes(const std::vector<u16>& words);
std::vector<u16> NvmWords(const std::vector<std::uint8_t>& bytes);

// ---- a board as a machine of its own ----

// The board loaded as a machine object of its own (no host, no library), its files in a fresh scratch
// folder of the running test (`area`, `name` as for ScratchDir; without a name each machine of a test
// gets a folder of its own). Device-model tests drive it through the machine's physical accesses. The
// folder goes with the object.
class BoardMachine {
  public:
    // `board` by value: a caller done with its board moves it in, flash images and all.
    explicit BoardMachine(Board board, std::string_view area = "boards", std::string_view name = {});
    ~BoardMachine();
    BoardMachine(const BoardMachine&) = delete;
    BoardMachine& operator=(const BoardMachine&) = delete;

    // False (with the loader's message) when the description did not load.
    bool ok() const { return machine_ != nullptr; }
    const std::string& error() const { return error_; }
    hwasim::Machine& machine() { return *machine_; }
    const std::filesystem::path& dir() const { return dir_; }
    // The NVM image file of a function, and what it holds now.
    std::filesystem::path nvmPath(std::size_t function = 0) const;
    std::vector<std::uint8_t> nvmFile(std::size_t function = 0) const { return ReadBytes(nvmPath(function)); }
    // The current base of a function's BAR.
    std::uint64_t barBase(std::size_t function, unsigned bar) const;
    // Runs the machine's clock on.
    void advanceUs(std::uint64_t us);
    // Takes the machine away, its NVM committed to the files, which stay until the object goes.
    void unload();

  private:
    Board board_;
    std::filesystem::path dir_;
    std::string error_;
    std::unique_ptr<hwasim::Machine> machine_;
};

// What loading a board's description as a machine of its own gives: the loader's message ("" when it
// loads) and each line the models said on standard error, without its "simulated machine: " prefix.
struct DescriptionOutcome {
    std::string error;
    std::vector<std::string> said;
};
DescriptionOutcome LoadDescription(const Board& board, std::string_view area);
// The loader's message for a key of the board's description it refuses with `why`, at the line of the
// key's last setting: "machine.toml:<line>: bad value for 'pci.<key>': <why>".
std::string RefusalAt(const Board& board, const std::string& key, const std::string& why);

// ---- the simulated host ----

// Installs a board (or a whole machine file's text) in the simulated host, with a fresh scratch folder
// as its base, and, when asked, connects the library to its kernel driver (the service is put into the
// running state directly). The destructor disconnects and returns the host to a fresh state.
class SimMachine {
  public:
    explicit SimMachine(const std::vector<BoardFunction>& functions, bool connectDriver = true,
                        const std::string& extraToml = "");
    static SimMachine FromBoard(const Board& board, bool connectDriver = true);
    static SimMachine FromText(const std::string& toml, bool connectDriver = true);
    ~SimMachine();
    SimMachine(SimMachine&& other) noexcept;
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;
    SimMachine& operator=(SimMachine&&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    SimMachine() = default;
    void Install(const Board* board, const std::string& toml, bool connectDriver);

    bool ok_ = false;
    bool owner_ = true;
    std::string error_;
    std::filesystem::path dir_;
    std::uint64_t driver_ = ~0ull;
};

// Switches off the memory and I/O decoding of a function of the simulated host's machine: from then on
// every access to its BARs reads all ones and writes go nowhere, as on a device that no longer answers (its
// configuration space still does).
void SilenceFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
// Clears the six BARs of a function of the simulated host's machine, its decoding left on: the space its
// adapter was mapped at is decoded by nothing any more and reads all ones, while its configuration space,
// its command register included, answers as before.
void ClearBars(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
// The simulated host's virtual time in microseconds.
std::uint64_t VirtualNowUs();
// A library call a test makes, with its name for the failure messages.
struct NamedCall {
    const char* name;
    std::function<HWA_STATUS()> run;
};
// Makes each call in turn: each must answer `status` within `boundUs` of virtual time.
void ExpectEachAnswers(const std::vector<NamedCall>& calls, HWA_STATUS status, std::uint64_t boundUs);
// The NVM, flash and link calls every family with an EEPROM and a mapped flash window serves, on adapter
// `h`: a word read and write at `word`, the checksum sum and update, an image write of `image` (its own
// length, the flag clear), the link state, the window reads at every width and the flash erase.
std::vector<NamedCall> NvmFlashAndLinkCalls(HWA_ADAPTER_HANDLE h, std::vector<u16>& image, u32 word);

// ---- the library session ----

// What a fixture that drives the library on a simulated machine sets up and gives back. From
// construction: an empty adapter-handle table and primitive caches, and the library's debug output
// captured in memory at `mask`. Install puts a board into the simulated host and connects the library to
// its driver (capture and mask set again: a host reset ends the capture). Uninstall releases the adapters
// still open, disconnects and resets the host; End (the destructor) also ends the capture.
class LibrarySession {
  public:
    // How the adapters still open at the end are given back: through their family's release, or with
    // the release slot emptied first (a test's fake family may be gone by then).
    enum class Release { ThroughFamily, WithoutFamily };

    explicit LibrarySession(HWA_DEBUG_MASK mask = 0, Release release = Release::ThroughFamily);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // Installs the board (the machine before is uninstalled first); false with error() when it does
    // not load or the driver does not open.
    bool Install(const Board& board, bool connectDriver = true);
    bool InstallText(const std::string& toml, bool connectDriver = true);
    // Releases the open adapters, disconnects the library and resets the host (when this session
    // installed its machine).
    void Uninstall();
    // Uninstall and the end of the debug capture. The session can be installed again.
    void End();
    // Gives back every adapter of the handle table, as Release says.
    void ReleaseAdapters();

    const std::string& error() const { return error_; }
    bool installed() const { return machine_ != nullptr; }
    const std::filesystem::path& dir() const;

    // The library's debug lines since the last call, each without its "mask:milliseconds: " prefix.
    static std::vector<std::string> Messages();

  private:
    void Capture();

    HWA_DEBUG_MASK mask_;
    Release release_;
    std::string error_;
    std::unique_ptr<SimMachine> machine_;
};

// ---- debug output ----

// The library's debug lines of `mask` from construction on, kept in memory instead of going to the
// debugger; the destructor sets the mask back to 0 and ends the capture.
class DebugCapture {
  public:
    explicit DebugCapture(HWA_DEBUG_MASK mask);
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // The lines since the last call (or since construction), each without its "mask:time: " prefix.
    std::vector<std::string> Lines();
    // The same lines as they were printed.
    std::string Text();
};

// The registered models as the machine loader lists them ("a, b, c"); models are added as families
// land, so tests that expect the list build it here.
std::string KnownModelList();

} // namespace kestrup_test
