// A library connected to the simulated kernel driver, on a machine with a recorder endpoint at
// 0000:03:00.0 (BAR0 memory, BAR2 I/O), for the tests of the driver requests and the primitives.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generic/recorder.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "test_machine.h"

namespace ioctltest {

inline const hwasim::Bdf kRecorderBdf{0, 3, 0, 0};

class DriverTest : public testing::Test {
  protected:
    void SetUp() override { Start(""); }

    // (Re)starts the host on a new machine and connects the library to its driver. 'extra' holds
    // further sections of the description (e.g. "[driver]\npci_config = \"refuse\"\n").
    void Start(const std::string& extra) {
        Stop();
        const kestrup_test::Board board{
            "ioctl", extra, {kestrup_test::ModelFunction("recorder", "0000:03:00.0")}};
        ASSERT_TRUE(session_.Install(board)) << session_.error();
        recorder_ = dynamic_cast<hwasim::RecorderModel*>(Machine().model(kRecorderBdf));
        ASSERT_NE(recorder_, nullptr);
        recorder_->clear();
        hwahost::sim::ClearTrace();
    }

    void TearDown() override { Stop(); }

    void Stop() {
        recorder_ = nullptr;
        hwahost::sim::RecordBugchecks(false);
        session_.End();
    }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static u64 Bar(int index) { return Machine().bar(kRecorderBdf, index).base; }
    static std::vector<hwahost::RequestTraceEntry> Trace() { return hwahost::sim::Trace(); }
    static u64 NowNs() { return Machine().clock().nowNs(); }

    // Maps the recorder's BAR0 and returns its kernel address.
    u8* MapBar0(u32 length = 0x1000) {
        void* kva = nullptr;
        u32 granted = length;
        EXPECT_EQ(HwaMmapAddress(&kva, Bar(0), &granted), 0u);
        EXPECT_NE(kva, nullptr);
        return static_cast<u8*>(kva);
    }

    kestrup_test::LibrarySession session_;
    hwasim::RecorderModel* recorder_ = nullptr;
};

} // namespace ioctltest
