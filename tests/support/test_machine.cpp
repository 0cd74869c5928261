// The shared test-machine helper: scratch folders, [[pci]] entries, the simulated host and debug capture.
#include "test_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwasim/model.h"
#include "kestrup_test_paths.h"

namespace fs = std::filesystem;

namespace kestrup_test {

// ---- scratch folders ----

fs::path ScratchRoot() {
    const char* env = std::getenv("TEST_TMPDIR");
    return fs::path(env != nullptr && *env != '\0' ? env : KESTRUP_TEST_TMPDIR);
}

namespace {

// A test's name as one folder name: parameterised names carry '/'.
std::string FolderName(std::string name) {
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    return name;
}

} // namespace

fs::path ScratchDir(std::string_view area, std::string_view name) {
    fs::path dir = ScratchRoot() / std::string(area);
    if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
        dir /= FolderName(std::string(info->test_suite_name()) + "." + info->name());
    } else {
        dir /= "process-" + std::to_string(::getpid());
    }
    if (!name.empty()) {
        dir /= FolderName(std::string(name));
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- machine files ----

namespace {

std::string Hex(unsigned value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

} // namespace

std::string PciEntry(const SimFunction& f) {
    std::ostringstream toml;
    toml << "[[pci]]\naddress = \"" << f.address << "\"\nmodel = \"" << f.model << "\"\nvendor = " << Hex(f.vendorId)
         << "\ndevice = " << Hex(f.deviceId) << "\nsubsystem_vendor = " << Hex(f.subsystemVendorId)
         << "\nsubsystem = " << Hex(f.subsystemId) << "\nrevision = " << Hex(f.revision) << "\nclass = 0x020000\n"
         << f.extraKeys << "\n\n";
    return toml.str();
}

// ---- the simulated host ----

SimMachine::SimMachine(const std::vector<SimFunction>& functions, bool connectDriver, const std::string& extraToml) {
    std::ostringstream toml;
    toml << "[machine]\nname = \"device-layer-test\"\n\n" << extraToml << "\n";
    for (const SimFunction& f : functions) {
        toml << PciEntry(f);
    }
    Install(toml.str(), connectDriver);
}

SimMachine::SimMachine(TextTag, const std::string& toml, bool connectDriver) {
    Install(toml, connectDriver);
}

SimMachine SimMachine::FromText(const std::string& toml, bool connectDriver) {
    return SimMachine(TextTag{}, toml, connectDriver);
}

SimMachine::SimMachine(SimMachine&& other) noexcept
    : ok_(other.ok_), owner_(other.owner_), error_(std::move(other.error_)), dir_(std::move(other.dir_)),
      driver_(other.driver_) {
    other.owner_ = false;
    other.driver_ = ~0ull;
}

void SimMachine::Install(const std::string& toml, bool connectDriver) {
    // One test may install several machines one after the other: each gets its own folder.
    static int counter = 0;
    dir_ = ScratchDir("machines", "machine-" + std::to_string(++counter));
    if (!hwahost::sim::LoadMachineText(toml, dir_.string(), &error_)) {
        return;
    }
    ok_ = true;
    if (connectDriver) {
        hwahost::sim::StartDriverServiceForTests();
        driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        if (driver_ == hwahost::kInvalid) {
            ok_ = false;
            error_ = "cannot open the simulated driver";
            return;
        }
        _HwaSetKzDriverHandle(driver_);
    }
    hwahost::sim::ClearTrace();
}

SimMachine::~SimMachine() {
    if (!owner_) {
        return;
    }
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    if (driver_ != hwahost::kInvalid) {
        hwahost::CloseHandle(driver_);
    }
    hwahost::sim::ResetHost();
}

// ---- debug output ----

DebugCapture::DebugCapture(HWA_DEBUG_MASK mask) {
    hwahost::sim::CaptureDebugOutput(true);
    hwahost::sim::TakeDebugOutput();
    _HwaSetDebugMask(mask);
}

DebugCapture::~DebugCapture() {
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);
}

std::string DebugCapture::Text() {
    return hwahost::sim::TakeDebugOutput();
}

std::vector<std::string> DebugCapture::Lines() {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
        // "%08x:%05d: text" with the time column, "%08x: text" without it.
        const std::size_t prefix = line.size() > 9 && line[8] == ':' ? line.find(": ", 8) : std::string::npos;
        lines.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
    }
    return lines;
}

std::string KnownModelList() {
    hwasim::RegisterBuiltinModels();
    std::string list;
    for (const std::string& name : hwasim::registeredModelNames())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

} // namespace kestrup_test
