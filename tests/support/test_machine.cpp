// The family test board: machine files, board machines, the simulated host, the library session and debug
// capture (test_machine.h).
#include "test_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <utility>

#include "device_api.h"
#include "device_i.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwasim/model.h"

namespace fs = std::filesystem;

namespace kestrup_test {

// ---- the board ----

namespace {

// A digits of 0 adds no padding, so Hex(0x3) is "0x3", while Hex(0x20000, 6) is "0x020000". The
// buffer has room for the longest case: "0x", sixteen digits and the terminator.
std::string Hex(unsigned long long value, int digits = 0) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

const char* KindName(BarKind kind) {
    switch (kind) {
    case BarKind::Mem64:
        return "mem64";
    case BarKind::Io:
        return "io";
    default:
        return "mem32";
    }
}

} // namespace

std::string NvmFileName(const BoardFunction& f) {
    // A name given by the caller wins over the derived one. With neither name nor bytes the result
    // is empty, and PciEntry then writes no nvm key at all.
    if (!f.nvmFile.empty() || !f.nvm) {
        return f.nvmFile;
    }
    std::string name = f.address;
    for (char& c : name) {
        // A colon is not allowed in a Windows file name, so "0000:03:00.0" becomes
        // "0000-03-00-0.nvm".
        c = c == ':' || c == '.' ? '-' : c;
    }
    return name + ".nvm";
}

// BoardFunction starts with subsystem ids, revision and class already filled in, so those are
// emptied here. The vendor and device ids are empty from the start, and PciEntry leaves out the
// key of each empty id.
BoardFunction ModelFunction(const std::string& model, const std::string& address, const std::string& keys) {
    BoardFunction f;
    f.address = address;
    f.model = model;
    f.extraKeys = keys;
    f.subsystemVendorId.reset();
    f.subsystemId.reset();
    f.revision.reset();
    f.classCode.reset();
    return f;
}

std::string PciEntry(const BoardFunction& f) {
    std::ostringstream toml;
    toml << "[[pci]]\naddress = \"" << f.address << "\"\nmodel = \"" << f.model << "\"\n";
    if (f.vendorId) {
        toml << "vendor = " << Hex(*f.vendorId) << "\n";
    }
    if (f.deviceId) {
        toml << "device = " << Hex(*f.deviceId) << "\n";
    }
    if (f.subsystemVendorId) {
        toml << "subsystem_vendor = " << Hex(*f.subsystemVendorId) << "\n";
    }
    if (f.subsystemId) {
        toml << "subsystem = " << Hex(*f.subsystemId) << "\n";
    }
    if (f.revision) {
        toml << "revision = " << Hex(*f.revision) << "\n";
    }
    if (f.classCode) {
        toml << "class = " << Hex(*f.classCode, 6) << "\n";
    }
    if (const std::string nvm = NvmFileName(f); !nvm.empty()) {
        toml << "nvm = \"" << nvm << "\"\n";
    }
    for (const BoardBar& bar : f.bars) {
        // The inline table keeps each BAR on one line inside the current [[pci]] entry. A table
        // header of its own would take over the keys that follow, extraKeys among them.
        toml << "bar" << bar.index << " = { kind = \"" << KindName(bar.kind) << "\", size = " << bar.size;
        if (bar.base != 0) {
            toml << ", base = " << Hex(bar.base);
        }
        toml << " }\n";
    }
    toml << f.extraKeys << "\n\n";
    return toml.str();
}

std::string BoardText(const Board& board) {
    std::ostringstream toml;
    // The sections must come before the first [[pci]] header, because a bare key belongs to the
    // last header above it. For the same reason, bare keys at the start of sections land in
    // [machine].
    toml << "[machine]\nname = \"" << board.name << "\"\n\n" << board.sections << "\n";
    for (const BoardFunction& f : board.functions) {
        toml << PciEntry(f);
    }
    return toml.str();
}

void WriteBoardFiles(const Board& board, const fs::path& dir) {
    for (const BoardFunction& f : board.functions) {
        // A function with only a file name is skipped, so its image file is absent when the
        // machine loads.
        if (f.nvm) {
            WriteBytes(dir / NvmFileName(f), *f.nvm);
        }
    }
}

std::vector<std::uint8_t> NvmBytes(const std::vector<u16>& words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * words.size());
    for (const u16 w : words) {
        // The low byte goes first whatever the byte order of the host: 0x1234 is stored as 0x34,
        // 0x12.
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

std::vector<u16> NvmWords(const std::vector<std::uint8_t>& bytes) {
    // The division drops an odd last byte: five bytes give two words. This also keeps the index 2
    // * i + 1 below within the input.
    std::vector<u16> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); i++) {
        words[i] = static_cast<u16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return words;
}

// ---- a board as a machine of its own ----

namespace {

// A folder name of its own for each board machine of a test (a test may load several at once).
std::string MachineFolder(std::string_view name) {
    // The counter runs on for the whole process, so the first unnamed machine of a later test need
    // not be board-1.
    static int counter = 0;
    return name.empty() ? "board-" + std::to_string(++counter) : std::string(name);
}

} // namespace

BoardMachine::BoardMachine(Board board, std::string_view area, std::string_view name)
    : board_(std::move(board)), dir_(ScratchDir(area, MachineFolder(name))) {
    // The images must be in the folder and the models registered before the text loads, since the
    // text refers to both by name. When loading fails the object still owns its folder, and the
    // message is in error_.
    WriteBoardFiles(board_, dir_);
    hwasim::RegisterBuiltinModels();
    machine_ = hwasim::Machine::LoadText(BoardText(board_), dir_.string(), hwasim::HostSchema{}, &error_);
}

DescriptionOutcome LoadDescription(const Board& board, std::string_view area) {
    testing::internal::CaptureStderr();
    DescriptionOutcome outcome;
    {
        // The machine lives only in this block, so that lines printed while it is destroyed are
        // captured too. The error is copied out before it goes.
        BoardMachine machine(board, area);
        outcome.error = machine.error();
    }
    std::istringstream err(testing::internal::GetCapturedStderr());
    const std::string prefix = "simulated machine: ";
    for (std::string line; std::getline(err, line);) {
        // The prefix is cut only at the very start of a line. A line without it is kept whole.
        outcome.said.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return outcome;
}

std::string RefusalAt(const Board& board, const std::string& key, const std::string& why) {
    std::istringstream lines(BoardText(board));
    int at = 0;
    int line = 0;
    for (std::string l; std::getline(lines, l);) {
        at++;
        // Matching the key together with " =" at the line start keeps "subsystem" from matching
        // "subsystem_vendor".
        if (l.rfind(key + " =", 0) == 0) {
            line = at;
        }
    }
    return "machine.toml:" + std::to_string(line) + ": bad value for 'pci." + key + "': " + why;
}

BoardMachine::~BoardMachine() {
    machine_.reset(); // flushes the NVM stores into the folder first
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // process from a destructor. A file that cannot be deleted is left behind.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// An index past the last function gives an empty path. For a function without an NVM file the name
// is empty, and the result is the scratch folder itself.
fs::path BoardMachine::nvmPath(std::size_t function) const {
    return function < board_.functions.size() ? dir_ / NvmFileName(board_.functions[function]) : fs::path();
}

// An unknown function or an address that does not parse gives 0. Otherwise the machine must be
// loaded: this must not be called after unload or a failed load.
std::uint64_t BoardMachine::barBase(std::size_t function, unsigned bar) const {
    if (function >= board_.functions.size()) {
        return 0;
    }
    const std::optional<hwasim::Bdf> bdf = hwasim::Bdf::parse(board_.functions[function].address);
    return bdf ? machine_->bar(*bdf, static_cast<int>(bar)).base : 0;
}

// After this ok() is false, and machine(), barBase and advanceUs must not be used. nvmPath and
// nvmFile still work, as they need only the board and the folder.
void BoardMachine::unload() {
    machine_.reset();
}

void BoardMachine::advanceUs(std::uint64_t us) {
    // The clock counts nanoseconds: 5 us advances it by 5000.
    machine_->clock().advance(us * 1000);
}

// ---- the simulated host ----

SimMachine::SimMachine(const std::vector<BoardFunction>& functions, bool connectDriver,
                       const std::string& extraToml) {
    const Board board{"device-layer-test", extraToml, functions};
    Install(&board, BoardText(board), connectDriver);
}

SimMachine SimMachine::FromBoard(const Board& board, bool connectDriver) {
    SimMachine machine;
    machine.Install(&board, BoardText(board), connectDriver);
    return machine;
}

SimMachine SimMachine::FromText(const std::string& toml, bool connectDriver) {
    SimMachine machine;
    // Without a board there are no image bytes to write, so only the text reaches the new folder.
    machine.Install(nullptr, toml, connectDriver);
    return machine;
}

// Hands over the duty to reset the host. The source gives up ownership, so its destructor returns
// early and does not disconnect the machine that the new object now stands for.
SimMachine::SimMachine(SimMachine&& other) noexcept
    : ok_(other.ok_), owner_(other.owner_), error_(std::move(other.error_)), dir_(std::move(other.dir_)),
      driver_(other.driver_) {
    other.owner_ = false;
    other.driver_ = ~0ull;
}

void SimMachine::Install(const Board* board, const std::string& toml, bool connectDriver) {
    // One test may install several machines one after the other: each gets its own folder.
    static int counter = 0;
    dir_ = ScratchDir("machines", "machine-" + std::to_string(++counter));
    if (board != nullptr) {
        WriteBoardFiles(*board, dir_);
    }
    // On failure ok_ stays false and no driver is opened. The object still owns the host, so its
    // destructor resets it all the same.
    if (!hwahost::sim::LoadMachineText(toml, dir_.string(), &error_)) {
        return;
    }
    ok_ = true;
    if (connectDriver) {
        // The service must be running before the device is opened.
        hwahost::sim::StartDriverServiceForTests();
        driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        if (driver_ == hwahost::kInvalid) {
            // The machine did load, but a caller who asked for the driver cannot use it without
            // one, so the earlier success is taken back. The library is not given the invalid
            // handle.
            ok_ = false;
            error_ = "cannot open the simulated driver";
            return;
        }
        _HwaSetKzDriverHandle(driver_);
    }
    // Drops what loading and connecting left in the trace, so that a test's queries see only its
    // own requests.
    hwahost::sim::ClearTrace();
}

SimMachine::~SimMachine() {
    if (!owner_) {
        return;
    }
    // The library lets go of the handle before it is closed, so it never holds a closed one. The
    // host is reset last, once nothing is connected to it.
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    if (driver_ != hwahost::kInvalid) {
        hwahost::CloseHandle(driver_);
    }
    hwahost::sim::ResetHost();
}

void SilenceFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    // Writing 0 to the 16-bit command register clears all of its bits, so bus mastering goes off
    // together with the decoding.
    hwahost::sim::CurrentMachine().configWrite(hwasim::Bdf{0, bus, device, function}, HWA_PCI_COMMAND, 2, 0);
}

void ClearBars(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    for (std::uint16_t bar = 0; bar < 6; bar++) {
        // The BAR registers are four bytes apart, so BAR 5 is at +20. A 64-bit BAR takes two of
        // them, and the loop clears both halves.
        hwahost::sim::CurrentMachine().configWrite(hwasim::Bdf{0, bus, device, function},
                                                   static_cast<std::uint16_t>(HWA_PCI_BASE_ADDRESS_0 + 4 * bar), 4, 0);
    }
}

std::uint64_t VirtualNowUs() {
    return hwahost::sim::CurrentMachine().clock().nowNs() / 1000;
}

void ExpectEachAnswers(const std::vector<NamedCall>& calls, HWA_STATUS status, std::uint64_t boundUs) {
    for (const NamedCall& call : calls) {
        const std::uint64_t start = VirtualNowUs();
        EXPECT_EQ(call.run(), status) << call.name;
        // The time used must be less than the bound; exactly boundUs fails. A failed expectation
        // does not stop the loop, so the remaining calls still run.
        EXPECT_LT(VirtualNowUs() - start, boundUs) << call.name;
    }
}

std::vector<NamedCall> NvmFlashAndLinkCalls(HWA_ADAPTER_HANDLE h, std::vector<u16>& image, u32 word) {
    // The calls keep this raw pointer, not a copy of the words. The image must outlive the
    // returned list, must not be resized meanwhile and must hold at least one word: ReadEeprom16
    // stores its result in the first one, which WriteEepromImage later writes out with the rest.
    u16* words = image.data();
    const u32 count = static_cast<u32>(image.size());
    return {
        {"ReadEeprom16", [=] { return HwaReadEeprom16(h, word, words); }},
        {"WriteEeprom16", [=] { return HwaWriteEeprom16(h, word, 0x1234); }},
        {"CalculateEepromChecksum",
         [=] {
             u16 checksum = 0;
             return HwaCalculateEepromChecksum(h, &checksum);
         }},
        {"UpdateEepromChecksum", [=] { return HwaUpdateEepromChecksum(h); }},
        {"WriteEepromImage", [=] { return HwaWriteEepromImage(h, words, count, FALSE, nullptr); }},
        {"GetLinkState",
         [=] {
             HWA_LINK_STATE state{};
             return HwaGetLinkState(h, &state);
         }},
        {"ReadFlash32",
         [=] {
             u32 value = 0;
             return HwaReadFlash32(h, 0x100, &value);
         }},
        {"ReadFlash16",
         [=] {
             u16 value = 0;
             return HwaReadFlash16(h, 0x100, &value);
         }},
        {"ReadFlash8",
         [=] {
             u8 value = 0;
             return HwaReadFlash8(h, 0x100, &value);
         }},
        {"EraseFlashImage", [=] { return HwaEraseFlashImage(h); }},
    };
}

// ---- the library session ----

LibrarySession::LibrarySession(HWA_DEBUG_MASK mask, Release release) : mask_(mask), release_(release) {
    // The library's tables outlast a single test, so handles and cached values of an earlier one
    // are dropped before this session starts.
    _HwaClearAdapterHandleTable();
    _HwaClearPrimitiveCaches();
    Capture();
}

LibrarySession::~LibrarySession() {
    End();
}

void LibrarySession::Capture() {
    // Capture goes on before the mask, so no line escapes to the debugger. Text already buffered
    // is then thrown away, and Messages starts empty.
    hwahost::sim::CaptureDebugOutput(true);
    _HwaSetDebugMask(mask_);
    (void)hwahost::sim::TakeDebugOutput();
}

bool LibrarySession::Install(const Board& board, bool connectDriver) {
    // The old machine must go before the new one is made. The assignment below would destroy it
    // only after the new one had loaded, and its destructor would reset the host under the new
    // machine.
    Uninstall();
    machine_ = std::make_unique<SimMachine>(SimMachine::FromBoard(board, connectDriver));
    error_ = machine_->error();
    _HwaClearAdapterHandleTable();
    Capture();
    // After a failure machine_ stays set, so installed() is true even though false is returned.
    // The next Uninstall clears it away.
    return machine_->ok();
}

bool LibrarySession::InstallText(const std::string& toml, bool connectDriver) {
    Uninstall();
    machine_ = std::make_unique<SimMachine>(SimMachine::FromText(toml, connectDriver));
    error_ = machine_->error();
    _HwaClearAdapterHandleTable();
    Capture();
    return machine_->ok();
}

void LibrarySession::ReleaseAdapters() {
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        if (HWA_ADAPTER_HANDLE h = _HwaGetAdapterHandleTableEntry(i)) {
            if (release_ == Release::WithoutFamily) {
                // The slot is emptied before the release call below, so that call finds no family
                // function to run.
                _HwaHandleToAdapterStructure(h)->Functions.ReleaseAdapter = nullptr;
            }
            (void)HwaReleaseAdapter(h);
        }
    }
}

void LibrarySession::Uninstall() {
    // Adapters are released while the machine and its driver connection still exist. This runs
    // even when the session installed no machine.
    ReleaseAdapters();
    if (machine_ != nullptr) {
        machine_.reset(); // disconnects and resets the host
        _HwaClearPrimitiveCaches();
    }
}

// mask_ is kept, so a later Install turns the capture and the mask on again. Calling this twice is
// harmless, which the destructor relies on.
void LibrarySession::End() {
    Uninstall();
    _HwaSetDebugMask(0);
    (void)hwahost::sim::TakeDebugOutput();
    hwahost::sim::CaptureDebugOutput(false);
}

const fs::path& LibrarySession::dir() const {
    // The function returns a reference, so the empty path must outlive the call.
    static const fs::path none;
    return machine_ != nullptr ? machine_->dir() : none;
}

std::vector<std::string> LibrarySession::Messages() {
    std::vector<std::string> bodies;
    std::istringstream in(hwahost::sim::TakeDebugOutput());
    std::string line;
    while (std::getline(in, line)) {
        // The colon inside the prefix has no space after it, so the first ": " is the end of the
        // prefix: "00000040:00012: a: b" gives "a: b".
        const std::size_t prefix = line.find(": ");
        bodies.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
    }
    return bodies;
}

// ---- debug output ----

DebugCapture::DebugCapture(HWA_DEBUG_MASK mask) {
    hwahost::sim::CaptureDebugOutput(true);
    // Earlier output is dropped before the mask is set, so the buffer starts with lines of this
    // mask.
    hwahost::sim::TakeDebugOutput();
    _HwaSetDebugMask(mask);
}

DebugCapture::~DebugCapture() {
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);
}

// Taking the output empties the buffer. Lines reads through this method, so a line returned by one
// of the two is not seen again by the other.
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
    // Registers the models first, so the list is complete even when no machine has been loaded
    // yet.
    hwasim::RegisterBuiltinModels();
    std::string list;
    for (const std::string& name : hwasim::registeredModelNames())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

} // namespace kestrup_test
