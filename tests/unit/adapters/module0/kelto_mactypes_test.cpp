// Self-checks of the gigabit module's MAC-type table: one row per shared type in index order, the rows
// of one library type agree, every type the device-id lookup can give has a row, and each flag that
// replaced a comparison of type numbers holds for exactly the types that comparison picked.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "module0/kelto_i.h"
#include "module0/kelto_mactypes.h"

namespace {

TEST(KeltoMacTypeTable, OneRowPerSharedTypeInIndexOrder) {
    ASSERT_EQ(_HwaKeltoMacTypeTableRows, static_cast<u32>(vesk_num_macs));
    for (u32 i = 0; i < _HwaKeltoMacTypeTableRows; i++) {
        EXPECT_EQ(_HwaKeltoMacTypeTable[i].SharedType, i) << "row " << i;
        EXPECT_EQ(_HwaKeltoLibraryMacTypeFromShared(i), _HwaKeltoMacTypeTable[i].LibraryType);
        EXPECT_LT(_HwaKeltoMacTypeTable[i].LibraryType, static_cast<u32>(HWA_KELTO_MAC_TYPE_LIMIT));
        EXPECT_GE(_HwaKeltoMacTypeTable[i].QueueCount, 1u) << "row " << i;
    }
    EXPECT_EQ(_HwaKeltoMacTypeTable[vesk_mac_undefined].LibraryType, static_cast<u32>(HWA_KELTO_MAC_NONE));
    EXPECT_EQ(_HwaKeltoLibraryMacTypeFromShared(vesk_num_macs), 0u);
}

TEST(KeltoMacTypeTable, RowsOfOneLibraryTypeAgree) {
    std::map<u32, const HWA_KELTO_MAC_TYPE_ROW*> first;
    for (u32 i = 0; i < _HwaKeltoMacTypeTableRows; i++) {
        const HWA_KELTO_MAC_TYPE_ROW& row = _HwaKeltoMacTypeTable[i];
        const auto [it, inserted] = first.emplace(row.LibraryType, &row);
        if (!inserted) {
            SCOPED_TRACE(testing::Message() << "library type " << row.LibraryType << ", shared types "
                                            << it->second->SharedType << " and " << row.SharedType);
            EXPECT_EQ(row.Capabilities, it->second->Capabilities);
            EXPECT_EQ(row.QueueCount, it->second->QueueCount);
            EXPECT_EQ(std::memcmp(&row.Layout, &it->second->Layout, sizeof(row.Layout)), 0);
        }
        EXPECT_EQ(_HwaKeltoFindMacTypeRow(row.LibraryType), it->second) << "the lookup finds the first row";
    }
    EXPECT_EQ(_HwaKeltoFindMacTypeRow(2), nullptr) << "a value that is no library type has no row";
    EXPECT_EQ(_HwaKeltoFindMacTypeRow(HWA_KELTO_MAC_TYPE_LIMIT), nullptr);
    for (u32 flag = 0; flag < HWA_KELTO_CAP_COUNT; flag++) {
        EXPECT_FALSE(_HwaKeltoMacHas(2, static_cast<HWA_KELTO_CAPABILITY>(flag))) << "flag " << flag;
        EXPECT_FALSE(_HwaKeltoMacHas(HWA_KELTO_MAC_TYPE_LIMIT, static_cast<HWA_KELTO_CAPABILITY>(flag)));
    }
}

TEST(KeltoMacTypeTable, EveryTypeTheIdLookupGivesHasARow) {
    std::map<u32, u32> seen; // library type -> a device id that gives it
    for (u32 revision : {0u, 3u, 0xFFu}) {
        for (u32 device = 0; device <= 0xFFFF; device++) {
            PCI_DEVICE header;
            std::memset(&header, 0, sizeof(header));
            header.VendorId = HWA_KELTO_VENDOR_ID;
            header.DeviceId = static_cast<u16>(device);
            header.RevisionId = static_cast<u8>(revision);
            const u32 type = _HwaKeltoGetMacIdFromPci(&header, nullptr);
            if (type != 0) {
                seen.emplace(type, device);
            }
        }
    }
    ASSERT_FALSE(seen.empty());
    for (const auto& [type, device] : seen) {
        const HWA_KELTO_MAC_TYPE_ROW* row = _HwaKeltoFindMacTypeRow(type);
        ASSERT_NE(row, nullptr) << "library type " << type << " (device 0x" << std::hex << device << ")";
        EXPECT_EQ(row->LibraryType, type);
    }
    EXPECT_TRUE(seen.count(HWA_KELTO_MAC_TARGET)) << "the update tool's board";
}

// Each flag against the comparison (or comparisons) of type numbers it stands for in the glue and the
// diagnostics, as they were written there. Every library type is checked: the virtual functions, type 0
// and the newest hub generation fall inside or outside a range exactly as the numbers put them. The
// generation flags hold for the numbers that are no library type as well, as the comparisons did.
struct FlagRule {
    const char* name;
    bool (*flags)(u32 m);  // what the code asks now
    bool (*picked)(u32 m); // what it compared before
    bool generation;       // a generation flag: it holds for every number below the limit
};
constexpr u32 G101 = HWA_KELTO_MAC_G101, G102 = HWA_KELTO_MAC_G102, G103 = HWA_KELTO_MAC_G103,
              G104 = HWA_KELTO_MAC_G104, G105 = HWA_KELTO_MAC_G105, G107 = HWA_KELTO_MAC_G107,
              G108 = HWA_KELTO_MAC_G108, G109 = HWA_KELTO_MAC_G109, G111 = HWA_KELTO_MAC_G111,
              G112 = HWA_KELTO_MAC_G112, G114 = HWA_KELTO_MAC_G114, G116 = HWA_KELTO_MAC_G116,
              G117 = HWA_KELTO_MAC_G117, G118 = HWA_KELTO_MAC_G118, G119 = HWA_KELTO_MAC_G119,
              G120 = HWA_KELTO_MAC_G120, G121 = HWA_KELTO_MAC_G121, G122 = HWA_KELTO_MAC_G122,
              G123 = HWA_KELTO_MAC_G123, HUB_NEXT = HWA_KELTO_MAC_HUB_NEXT, G124 = HWA_KELTO_MAC_G124,
              G125 = HWA_KELTO_MAC_G125, G125_VF = HWA_KELTO_MAC_G125_VF, G126 = HWA_KELTO_MAC_G126,
              G127 = HWA_KELTO_MAC_G127, G127_VF = HWA_KELTO_MAC_G127_VF, G128 = HWA_KELTO_MAC_G128,
              G129 = HWA_KELTO_MAC_G129, G130 = HWA_KELTO_MAC_G130, G131 = HWA_KELTO_MAC_G131;
// clang-format off
#define HAS(flag) (_HwaKeltoMacHas(m, HWA_KELTO_CAP_##flag) != FALSE)
#define GENERATION(flag, comparison) {#flag ": " #comparison, [](u32 m) { return HAS(flag); }, [](u32 m) { return comparison; }, true}
#define RULE(flag, comparison) {#flag ": " #comparison, [](u32 m) { return HAS(flag); }, [](u32 m) { return comparison; }, false}
#define COMBINED(flags, comparison) {#flags ": " #comparison, [](u32 m) { return flags; }, [](u32 m) { return comparison; }, false}
const FlagRule kRules[] = {
    // generations, in every form the code wrote them (checked on every number below the limit)
    GENERATION(G102_CLASS, m >= G102),
    GENERATION(G103_CLASS, m >= G103),
    GENERATION(G104_CLASS, m >= G104),
    GENERATION(G105_CLASS, m >= G105),
    GENERATION(G105_CLASS, m > G104),
    GENERATION(G107_CLASS, m >= G107),
    GENERATION(G109_CLASS, m >= G109),
    GENERATION(G116_CLASS, m >= G116),
    GENERATION(G118_CLASS, m >= G118),
    GENERATION(G118_CLASS, m > G117),
    GENERATION(G124_CLASS, m >= G124),
    GENERATION(G124_CLASS, m > HUB_NEXT),
    GENERATION(G125_CLASS, m >= G125),
    RULE(G125_CLASS, m > G124), // differs from the form above only at 61, which is no type
    GENERATION(G126_CLASS, m >= G126),
    GENERATION(G126_CLASS, m > G125_VF),
    GENERATION(G127_CLASS, m >= G127),
    GENERATION(G127_CLASS, m > G126),
    GENERATION(G128_CLASS, m >= G128),
    GENERATION(G129_CLASS, m >= G129),
    GENERATION(G129_CLASS, m > G128),
    // the initialisation's command-register update and the shared-code type tests of the glue
    RULE(IO_SPACE, m >= G103),
    RULE(G102_CLASS, m != 0 && m != G101), // shared type >= g102
    RULE(CLEAR_NVM_SETUP, m >= G122),                     // shared type > g121
    // ranges and lists
    RULE(HUB, m >= G116 && m <= G123),
    RULE(HUBRIX, m >= G119 && m <= G123),
    RULE(EARLY_HUBRIX, m == G119 || m == G120),
    RULE(JUMBO_WORKAROUND, m >= G120 && m <= G123),
    RULE(K1, m > G119),
    RULE(FIFO_TEST_MODE, m > G120),
    RULE(SINGLE_PORT, m >= G119 && m <= HUB_NEXT),
    RULE(LANSEAL, m == G118 || m >= G125),
    RULE(LANSEAL_OFFLOAD, m == G118 || m == G119 || m == G120 || m == G125),
    RULE(LANSEAL_DESCRIPTORS, m >= G118 && m <= G123),
    RULE(TIMESYNC, m == G112 || m == G118 || m == G125 || m > G125_VF),
    RULE(G125_FILTERS, m == G125 || m >= G126),
    RULE(TUPLE_FILTER_OFFLOAD, m == G126 || m == G127 || m == G128),
    RULE(MSIX_FIVE_VECTORS, m == G112 || m >= G129),
    RULE(MSIX_G125_VECTORS, m >= G125 && m <= G128),
    RULE(VIRTUAL_FUNCTION, m == G125_VF || m == G127_VF),
    RULE(G124_FIRST_PARTS, m >= G124 && m <= G125),
    RULE(G129_SILICON, m == G129 || m == G130),
    RULE(G111_GENERATION, m == G111 || m == G112),
    RULE(EXTENDED_DESCRIPTORS, m >= G109 && m < G124),
    RULE(EXTENDED_CONTEXT, m >= 21 && m < G124),
    RULE(RSS, m == G118 || m > HUB_NEXT),
    RULE(PHY_RESET_BLOCK, m == G112 || m > HUB_NEXT),
    RULE(EEE_SETTINGS, m > G126 && m != G128),
    RULE(THERMAL_SENSOR, m >= G127 && m <= G128),
    RULE(SERDES_CTRL, m == G109 || m >= G124),
    RULE(NVM_PORT_SWAP, m == G109 || m >= G124),
    RULE(TX_NARROW_STATUS, m == G112 || m >= G118),
    RULE(OLD_NVM_SIGNATURE, m >= 3 && m <= 19),
    RULE(M88_PHY, m == G104 || m == G105 || m == G111),
    RULE(QEP_PHY, m == G107 || m == G108 || m == G109),
    RULE(TCVR_LOOPBACK_IN_PHY, m == G103 || m == G104 || m == G105),
    RULE(NO_DRIVER_LOADED, m == G101 || m == G102 || m == G103 || m == G104 || m == G105),
    RULE(DRIVER_LOADED_IN_MNG, m == G107 || m == G108),
    RULE(SERIAL_FLASH, m == G104 || m >= G107),            // erase through the serial-flash interface
    RULE(NO_FLASH_ACCESS, m == G128 || m == G130),
    RULE(NO_MAC_LOOPBACK_TEST, m >= G103 && m <= G105),
    RULE(MAC_LOOPBACK_COPPER_ONLY, m == G109 || (m >= G124 && m <= G126)),
    RULE(VQPOOL_TEST, (m >= G124 && m <= G128) || m == G118),
    RULE(NO_FIFO_TEST, m == G126 || m == G127 || m == G128),
    RULE(G129_FEATURE_TESTS, m == G129 || m == G131),
    RULE(HUB_PACKET_BUFFER_SIZE, m == G117 || m == G118),
    // combinations: the statistics rows, the diagnostics' MSI-X and overheating tests, the hub helper
    COMBINED(HAS(G102_CLASS) && !HAS(G124_CLASS), m >= G102 && m < G124),
    COMBINED(HAS(G102_CLASS) && !HAS(G129_SILICON), m >= G102 && m != G129 && m != G130),
    COMBINED(HAS(MSIX) && !HAS(VIRTUAL_FUNCTION),
             m == G112 || m == G124 || m == G125 || m == G126 || m == G127 || m == G128 || m == G129 || m == G130 ||
             m == G131),
    COMBINED(HAS(THERMAL_SENSOR) && !HAS(VIRTUAL_FUNCTION), m == G127 || m == G128),
    COMBINED(_HwaKeltoIsHubMacType(m) != FALSE, m >= G116 && m <= G123),
    COMBINED(_HwaKeltoIsHubMacType(m) && !HAS(HUBRIX), m == G116 || m == G117 || m == G118),
};
// clang-format on
#undef COMBINED
#undef RULE
#undef GENERATION
#undef HAS

TEST(KeltoMacTypeTable, FlagsPickTheTypesTheirComparisonsPicked) {
    const std::set<u32> generations = {
        HWA_KELTO_CAP_G102_CLASS, HWA_KELTO_CAP_G103_CLASS, HWA_KELTO_CAP_G104_CLASS,
        HWA_KELTO_CAP_G105_CLASS, HWA_KELTO_CAP_G107_CLASS, HWA_KELTO_CAP_G109_CLASS,
        HWA_KELTO_CAP_G116_CLASS, HWA_KELTO_CAP_G118_CLASS, HWA_KELTO_CAP_G124_CLASS,
        HWA_KELTO_CAP_G125_CLASS, HWA_KELTO_CAP_G126_CLASS, HWA_KELTO_CAP_G127_CLASS,
        HWA_KELTO_CAP_G128_CLASS, HWA_KELTO_CAP_G129_CLASS};
    for (u32 m = 0; m < HWA_KELTO_MAC_TYPE_LIMIT; m++) {
        const bool libraryType = _HwaKeltoFindMacTypeRow(m) != nullptr;
        for (const FlagRule& rule : kRules) {
            if (libraryType || rule.generation) {
                EXPECT_EQ(rule.flags(m), rule.picked(m)) << rule.name << ", number " << m;
            }
        }
        // A number that is no library type has no other flag: what a list or range of features picked
        // for it is not kept.
        for (u32 flag = 0; flag < HWA_KELTO_CAP_COUNT && !libraryType; flag++) {
            if (generations.count(flag) == 0) {
                EXPECT_FALSE(_HwaKeltoMacHas(m, static_cast<HWA_KELTO_CAPABILITY>(flag)))
                    << "flag " << flag << ", number " << m;
            }
        }
    }
}

// Each column against the chip lists of the switches it replaced in the glue (NVM sections of the image,
// the manageability checksums and their count, the alternative address, the default packet-buffer split).
TEST(KeltoMacTypeTable, ColumnsHoldWhatTheChipListsSaid) {
    for (u32 m = 0; m < HWA_KELTO_MAC_TYPE_LIMIT + 2; m++) {
        SCOPED_TRACE(testing::Message() << "number " << m);
        const HWA_KELTO_MAC_LAYOUT& l = _HwaKeltoMacLayout(m);
        const bool oneSection = m == G112 ||
                                (m >= G116 && m <= G123 && _HwaKeltoFindMacTypeRow(m) != nullptr) ||
                                m == G124 || m == G125 || m == G129 || m == G130;
        EXPECT_EQ(l.NvmSections, m == G109 ? 2u : oneSection ? 1u : 4u);

        HWA_KELTO_MNG_LAYOUT mng = HWA_KELTO_MNG_NONE;
        if (m == G104 || m == G105) {
            mng = HWA_KELTO_MNG_ASF;
        } else if (m == G107 || m == G108) {
            mng = HWA_KELTO_MNG_ASF_AND_ASF2;
        } else if (m == G109) {
            mng = HWA_KELTO_MNG_G109;
        } else if (m == G111) {
            mng = HWA_KELTO_MNG_G111;
        } else if (m == G114) {
            mng = HWA_KELTO_MNG_G114;
        } else if (m == G124 || m == G125 || m == G125_VF) {
            mng = HWA_KELTO_MNG_G124;
        } else if (m == G126) {
            mng = HWA_KELTO_MNG_G126;
        } else if (m == G127 || m == G128 || m == G129 || m == G131) {
            mng = HWA_KELTO_MNG_FIRMWARE_POINTERS;
        }
        EXPECT_EQ(l.MngChecksums, mng);
        const u32 count = m == G104 || m == G105 || m == G111 || m == G112                             ? 1u
                          : m == G107 || m == G108 || m == G109 || m == G114 || m == G124 || m == G125 ? 2u
                                                                                                       : 0u;
        EXPECT_EQ(l.MngChecksumCount, count);

        const bool fixed = m == G109 || m == G114 || m == G107 || m == G111;
        EXPECT_EQ(l.AlternateAddress, fixed       ? HWA_KELTO_ALT_FIXED
                                      : m == G125 ? HWA_KELTO_ALT_POINTER
                                                  : HWA_KELTO_ALT_NONE);
        if (m == G109 || m == G114) {
            EXPECT_EQ(l.AlternateAddressWord[0], 0x42);
            EXPECT_EQ(l.AlternateAddressWord[1], 0x52);
        }

        u32 pba = 0;
        if (m == G102 || m == G103 || m == G104 || m == G105 || m == G107) {
            pba = 40;
        } else if (m == G108) {
            pba = 24;
        } else if (m == G109 || m == G114 || m == G124) {
            pba = 32;
        } else if (m == G111) {
            pba = 16;
        } else if (m == G112) {
            pba = 20;
        } else if (m == G116) {
            pba = 10;
        } else if (m == G117 || m == G118) {
            pba = 6;
        } else if (m == G120 || m == G121) {
            pba = 18;
        } else if (m == G122 || m == G123) {
            pba = 19;
        }
        EXPECT_EQ(l.DefaultRxPacketBufferKb, pba);
    }
}

} // namespace
