// Shared fixture of the diagnostics adapter API tests: the library session (a clean handle table, captured
// debug output), no id filter, and the family fills emptied for the test and put back after it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_i.h"
#include "fake_family.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "tevoapi.h"
#include "tevofamily.h"
#include "test_machine.h"

namespace tevotest {

using kestrup_test::BareLocation;
using kestrup_test::FakeFamily;
using kestrup_test::SimFunction;
using kestrup_test::SimMachine;

// A [[pci]] entry of another kind than a network function, for SimMachine's extra text.
inline std::string PciEntry(const std::string& address, const std::string& model) {
    return kestrup_test::PciEntry(kestrup_test::ModelFunction(model, address));
}

class TevoTest : public testing::Test {
  protected:
    void SetUp() override {
        session_.emplace(0, kestrup_test::LibrarySession::Release::WithoutFamily);
        (void)TevoClearDeviceIdFilter();
        // The tests bind fills of their own; the real ones come back at the end, for the tests after
        // this one that open nodes on simulated ports.
        std::copy(std::begin(_TevoFamilyFills), std::end(_TevoFamilyFills), std::begin(savedFills_));
        for (TEVO_FAMILY_FILL& fill : _TevoFamilyFills) {
            fill = nullptr;
        }
    }

    void TearDown() override {
        (void)TevoFreeAdapterList(&list);
        session_->ReleaseAdapters();
        std::copy(std::begin(savedFills_), std::end(savedFills_), std::begin(_TevoFamilyFills));
        (void)TevoClearDeviceIdFilter();
        session_.reset();
    }

    // Debugger lines since the last call, without their "mask:milliseconds: " prefix.
    static std::vector<std::string> DebugBodies() {
        std::vector<std::string> bodies;
        std::istringstream in(hwahost::sim::TakeDebugOutput());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t prefix = line.find(": ");
            bodies.push_back((prefix == std::string::npos ? line : line.substr(prefix + 2)) + "\n");
        }
        return bodies;
    }

    static u32 OpenAdapters() {
        u32 used = 0;
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            used += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return used;
    }

    // The packed locations of the list, in list order, as "bb:dd.f" or "s/bb:dd.f" for segment s > 0.
    static std::vector<std::string> Locations(TEVO_ADAPTER_LIST l) {
        std::vector<std::string> out;
        for (TEVO_ADAPTER_LIST_ELEMENT* e = l; e != nullptr; e = e->Next) {
            const u32 p = e->Node.DeviceLocation.Location;
            char text[32];
            if (HWA_LOCATION_SEGMENT(p) != 0) {
                snprintf(text, sizeof text, "%u/%02x:%02x.%u", HWA_LOCATION_SEGMENT(p), HWA_LOCATION_BUS(p),
                         HWA_LOCATION_DEVICE(p), HWA_LOCATION_FUNCTION(p));
            } else {
                snprintf(text, sizeof text, "%02x:%02x.%u", HWA_LOCATION_BUS(p), HWA_LOCATION_DEVICE(p),
                         HWA_LOCATION_FUNCTION(p));
            }
            out.push_back(text);
        }
        return out;
    }

    TEVO_ADAPTER_LIST list = nullptr;

  private:
    std::optional<kestrup_test::LibrarySession> session_;
    TEVO_FAMILY_FILL savedFills_[HWA_MODULE_COUNT] = {};
};

} // namespace tevotest
