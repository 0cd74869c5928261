// The update tool's road over a 40-gigabit adapter, in-process: the tool's own record loader and key-word
// reads on an adapter opened with the tool's flags. Nothing is written to the adapter, and every Tools
// admin-queue reference and NVM grant taken on the way is given back before the tool releases it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"
#include "tables.h"
#include "test_machine.h"
#include "update.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_tool_road_test {
namespace {

using hwasim::quillo::CommandRecord;
using hwasim::quillo::NvmHolder;

class QuilloToolRoad : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloToolRoad() : QuilloOpenAdapterTest(HWA_DEBUG_SHARED_CODE) {}
};

TEST_F(QuilloToolRoad, ReadsAddressSizeAndKeyWordsAndGivesEverythingBack) {
    ASSERT_NO_FATAL_FAILURE(Open("", kestrup_test::QuilloFlashWith({{0x05, 0x1234}, {0x66, 0xABCD}}),
                                 QUILLO_DEV_ID_NVM_CONFIG_A, UPDATE_ADAPTER_INIT_FLAGS));
    HWA_ADAPTER_HANDLE handle = handle_;
    Model().clearCommands();
    const std::vector<u16> before(Model().shadowRam().begin(), Model().shadowRam().end());

    DeviceRecord record;
    std::memset(&record, 0, sizeof(record));
    ASSERT_TRUE(load_adapter_data(&record, handle, nullptr));
    EXPECT_STREQ(record.MacText, "00AA00C94001");
    EXPECT_EQ(record.NvmSize, 32768u);
    EXPECT_EQ(record.State, NVM_STATE_NOT_UPDATED) << "the size was read";
    for (u32 offset : InterestingEepromOffsets) {
        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handle, offset, &value), HWA_SUCCESS) << offset;
        EXPECT_EQ(value, offset == 0x05 ? 0x1234 : 0xABCD) << offset;
    }

    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u) << "the Tools queue is parked for other owners";
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    for (const CommandRecord& c : Model().commands()) {
        EXPECT_NE(c.opcode, 0x0702) << "no erase";
        EXPECT_NE(c.opcode, 0x0703) << "no update";
    }
    EXPECT_EQ(std::vector<u16>(Model().shadowRam().begin(), Model().shadowRam().end()), before);
}

} // namespace
} // namespace quillo_tool_road_test
