// Chip recognition and dispatch of the gigabit shared code: the device-id table, vesk_setup_init_funcs
// with its failure paths, the order of the parameter initialisations, and the designed answers of the
// wrappers for empty slots.
#include <map>
#include <set>

#include "vesk_fixture.h"

namespace {

using vesktest::VeskTest;

// Names of the routines whose entry traces appear in the captured output, in order.
std::vector<std::string> Entered(const std::vector<std::string>& messages) {
    // Both set-up tests pass in the drained messages and compare the names returned, so other
    // output between the entry traces does not upset the comparison.
    std::vector<std::string> names;
    for (const std::string& m : messages) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; a message with the word further in is skipped.
        if (m.rfind("Entering ", 0) == 0) {
            // The prefix with its space is nine characters, so "Entering vesk_set_mac_type" gives
            // "vesk_set_mac_type".
            names.push_back(m.substr(9));
        }
    }
    return names;
}

// Compares the four operation tables byte for byte with those of a value-initialised record, so a
// single filled slot gives false. The set-up failure test uses it to show that a refused set-up
// installed nothing, not even the generic defaults.
bool TablesEmpty(const vesk_hw& hw) {
    const vesk_hw zero{};
    return std::memcmp(&hw.mac.ops, &zero.mac.ops, sizeof(hw.mac.ops)) == 0 &&
           std::memcmp(&hw.phy.ops, &zero.phy.ops, sizeof(hw.phy.ops)) == 0 &&
           std::memcmp(&hw.nvm.ops, &zero.nvm.ops, sizeof(hw.nvm.ops)) == 0 &&
           std::memcmp(&hw.mbx.ops, &zero.mbx.ops, sizeof(hw.mbx.ops)) == 0;
}

// Walks the whole table once, collecting the ids in a set and the rows per type in a map, then
// compares the map with the design. A new device id needs its type's count here and the row total
// below raised together.
TEST(VeskDeviceTable, HoldsEachIdOnceWithTheDesignedCountPerType) {
    const std::map<u32, u32> designed = {
        {1, 1},  {2, 2},  {3, 4},   {4, 5},  {5, 2},   {6, 3},   {7, 3},  {8, 7},  {9, 3},  {10, 4},
        {11, 2}, {12, 1}, {13, 12}, {14, 4}, {15, 3},  {16, 3},  {17, 1}, {18, 4}, {19, 8}, {20, 12},
        {21, 6}, {22, 6}, {23, 2},  {24, 8}, {25, 11}, {26, 12}, {27, 5}, {28, 7}, {29, 9}, {30, 13},
        {31, 8}, {32, 4}, {33, 11}, {34, 3}, {35, 6},  {36, 2},  {37, 2},
    };
    // The designed counts add up to the same 199, so the two must agree; a wrong total ends the
    // test before the loop.
    ASSERT_EQ(vesk_device_id_table_rows, 199u);
    std::set<u16> ids;
    std::map<u32, u32> perType;
    for (u32 i = 0; i < vesk_device_id_table_rows; i++) {
        // The set's insert reports false when the id is already there, which names the duplicate
        // at the row that repeats it.
        EXPECT_TRUE(ids.insert(vesk_device_id_table[i].device_id).second)
            << std::hex << vesk_device_id_table[i].device_id << " occurs twice";
        // A type seen for the first time starts from zero. One outside the design therefore adds a
        // key of its own, and the map comparison fails even if the other counts are right.
        perType[vesk_device_id_table[i].mac_type]++;
    }
    EXPECT_EQ(perType, designed);
}

// Ids whose type the chip files, the module and the update tool rely on.
TEST(VeskDeviceTable, RecognisesTheIdsThePartsName) {
    const struct {
        u16 id;
        vesk_mac_type type;
    } rows[] = {
        {0xC93E, vesk_g123},    {0xF0E0, vesk_g124},    {0xF0E1, vesk_g125},    {0xF0E2, vesk_g126},
        {0xF0F0, vesk_g129},    {0xF0F1, vesk_g130},    {0xF0F3, vesk_g112},    {0xF0F8, vesk_g127},
        {0xF0F9, vesk_g127},    {0xF0FC, vesk_g118},    {0xF0FD, vesk_g118},    {0xF0FE, vesk_g118},
        {0x10CA, vesk_vf_g125}, {0x152D, vesk_vf_g125}, {0x1520, vesk_vf_g127}, {0x152F, vesk_vf_g127},
        {0x1001, vesk_g103},    {0x1009, vesk_g103},    {0x1098, vesk_g114},    {0x1F45, vesk_g128},
        {0x1531, vesk_g129},    {0x15FD, vesk_g131},    {0x104A, vesk_g116},    {0x155A, vesk_g120},
    };
    // Each row gets a fresh zeroed record, so the type checked can only come from this call and
    // not from the row before.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id);
        vesk_hw hw{};
        hw.device_id = row.id;
        EXPECT_EQ(vesk_set_mac_type(&hw), VESK_OK);
        EXPECT_EQ(hw.mac.type, row.type);
    }
    // The module maps these two to 0x10F5 and 0xF0E0 before asking; the table never sees them.
    for (u16 id : {0x10BE, 0xFF20, 0x0000, 0xFFFF, 0x1234}) {
        vesk_hw hw{};
        hw.device_id = id;
        // A type other than the zero value is preset, so that a lookup which reset the type on
        // failure would be told apart from one that left it alone.
        hw.mac.type = vesk_g104;
        EXPECT_EQ(vesk_set_mac_type(&hw), VESK_E_MAC_TYPE) << std::hex << id;
        EXPECT_EQ(hw.mac.type, vesk_g104) << "an unknown id leaves the type as it was";
    }
}

// Looks up the listed types in the install table, whose rows cover ranges of types with both ends
// included. The list is a sample with neighbours that share an install, such as g124 and g128, so
// inserting a type into the enumeration can move a range and show up here.
TEST(VeskDeviceTable, EveryTypeHasItsChipInstall) {
    const struct {
        vesk_mac_type type;
        vesk_chip_install_routine install;
    } rows[] = {
        {vesk_g101, vesk_init_function_pointers_g101},
        {vesk_g103, vesk_init_function_pointers_g102},
        {vesk_g106_rev3, vesk_init_function_pointers_g104},
        {vesk_g108_rev2, vesk_init_function_pointers_g107},
        {vesk_g113, vesk_init_function_pointers_g109},
        {vesk_g114, vesk_init_function_pointers_g114},
        {vesk_g116, vesk_init_function_pointers_g116},
        {vesk_g123, vesk_init_function_pointers_g116},
        {vesk_hubrix_next, vesk_init_function_pointers_g116},
        {vesk_g124, vesk_init_function_pointers_g124},
        {vesk_g128, vesk_init_function_pointers_g124},
        {vesk_g130, vesk_init_function_pointers_g129},
        {vesk_g131, vesk_init_function_pointers_g131},
        {vesk_vf_g127, vesk_init_function_pointers_vf},
    };
    for (const auto& row : rows) {
        vesk_chip_install_routine found = nullptr;
        // The scan goes on after a match on purpose: a second matching row then finds the pointer
        // already set and reports the overlap. A type that no row covers leaves it null and fails
        // the check after the loop.
        for (u32 i = 0; i < vesk_chip_install_table_rows; i++) {
            if (row.type >= vesk_chip_install_table[i].first && row.type <= vesk_chip_install_table[i].last) {
                EXPECT_EQ(found, nullptr) << "type " << row.type << " is in two rows";
                found = vesk_chip_install_table[i].install;
            }
        }
        EXPECT_EQ(found, row.install) << "type " << row.type;
    }
}

// Runs the set-up with init_device false, which recognises the id and fills the tables but runs no
// parameter initialisation. The entry traces prove the order of the steps, and the slots
// afterwards show which defaults survived the chip install.
TEST_F(VeskTest, TargetIdGetsTypeTwentySixTheHubInstallAndTheGenericDefaults) {
    Start("");
    // The names collected below come from entry traces, so the function-entry bit has to be on as
    // well as the shared-code messages.
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_SHARED_CODE);
    hw()->device_id = 0xC93E;
    ASSERT_EQ(vesk_setup_init_funcs(hw(), false), VESK_OK);
    EXPECT_EQ(hw()->mac.type, vesk_g123);

    const std::vector<std::string> entered = Entered(Messages());
    const std::vector<std::string> expectedStart = {"vesk_setup_init_funcs", "vesk_set_mac_type",
                                                    "vesk_init_function_pointers_g116"};
    // Has to be an assertion that stops the test: with fewer than three names the iterator range
    // below would run past the end of the vector.
    ASSERT_GE(entered.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(entered.begin(), entered.begin() + 3), expectedStart);
    for (const std::string& name : entered) {
        EXPECT_EQ(name.find("_params"), std::string::npos) << "without init_device no parameters are set up";
    }

    // Slots the hub install does not take keep the generic defaults; the slots without one stay empty.
    const vesk_hw& h = *hw();
    // These generic functions can still be in their slots only if the chip install replaces single
    // slots and leaves the rest of each table alone.
    EXPECT_EQ(h.mac.ops.config_collision_dist, vesk_config_collision_dist_generic);
    EXPECT_EQ(h.nvm.ops.reload, vesk_reload_nvm_generic);
    EXPECT_EQ(h.nvm.ops.read_protected_blocks, vesk_read_protected_blocks_generic);
    EXPECT_EQ(h.phy.ops.read_i2c_byte, vesk_read_i2c_byte_null);
    EXPECT_EQ(h.mbx.ops.check_for_rst, vesk_null_mbx_check_for_flag);
    EXPECT_EQ(h.mac.ops.shutdown_serdes, nullptr);
    EXPECT_EQ(h.mac.ops.power_up_serdes, nullptr);
    EXPECT_EQ(h.mac.ops.get_thermal_sensor_data, nullptr);
    EXPECT_EQ(h.mac.ops.init_thermal_sensor_thresh, nullptr);
    EXPECT_EQ(h.mac.ops.acquire_swfw_sync, nullptr);
    EXPECT_EQ(h.mac.ops.release_swfw_sync, nullptr);
    EXPECT_EQ(h.nvm.ops.get_protected_blocks, nullptr);
}

// With init_device true the same call also runs the four parameter initialisations. The test picks
// their names out of the entry traces and compares the first four, so further matching traces
// after them are allowed.
TEST_F(VeskTest, SetupWithInitDeviceRunsMacNvmPhyMailboxInitialisationsInOrder) {
    Start("", nullptr, "gbe-hub");
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
    hw()->device_id = 0xC93E;
    ASSERT_EQ(vesk_setup_init_funcs(hw(), true), VESK_OK);
    std::vector<std::string> inits;
    for (const std::string& name : Entered(Messages())) {
        // Both ends of the name are tested: vesk_init_function_pointers_g116 has the prefix but
        // not the ending and is dropped. The length test keeps size() - 7 from wrapping round for
        // a short name.
        if (name.rfind("vesk_init_", 0) == 0 && name.size() > 7 &&
            name.substr(name.size() - 7) == "_params") {
            inits.push_back(name);
        }
    }
    ASSERT_GE(inits.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(inits.begin(), inits.begin() + 4),
              (std::vector<std::string>{"vesk_init_mac_params", "vesk_init_nvm_params",
                                        "vesk_init_phy_params", "vesk_init_mbx_params"}));
}

// Recording parameter initialisations for the order and the stop at the first failure.
std::vector<char> g_ran;
// The letter of the initialisation that is to fail. The tests below set it, and clear g_ran,
// before each run because both outlive a single test.
s32 g_failAt = 0; // 'M', 'N', 'P', 'B' or 0
// Records the letter before choosing the answer, so the failing routine appears in the list too.
// The -7 differs from VESK_E_CONFIG, which shows that the caller passes the routine's own status
// on.
s32 RecordInit(char which) {
    g_ran.push_back(which);
    return g_failAt == which ? -7 : VESK_OK;
}
// The operation slots are plain function pointers that receive only the record, so each
// initialisation needs a function of its own to say which letter it is.
s32 MacInit(vesk_hw*) {
    return RecordInit('M');
}
s32 NvmInit(vesk_hw* hw) {
    // The record starts zeroed and MacInit does not touch this field, so the 10 must have been
    // stored by vesk_init_all_params itself before it calls this slot.
    EXPECT_EQ(hw->nvm.page_write_wait_ms, 10u) << "the page wait is set before the chip's NVM init";
    return RecordInit('N');
}
s32 PhyInit(vesk_hw*) {
    return RecordInit('P');
}
s32 MbxInit(vesk_hw*) {
    return RecordInit('B');
}

// Fills the four slots with the recording functions and lets one fail per row. Letters, status and
// message are checked together, since a failure of 'B' runs the same "MNPB" as full success and
// only the other two tell them apart.
TEST(VeskInitParams, RunInOrderAndStopAtTheFirstFailure) {
    const struct {
        char failAt;
        const char* ran;
        s32 status;
        const char* message;
    } rows[] = {
        {0, "MNPB", VESK_OK, nullptr},
        {'M', "M", -7, "vesk_init_mac_params: MAC Initialization Error\n"},
        {'N', "MN", -7, "vesk_init_nvm_params: NVM Initialization Error\n"},
        {'P', "MNP", -7, "vesk_init_phy_params: PHY Initialization Error\n"},
        {'B', "MNPB", -7, "vesk_init_mbx_params: Mailbox Initialization Error\n"},
    };
    // This test has no fixture and so no session that captures output; it switches capture and
    // mask on itself and has to undo both at the end.
    hwahost::sim::CaptureDebugOutput(true);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ran);
        (void)hwahost::sim::TakeDebugOutput();
        vesk_hw hw{};
        hw.mac.ops.init_params = MacInit;
        hw.nvm.ops.init_params = NvmInit;
        hw.phy.ops.init_params = PhyInit;
        hw.mbx.ops.init_params = MbxInit;
        g_ran.clear();
        g_failAt = row.failAt;
        EXPECT_EQ(vesk_init_all_params(&hw), row.status);
        EXPECT_EQ(std::string(g_ran.begin(), g_ran.end()), row.ran);
        const std::string out = hwahost::sim::TakeDebugOutput();
        if (row.message != nullptr) {
            // Searches for the text rather than comparing the whole output, because each captured
            // message carries a mask and time prefix.
            EXPECT_NE(out.find(row.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }

    // An empty slot is a configuration error with its own message, and the later ones do not run.
    vesk_hw hw{};
    // Only the NVM and mailbox slots stay empty. The PHY slot is filled, so the lone "M" expected
    // below proves that the run stopped at the gap instead of skipping it.
    hw.mac.ops.init_params = MacInit;
    hw.phy.ops.init_params = PhyInit;
    g_ran.clear();
    g_failAt = 0;
    (void)hwahost::sim::TakeDebugOutput();
    EXPECT_EQ(vesk_init_all_params(&hw), VESK_E_CONFIG);
    EXPECT_EQ(std::string(g_ran.begin(), g_ran.end()), "M");
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("vesk_init_nvm_params: nvm.init_nvm_params was NULL\n"),
              std::string::npos);
    // Neither setting belongs to an object that would restore it, so without these two calls later
    // tests would inherit them.
    _HwaSetDebugMask(0);
    hwahost::sim::CaptureDebugOutput(false);
}

// Takes set-up through its two refusals in turn on one record, and checks status, type, tables and
// messages each time. The exact message lists work because Messages() drains what it returns, so
// the second holds only the second call's output.
TEST_F(VeskTest, SetupFailuresLeaveTheTablesAsDesigned) {
    Start("");
    // Unknown id: refused before anything else, even without a register window.
    hw()->device_id = 0x1234;
    // Only the record's pointer is cleared. The fixture unmaps through its own copy at tear-down,
    // so the mapping is still released.
    hw()->reg_window = nullptr;
    EXPECT_EQ(vesk_setup_init_funcs(hw(), true), VESK_E_MAC_TYPE);
    EXPECT_EQ(hw()->mac.type, vesk_mac_undefined);
    EXPECT_TRUE(TablesEmpty(*hw()));
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_setup_init_funcs: ERROR: MAC type could not be set properly."}));

    // Known id without a register window: the type is set, the tables are not touched.
    hw()->device_id = 0x1001;
    // The window pointer is still null from the first half; only the id has changed, so the
    // different status shows that recognition comes before the window check.
    EXPECT_EQ(vesk_setup_init_funcs(hw(), true), VESK_E_CONFIG);
    // The type is stored although the call fails, so a caller cannot take a defined type as a sign
    // that set-up succeeded.
    EXPECT_EQ(hw()->mac.type, vesk_g103);
    EXPECT_TRUE(TablesEmpty(*hw()));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_setup_init_funcs: ERROR: Registers not mapped"}));
}

// An operation a chip lacks: the wrapper answers without touching the hardware. Those whose callers
// cannot go on say -3, optional ones 0 (or false), and the NVM write 0.
TEST_F(VeskTest, EmptySlotsGiveTheirDesignedAnswersWithoutTouchingTheHardware) {
    Start("");
    // SetUp zeroes the record and Start adds only the adapter handle and the register window, so
    // no operation slot is filled.
    vesk_hw& hw = *this->hw(); // every table empty
    // Recognisable values, so that a wrapper which stored even a zero through an output pointer is
    // noticed after the calls.
    u16 speed = 0xAAAA, duplex = 0xBBBB, data = 0xCCCC;
    u8 mac[6] = {1, 2, 3, 4, 5, 6};
    vesk_protected_block block{};
    u16 count = 0;
    // Start itself talks to the driver while it maps the window and opens the adapter; the trace
    // is cleared so that only the wrappers count.
    hwahost::sim::ClearTrace();

    // The wrappers run while this array is being initialised, in row order, so every call has been
    // made before the loop compares the first answer. A wrapper added here needs its designed
    // answer beside it.
    const struct {
        const char* name;
        s32 got;
        s32 expected;
    } rows[] = {
        {"check_for_link", vesk_check_for_link(&hw), VESK_E_CONFIG},
        {"reset_hw", vesk_reset_hw(&hw), VESK_E_CONFIG},
        {"init_hw", vesk_init_hw(&hw), VESK_E_CONFIG},
        {"setup_link", vesk_setup_link(&hw), VESK_E_CONFIG},
        {"get_link_up_info", vesk_get_link_up_info(&hw, &speed, &duplex), VESK_E_CONFIG},
        {"read_nvm", vesk_read_nvm(&hw, 0, 1, &data), VESK_E_CONFIG},
        {"update_nvm_checksum", vesk_update_nvm_checksum(&hw), VESK_E_CONFIG},
        {"validate_nvm_checksum", vesk_validate_nvm_checksum(&hw), VESK_E_CONFIG},
        {"get_protected_block_size", vesk_get_protected_block_size(&hw, &block, nullptr, 0), VESK_E_CONFIG},
        {"get_protected_blocks", vesk_get_protected_blocks(&hw, nullptr, &count, 1, nullptr, 0),
         VESK_E_CONFIG},
        {"read_protected_blocks", vesk_read_protected_blocks(&hw, &block, 1, nullptr, 0), VESK_E_CONFIG},
        {"write_protected_blocks", vesk_write_protected_blocks(&hw, &block, 1, nullptr, 0), VESK_E_CONFIG},
        {"power_up_phy (runs the link set-up)", vesk_power_up_phy(&hw), VESK_E_CONFIG},
        {"write_nvm", vesk_write_nvm(&hw, 0, 1, &data), VESK_OK},
        {"set_obff_timer", vesk_set_obff_timer(&hw, 5), VESK_OK},
        {"get_bus_info", vesk_get_bus_info(&hw), VESK_OK},
        {"rar_set", vesk_rar_set(&hw, mac, 1), VESK_OK},
        {"setup_led", vesk_setup_led(&hw), VESK_OK},
        {"cleanup_led", vesk_cleanup_led(&hw), VESK_OK},
        {"check_reset_block", vesk_check_reset_block(&hw), VESK_OK},
        {"blink_led", vesk_blink_led(&hw), VESK_OK},
        {"led_on", vesk_led_on(&hw), VESK_OK},
        {"led_off", vesk_led_off(&hw), VESK_OK},
        {"id_led_init", vesk_id_led_init(&hw), VESK_OK},
        {"get_cable_length", vesk_get_cable_length(&hw), VESK_OK},
        {"validate_mdi_setting", vesk_validate_mdi_setting(&hw), VESK_OK},
        {"read_phy_reg", vesk_read_phy_reg(&hw, 2, &data), VESK_OK},
        {"write_phy_reg", vesk_write_phy_reg(&hw, 2, 0), VESK_OK},
        {"get_phy_info", vesk_get_phy_info(&hw), VESK_OK},
        {"acquire_phy", vesk_acquire_phy(&hw), VESK_OK},
        {"cfg_on_link_up", vesk_cfg_on_link_up(&hw), VESK_OK},
        {"phy_hw_reset", vesk_phy_hw_reset(&hw), VESK_OK},
        {"phy_sw_reset", vesk_phy_sw_reset(&hw), VESK_OK},
        {"set_d3_lplu_state", vesk_set_d3_lplu_state(&hw, true), VESK_OK},
        {"set_d0_lplu_state", vesk_set_d0_lplu_state(&hw, true), VESK_OK},
        {"get_thermal_sensor_data", vesk_get_thermal_sensor_data(&hw), VESK_OK},
        {"init_thermal_sensor_thresh", vesk_init_thermal_sensor_thresh(&hw), VESK_OK},
        {"check_polarity", vesk_check_polarity(&hw), VESK_OK},
        {"check_mng_mode", vesk_check_mng_mode(&hw) ? 1 : 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got, row.expected) << row.name;
    }
    // These wrappers return nothing, so the only evidence that they did nothing is that they come
    // back, leave the address alone and add nothing to the trace.
    vesk_power_up_serdes_link(&hw);
    vesk_shutdown_serdes_link(&hw);
    vesk_clear_vfta(&hw);
    vesk_write_vfta(&hw, 1, 2);
    vesk_config_collision_dist(&hw);
    vesk_update_mc_addr_list(&hw, mac, 1);
    vesk_release_phy(&hw);
    vesk_power_down_phy(&hw);
    vesk_reload_nvm(&hw);
    vesk_get_mac_addr(&hw, mac);
    vesk_clear_hw_cntrs(&hw);

    EXPECT_EQ(speed, 0xAAAA);
    EXPECT_EQ(duplex, 0xBBBB);
    EXPECT_EQ(data, 0xCCCC);
    EXPECT_EQ(mac[0], 1);
    EXPECT_TRUE(hwahost::sim::Trace().empty()) << "no request reached the driver";
}

// Calls the same kind of wrapper with the generic fill in place. Here success does not mean that
// data was delivered: vesk_read_nvm answers VESK_OK yet leaves the buffer as it was, where an
// empty slot gives VESK_E_CONFIG.
TEST_F(VeskTest, GenericDefaultsAnswerWithoutChangingOutputs) {
    Start("");
    vesk_hw& hw = *this->hw();
    vesk_init_mac_ops_generic(&hw);
    vesk_init_phy_ops_generic(&hw);
    vesk_init_nvm_ops_generic(&hw);
    vesk_init_mbx_ops_generic(&hw);
    u16 data = 0x1357, speed = 0x2468, duplex = 0x1111;
    u8 byte = 0x5A;
    u32 message[2] = {7, 8};
    hwahost::sim::ClearTrace();
    EXPECT_EQ(vesk_read_nvm(&hw, 0, 1, &data), VESK_OK);
    EXPECT_EQ(vesk_read_phy_reg(&hw, 1, &data), VESK_OK);
    // Called through the slot directly, as are the I2C and mailbox reads below; a null slot would
    // crash here instead of giving a designed answer.
    EXPECT_EQ(hw.nvm.ops.valid_led_default(&hw, &data), VESK_OK);
    EXPECT_EQ(vesk_get_link_up_info(&hw, &speed, &duplex), VESK_OK);
    EXPECT_EQ(hw.phy.ops.read_i2c_byte(&hw, 0, 0xA0, &byte), VESK_OK);
    EXPECT_EQ(hw.mbx.ops.read(&hw, message, 2, 0), VESK_OK);
    EXPECT_FALSE(vesk_check_mng_mode(&hw));
    EXPECT_EQ(vesk_check_reset_block(&hw), VESK_OK);
    EXPECT_EQ(vesk_update_nvm_checksum(&hw), VESK_OK);
    EXPECT_EQ(vesk_validate_nvm_checksum(&hw), VESK_OK);
    EXPECT_EQ(vesk_write_nvm(&hw, 0, 1, &data), VESK_OK);
    EXPECT_EQ(data, 0x1357);
    EXPECT_EQ(speed, 0x2468);
    EXPECT_EQ(duplex, 0x1111);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(message[0], 7u);
    EXPECT_TRUE(hwahost::sim::Trace().empty());

    // The MAC slots that the generic fill leaves alone.
    EXPECT_EQ(hw.mac.ops.id_led_init, nullptr);
    // The generic fill leaves these null, so code that calls a slot directly has to test it first,
    // while the serdes wrappers cope with an empty slot as the previous test shows.
    EXPECT_EQ(hw.mac.ops.shutdown_serdes, nullptr);
    EXPECT_EQ(hw.mac.ops.power_up_serdes, nullptr);
    EXPECT_EQ(hw.mac.ops.acquire_swfw_sync, nullptr);
}

} // namespace
