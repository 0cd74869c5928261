// Shared fixture of the tests of the generic operations, the private table and the entry points built
// on them: the fake family's board on the test endpoint model at 0000:03:00.0, with machine keys of the
// test's choosing, opened once the test has set the family up.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_test_fixture.h"
#include "device_i.h"
#include "fake_family.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "hwasim/machine.h"
#include "testdev/test_endpoint.h"

namespace familytest {

class FamilyAdapterTest : public devicetest::DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        family_ = std::make_unique<kestrup_test::FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            HwaReleaseAdapter(handle_);
            handle_ = nullptr;
        }
        family_.reset();
        machine_.reset();
        DeviceLayerTest::TearDown();
    }

    // Installs the machine (the board with the given extra [[pci]] keys) and opens the board. The
    // family's settings must be made before.
    void Open(const std::string& boardKeys = "", const std::string& machineToml = "") {
        kestrup_test::SimFunction board{"0000:03:00.0", 0x6E2B, 0xC93E};
        board.model = "test-endpoint";
        board.extraKeys = boardKeys;
        machine_.reset(); // a machine going away resets the host, so the old one goes first
        machine_ = std::make_unique<kestrup_test::SimMachine>(std::vector<kestrup_test::SimFunction>{board}, true,
                                                              machineToml);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        ASSERT_EQ(HwaInitializeAdapter(kestrup_test::BareLocation(3, 0, 0), nullptr, &handle_,
                                       HWA_INIT_FLAGS_UPDATE_TOOL),
                  0u);
        adapter_ = _HwaHandleToAdapterStructure(handle_);
        ops_ = &adapter_->Functions;
    }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static hwasim::TestEndpointModel* Endpoint() {
        return dynamic_cast<hwasim::TestEndpointModel*>(Machine().model(hwasim::Bdf{0, 3, 0, 0}));
    }

    // An object that is not in the handle table.
    static HWA_ADAPTER_HANDLE Foreign() {
        static HWA_ADAPTER_STRUCTURE foreign{};
        return &foreign;
    }

    std::unique_ptr<kestrup_test::SimMachine> machine_;
    std::unique_ptr<kestrup_test::FakeFamily> family_;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    HWA_ADAPTER_FUNCTIONS* ops_ = nullptr;
};

} // namespace familytest
