// The tests' shared way to a simulated machine: a scratch folder inside the build tree, the text of a
// machine file's [[pci]] entries, a machine installed in the simulated host with the library connected
// to its kernel driver, and the library's debug lines captured in memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hwadebug.h"
#include "hwatypes.h"

namespace kestrup_test {

// ---- scratch folders ----

// Where tests write: TEST_TMPDIR as ctest sets it, else the build tree's own scratch folder (a test
// program started by hand never writes to the system's temporary folder).
std::filesystem::path ScratchRoot();
// An empty folder for the running test: <root>/<area>/<suite>.<test>[/<name>], made afresh on every
// call. Parameterised cases and the shards of one program each get their own.
std::filesystem::path ScratchDir(std::string_view area, std::string_view name = {});

std::string ReadFile(const std::filesystem::path& path);             // "" when it does not exist
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path); // empty when it does not exist
void WriteFile(const std::filesystem::path& path, std::string_view text);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
inline bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---- machine files ----

// One PCI function of a simulated machine.
struct SimFunction {
    std::string address; // "0000:03:00.0"
    u16 vendorId;
    u16 deviceId;
    u16 subsystemVendorId = 0x4D6B;
    u16 subsystemId = 0xE6F1;
    u8 revision = 0x03;
    std::string model = "null-endpoint";
    // More keys of the function's [[pci]] entry, TOML lines as written (for example a network
    // driver: "netdrv = { oid = \"none\" }").
    std::string extraKeys = "";
};

// The function's [[pci]] entry as a machine file holds it (a network-class function).
std::string PciEntry(const SimFunction& function);

// ---- the simulated host ----

// Installs a machine with the given functions (or a whole machine file's text) in the simulated host,
// with a fresh scratch folder as its base, and, when asked, connects the library to its kernel driver
// (the service is put into the running state directly). The destructor disconnects and returns the
// host to a fresh state.
class SimMachine {
  public:
    explicit SimMachine(const std::vector<SimFunction>& functions, bool connectDriver = true,
                        const std::string& extraToml = "");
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
    struct TextTag {};
    SimMachine(TextTag, const std::string& toml, bool connectDriver);
    void Install(const std::string& toml, bool connectDriver);

    bool ok_ = false;
    bool owner_ = true;
    std::string error_;
    std::filesystem::path dir_;
    std::uint64_t driver_ = ~0ull;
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
