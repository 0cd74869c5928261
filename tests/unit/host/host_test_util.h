// Helpers of the host tests: request records built by hand (the tests speak the wire format
// themselves, never through the library), a per-test machine folder and a driver connection.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "test_machine.h"

namespace hosttest {

constexpr std::uint32_t kGeneral = 0x6E2B2007;
constexpr std::uint32_t kPci = 0x6E2B200B;
constexpr std::uint32_t kInterrupt = 0x6E2B200F;
constexpr std::uint32_t kOs = 0x6E2B2013;

// A request record in a buffer as large as the library's (16-byte header + 0x10700 parameters).
class Record {
  public:
    Record(std::uint64_t id, std::uint32_t paramSize) : buf_(16 + 0x10700, 0) {
        put<std::uint64_t>(0, id);
        put<std::uint32_t>(8, paramSize);
    }
    template <class T> Record& put(std::size_t off, T v) {
        std::memcpy(buf_.data() + off, &v, sizeof v);
        return *this;
    }
    template <class T> T get(std::size_t off) const {
        T v;
        std::memcpy(&v, buf_.data() + off, sizeof v);
        return v;
    }
    std::uint8_t* data() { return buf_.data(); }

  private:
    std::vector<std::uint8_t> buf_;
};

// Removes the machine folders of this process when the test program ends.
class DirCleaner : public testing::Environment {
  public:
    void TearDown() override {
        std::error_code ec;
        for (const auto& d : dirs)
            std::filesystem::remove_all(d, ec);
    }
    std::vector<std::string> dirs;
};
inline DirCleaner* const g_dirCleaner =
    static_cast<DirCleaner*>(testing::AddGlobalTestEnvironment(new DirCleaner));

// A fresh folder for one test's machine (its state/ folder goes below it), private to this process
// (tests may run in parallel, and a death test's child runs the test's set-up again).
inline std::string FreshDir(const std::string& name) {
    const std::filesystem::path p = kestrup_test::ScratchDir("kestrup-host", name + "." + std::to_string(::getpid()));
    g_dirCleaner->dirs.push_back(p.string());
    return p.string();
}

// Installs a machine from TOML text; fails the test with the loader's message otherwise.
inline void LoadMachine(const std::string& toml, const std::string& dir) {
    std::string error;
    ASSERT_TRUE(hwahost::sim::LoadMachineText(toml, dir, &error)) << error;
}

// Sends one record; returns the IOCTL's result and leaves the last error in *error.
inline bool Send(hwahost::Handle h, std::uint32_t code, Record& r, std::uint32_t inLen,
                 hwahost::Win32Error* error = nullptr) {
    hwahost::SetLastError(0);
    std::uint32_t returned = 0xDEAD;
    const bool ok = hwahost::dev::IoControl(h, code, r.data(), inLen, nullptr, 0, &returned);
    if (error != nullptr)
        *error = hwahost::GetLastError();
    return ok;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::string out;
    if (std::FILE* f = std::fopen(p.string().c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

} // namespace hosttest
