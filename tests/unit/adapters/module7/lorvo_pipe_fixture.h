// An adapter opened as the update tool opens it, with a package loaded and kept, four VSIs and the
// packet-pipeline tables built from the kept package: for the tests of the pipeline tables, the flow
// profiles and the advanced switch rules.
#pragma once
#include <vector>

#include "device_api2.h"
#include "lorvo_fixture.h"
#include "lorvo_pkg.h"
#include "module7/lorvo_pkg.h"
#include "module7/shared/lorvo_pipe_tables.h"
#include "module7/shared/lorvo_switch.h"

namespace lorvotest {

class LorvoPipeTest : public LorvoTest {
  protected:
    static constexpr u16 kVsis = 4;

    void Start(const hwasim::lorvo::pkg::Package& package = hwasim::lorvo::pkg::DefaultPackage()) {
        Boot();
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        std::vector<u8> bytes = hwasim::lorvo::pkg::Make(package);
        ASSERT_EQ(HwaWriteOvexPackage(handle_, bytes.data(), static_cast<u32>(bytes.size())), HWA_SUCCESS);
        ASSERT_NE(Hw()->seg, nullptr);
        for (u16 h = 0; h < kVsis; h++) {
            lorvo_vsi_ctx ctx{};
            ctx.alloc_from_pool = 1;
            ASSERT_EQ(lorvo_add_vsi(Hw(), h, &ctx, NULL), LORVO_SUCCESS);
        }
        ASSERT_EQ(lorvo_init_pipe_tables(Hw()), LORVO_SUCCESS);
        started_ = true;
        Model().clearCommands();
        (void)Messages();
    }
    void TearDown() override {
        if (started_) {
            lorvo_free_pipe_tables(Hw());
        }
        LorvoTest::TearDown();
    }
    // The sections of the update buffers the firmware took since `from`.
    static std::vector<hwasim::lorvo::PackageSection> Updates(std::size_t from = 0) {
        const auto& all = Model().packageUpdates();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    bool started_ = false;
};

} // namespace lorvotest
