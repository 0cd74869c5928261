// The test endpoint model and the MSI-X table it embeds, and the placement of several BARs of one
// function, driven through the machine's bus side.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hwasim/machine.h"
#include "testdev/test_endpoint.h"

namespace {

using hwasim::BarKind;
using hwasim::Bdf;
using hwasim::Machine;

constexpr Bdf kDev{0, 3, 0, 0};

// An empty machine with a test endpoint at 03:00.0, changed by 'adjust' and given 'params'.
struct EndpointMachine {
    std::unique_ptr<Machine> machine = Machine::Empty();
    hwasim::TestEndpointModel* model = nullptr;
    std::string error;

    explicit EndpointMachine(const std::function<void(hwasim::FunctionSpec&)>& adjust, hwasim::ModelParams params = {}) {
        hwasim::RegisterBuiltinModels();
        auto m = std::make_unique<hwasim::TestEndpointModel>();
        model = m.get();
        ok = machine->addFunction(kDev, std::move(m), params, adjust, &error);
    }
    bool ok = false;
};

TEST(TestEndpoint, BarsOfOneFunctionThatTheMachinePlacesNeverOverlap) {
    EndpointMachine e([](hwasim::FunctionSpec& s) {
        s.bars[2] = hwasim::BarSpec{BarKind::Mem32, 0x4000, 0, false};
        s.bars[3] = hwasim::BarSpec{BarKind::Mem64, 0x1000, 0, false};
        // A fixed base the machine's own placement must step around, though its BAR comes later.
        s.bars[5] = hwasim::BarSpec{BarKind::Mem32, 0x10000, 0xC0020000, false};
    });
    ASSERT_TRUE(e.ok) << e.error;
    const hwasim::BarInfo bar0 = e.machine->bar(kDev, 0), bar2 = e.machine->bar(kDev, 2),
                          bar3 = e.machine->bar(kDev, 3), bar5 = e.machine->bar(kDev, 5);
    auto apart = [](const hwasim::BarInfo& a, const hwasim::BarInfo& b) {
        return a.base + a.size <= b.base || b.base + b.size <= a.base;
    };
    EXPECT_TRUE(apart(bar0, bar2));
    EXPECT_TRUE(apart(bar0, bar3) && apart(bar2, bar3));
    EXPECT_TRUE(apart(bar0, bar5) && apart(bar2, bar5) && apart(bar3, bar5));
    EXPECT_EQ(bar3.kind, BarKind::Mem64);
    EXPECT_EQ(bar5.base, 0xC0020000u);

    // Two fixed bases that overlap are refused.
    EndpointMachine bad([](hwasim::FunctionSpec& s) {
        s.bars[0].base = 0xD0000000;
        s.bars[1] = hwasim::BarSpec{BarKind::Mem32, 0x1000, 0xD0001000, false};
    });
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("overlaps another BAR of the same function"), std::string::npos) << bad.error;
}

TEST(TestEndpoint, MsixTableAnswersInItsBarWithMaskBitsAndReadOnlyBits) {
    EndpointMachine e([](hwasim::FunctionSpec& s) {
        s.bars[2] = hwasim::BarSpec{BarKind::Mem64, 0x4000, 0x300000000ull, false};
        hwasim::CapSpec msix = hwasim::CapSpec::Of(hwasim::CapSpec::Kind::Msix);
        msix.msix = hwasim::MsixCapSpec{3, 2, 0x1000, 2, 0x3000};
        s.caps = {msix};
    });
    ASSERT_TRUE(e.ok) << e.error;
    Machine& m = *e.machine;
    const std::uint64_t table = 0x300001000ull;
    // Vector control starts masked; quadword access spans data and control.
    EXPECT_EQ(m.physRead(table + 8, 8), 0x0000000100000000ull);
    m.physWrite(table + 16, 8, 0xFFFFFFFFFFFFFFFFull); // vector 1 address low and high
    m.physWrite(table + 16 + 12, 1, 0xFE);            // vector 1 control, only bit 0 writable
    EXPECT_EQ(m.physRead(table + 16, 4), 0xFFFFFFFCu);
    EXPECT_EQ(m.physRead(table + 20, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.physRead(table + 28, 4), 0u);
    EXPECT_FALSE(e.model->msix().masked(1));
    EXPECT_TRUE(e.model->msix().masked(0));
    // The pending-bit array reads as nothing pending and ignores writes; past the table is the register file.
    m.physWrite(0x300003000ull, 4, 0xFFFFFFFF);
    EXPECT_EQ(m.physRead(0x300003000ull, 4), 0u);
    m.physWrite(table + 48, 4, 0x12345678);
    EXPECT_EQ(e.model->registerValue(2, 0x1030), 0x12345678u);
    // A function reset masks every vector again.
    m.resetFunction(kDev, hwasim::ResetKind::FunctionLevel);
    EXPECT_TRUE(e.model->msix().masked(1));
}

TEST(TestEndpoint, RegisterWindowKeysAreChecked) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::int64_t>>{
             {"csr_address_dword", 12}, {"csr_data_dword", 0x3E0}, {"csr_enable", 0x3000}}) {
        hwasim::ModelParams params;
        params.set(key, hwasim::Value::Integer(value));
        EndpointMachine e(nullptr, params);
        EXPECT_FALSE(e.ok) << key;
        EXPECT_NE(e.error.find(key), std::string::npos) << e.error;
    }
}

} // namespace
