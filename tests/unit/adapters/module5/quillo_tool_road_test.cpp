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
#include "tables.h"
#include "test_machine.h"
#include "update.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_tool_road_test {
namespace {

using hwasim::quillo::CommandRecord;
using hwasim::quillo::NvmHolder;
using hwasim::quillo::QuilloModel;

const hwasim::Bdf kPort{0, 3, 0, 0};

QuilloModel& Model() {
    return dynamic_cast<QuilloModel&>(*hwahost::sim::CurrentMachine().model(kPort));
}

TEST(QuilloToolRoad, ReadsAddressSizeAndKeyWordsAndGivesEverythingBack) {
    kestrup_test::LibrarySession session{HWA_DEBUG_SHARED_CODE};
    kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", "", kPort.toString());
    port.deviceId = QUILLO_DEV_ID_NVM_CONFIG_A;
    ASSERT_TRUE(session.Install(kestrup_test::Board{"quillo", "", {port}})) << session.error();
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, kPort.bus, kPort.device, kPort.function);
    HWA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle, UPDATE_ADAPTER_INIT_FLAGS), HWA_SUCCESS);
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
        EXPECT_EQ(value, before[offset]) << offset;
    }

    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    EXPECT_EQ(iface->head.access.ToolsAqReferences, 0);
    EXPECT_EQ(Model().peek(QUILLO_TOOLS_ATQLEN), 0u) << "the Tools queue is parked for other owners";
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    for (const CommandRecord& c : Model().commands()) {
        EXPECT_NE(c.opcode, 0x0702) << "no erase";
        EXPECT_NE(c.opcode, 0x0703) << "no update";
    }
    EXPECT_EQ(std::vector<u16>(Model().shadowRam().begin(), Model().shadowRam().end()), before);
    EXPECT_EQ(HwaReleaseAdapter(handle), HWA_SUCCESS);
}

} // namespace
} // namespace quillo_tool_road_test
