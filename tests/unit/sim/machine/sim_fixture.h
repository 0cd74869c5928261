// Small helpers shared by the simulated-machine tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "generic/recorder.h"
#include "hwasim/machine.h"

namespace simtest {

inline constexpr hwasim::Bdf kRec{0, 3, 0, 0};
inline constexpr std::uint64_t kBar0 = 0xF7C00000;
inline constexpr std::uint64_t kIoBase = 0xE000;

// An empty machine with a recorder at 03:00.0: BAR0 mem32 128 KiB at 0xF7C00000, BAR2 I/O 32
// bytes at 0xE000.
struct RecorderMachine {
    std::unique_ptr<hwasim::Machine> machine = hwasim::Machine::Empty();
    hwasim::RecorderModel* rec = nullptr;

    RecorderMachine() {
        hwasim::RegisterBuiltinModels();
        auto model = std::make_unique<hwasim::RecorderModel>();
        rec = model.get();
        std::string error;
        bool ok = machine->addFunction(
            kRec, std::move(model), {},
            [](hwasim::FunctionSpec& s) {
                s.bars[0].base = kBar0;
                s.bars[2].base = kIoBase;
            },
            &error);
        EXPECT_TRUE(ok) << error;
        rec->clear();
    }
    hwasim::Machine& m() { return *machine; }
};

} // namespace simtest
