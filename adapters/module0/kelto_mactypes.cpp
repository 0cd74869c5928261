// The library MAC types of the gigabit module: the row of each shared MAC type and the lookups.
#include "kelto_mactypes.h"

#include <initializer_list>

#include "shared/vesk_hw.h"

namespace {

// A capability set from a list of flags, and the union of two sets.
constexpr HWA_KELTO_CAPABILITIES Caps(std::initializer_list<HWA_KELTO_CAPABILITY> flags) {
    // The set starts with every word zero, so an empty list gives an empty set and a flag listed
    // twice still sets just one bit.
    HWA_KELTO_CAPABILITIES set{};
    for (HWA_KELTO_CAPABILITY flag : flags) {
        // A flag's number is its bit position across the whole array: flag 70 lands in word 70 /
        // 64 = 1 at bit 70 % 64 = 6. The constant has to be 64 bits wide, because a plain int
        // cannot be shifted as far as bit 63.
        set.Word[flag / 64] |= 1ull << (flag % 64);
    }
    return set;
}
// Both sets arrive by value, so a is a copy and the named constants used as operands stay
// unchanged. The operator only adds flags. A type that must lack a flag therefore has to be built
// from a base that never had it.
constexpr HWA_KELTO_CAPABILITIES operator|(HWA_KELTO_CAPABILITIES a, HWA_KELTO_CAPABILITIES b) {
    for (u32 i = 0; i < HWA_KELTO_CAPABILITY_WORDS; i++) {
        a.Word[i] |= b.Word[i];
    }
    return a;
}

// The generations: each has its own class flag and those of every generation before it.
constexpr HWA_KELTO_CAPABILITIES kFromG102 = Caps({HWA_KELTO_CAP_G102_CLASS});
// Each step is built on the one before, so one class flag answers "this generation or later":
// kFromG105 also carries the G102, G103 and G104 flags. A generation put into the middle has to be
// linked into the step after it, or later types miss its flag.
constexpr HWA_KELTO_CAPABILITIES kFromG103 = kFromG102 | Caps({HWA_KELTO_CAP_G103_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG104 = kFromG103 | Caps({HWA_KELTO_CAP_G104_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG105 = kFromG104 | Caps({HWA_KELTO_CAP_G105_CLASS});
// The g106 has no step of its own because its shared types map to the library type of the g105.
// The g108 has none either, and its row uses this set.
constexpr HWA_KELTO_CAPABILITIES kFromG107 = kFromG105 | Caps({HWA_KELTO_CAP_G107_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG109 = kFromG107 | Caps({HWA_KELTO_CAP_G109_CLASS});
// The chain goes straight from the g109 to the g116. The g111, g112 and g114 sets start from
// kFromG109, so a G116 class test is false for them and their differences rest on separate flags.
constexpr HWA_KELTO_CAPABILITIES kFromG116 = kFromG109 | Caps({HWA_KELTO_CAP_G116_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG118 = kFromG116 | Caps({HWA_KELTO_CAP_G118_CLASS});
// A class flag tells the place in the numbering, not the family. The g124 and later types carry
// the G116 and G118 class flags without being hub parts; that question belongs to
// HWA_KELTO_CAP_HUB.
constexpr HWA_KELTO_CAPABILITIES kFromG124 = kFromG118 | Caps({HWA_KELTO_CAP_G124_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG125 = kFromG124 | Caps({HWA_KELTO_CAP_G125_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG126 = kFromG125 | Caps({HWA_KELTO_CAP_G126_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG127 = kFromG126 | Caps({HWA_KELTO_CAP_G127_CLASS});
constexpr HWA_KELTO_CAPABILITIES kFromG128 = kFromG127 | Caps({HWA_KELTO_CAP_G128_CLASS});
// The end of the chain holds every class flag, which is why kGenerationFlags below uses it as a
// mask. A generation added after this one must become the new mask too, or numbers without a row
// lose its flag.
constexpr HWA_KELTO_CAPABILITIES kFromG129 = kFromG128 | Caps({HWA_KELTO_CAP_G129_CLASS});

// Flags that whole groups share.
constexpr HWA_KELTO_CAPABILITIES kEarly =
    Caps({HWA_KELTO_CAP_TRUST_EEPROM_SETTINGS, HWA_KELTO_CAP_MICROWIRE_TRIALS});
// Held by the g102 to g108 rows. It stays apart from kEarly because the g101 has kEarly without
// it, and the g107 and g108 have it without kEarly.
constexpr HWA_KELTO_CAPABILITIES kOldNvm = Caps({HWA_KELTO_CAP_OLD_NVM_SIGNATURE});
// Extended descriptors, and from the g111 on their context descriptors.
constexpr HWA_KELTO_CAPABILITIES kExtended = kFromG109 | Caps({HWA_KELTO_CAP_EXTENDED_DESCRIPTORS});
// The g109 stops at kExtended, so it has extended descriptors without extended context
// descriptors. Sets built from here have both.
constexpr HWA_KELTO_CAPABILITIES kExtendedContext = kExtended | Caps({HWA_KELTO_CAP_EXTENDED_CONTEXT});
// The base ends at the G109 class, and the G116 flag in this list brings the generation flags up
// to those of kFromG116. The EEC presence check is left out because the g118 lacks it; the g116
// row and kHubrix add it for themselves.
constexpr HWA_KELTO_CAPABILITIES kHub =
    kExtendedContext | Caps({HWA_KELTO_CAP_HUB, HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_SERIAL_FLASH,
                             HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE, HWA_KELTO_CAP_G116_CLASS});
// The hub parts from the g118 on, and the Hubrix parts among them.
constexpr HWA_KELTO_CAPABILITIES kHubG118 =
    kHub | kFromG118 | Caps({HWA_KELTO_CAP_LANSEAL_DESCRIPTORS, HWA_KELTO_CAP_TX_NARROW_STATUS});
// Covers the g119 to the g123. A flag added here reaches all of their rows, while one added to
// kHubG118 reaches the g118 as well.
constexpr HWA_KELTO_CAPABILITIES kHubrix =
    kHubG118 | Caps({HWA_KELTO_CAP_HUBRIX, HWA_KELTO_CAP_SINGLE_PORT, HWA_KELTO_CAP_EEC_PRESENT_CHECK});
// Starts from the bare class flags and not from kExtendedContext, so the g124 and everything built
// on it have neither the extended descriptor flag nor the extended context flag. Code that picks a
// descriptor format cannot infer those two from a class flag.
constexpr HWA_KELTO_CAPABILITIES kG124Class =
    kFromG124 |
    Caps({HWA_KELTO_CAP_MSIX, HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_EEC_PRESENT_CHECK,
          HWA_KELTO_CAP_EEC_ADDR_SIZE, HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE,
          HWA_KELTO_CAP_K1, HWA_KELTO_CAP_FIFO_TEST_MODE, HWA_KELTO_CAP_CLEAR_NVM_SETUP, HWA_KELTO_CAP_RSS,
          HWA_KELTO_CAP_PHY_RESET_BLOCK, HWA_KELTO_CAP_SERDES_CTRL, HWA_KELTO_CAP_NVM_PORT_SWAP,
          HWA_KELTO_CAP_TX_NARROW_STATUS});
// The g125 on, its virtual function included.
constexpr HWA_KELTO_CAPABILITIES kG125Class = kG124Class | kFromG125 | Caps({HWA_KELTO_CAP_LANSEAL});
// The base of every row from the g126 on, including the g127 virtual function. The g125 row has to
// list routed shared code, the flagged size word, time sync and the filters itself, because
// kG125Class also serves its virtual function, which lacks them.
constexpr HWA_KELTO_CAPABILITIES kG126Class =
    kG125Class | kFromG126 |
    Caps({HWA_KELTO_CAP_CSR_CONFIG_WINDOW, HWA_KELTO_CAP_ROUTED_SHARED_CODE, HWA_KELTO_CAP_SIZE_WORD_FLAGGED,
          HWA_KELTO_CAP_TIMESYNC, HWA_KELTO_CAP_G125_FILTERS});
// kFromG129 also fills in the G127 and G128 class flags that kG126Class does not have. kG125ToG128
// is left out, so these types have the five-vector MSI-X flag in place of the g125 vectors and no
// queue-pool test.
constexpr HWA_KELTO_CAPABILITIES kG129Class =
    kG126Class | kFromG129 | Caps({HWA_KELTO_CAP_MSIX_FIVE_VECTORS, HWA_KELTO_CAP_EEE_SETTINGS});
// The diagnostics' queue-pool test and the MSI-X vectors of the g125 to the g128.
constexpr HWA_KELTO_CAPABILITIES kG125ToG128 =
    Caps({HWA_KELTO_CAP_MSIX_G125_VECTORS, HWA_KELTO_CAP_VQPOOL_TEST});
// The g126 to the g128 physical functions.
constexpr HWA_KELTO_CAPABILITIES kG126ToG128 =
    kG125ToG128 | Caps({HWA_KELTO_CAP_TUPLE_FILTER_OFFLOAD, HWA_KELTO_CAP_NO_FIFO_TEST});

// What each library type can do. The type 0 row keeps what an adapter without a known type has always
// been given.
constexpr HWA_KELTO_CAPABILITIES kCapsNone = kEarly | Caps({HWA_KELTO_CAP_REGISTER_HOLE});
// Has no class flag at all, so every "this generation or later" test is false for the g101, as it
// is for type 0. It is the only row with the old register layout.
constexpr HWA_KELTO_CAPABILITIES kCapsG101 =
    kEarly |
    Caps({HWA_KELTO_CAP_OLD_REGISTER_LAYOUT, HWA_KELTO_CAP_REGISTER_HOLE, HWA_KELTO_CAP_NO_DRIVER_LOADED});
// The last row with the register hole. The I/O space flag begins with the next one, the g103.
constexpr HWA_KELTO_CAPABILITIES kCapsG102 =
    kEarly | kOldNvm | kFromG102 | Caps({HWA_KELTO_CAP_REGISTER_HOLE, HWA_KELTO_CAP_NO_DRIVER_LOADED});
constexpr HWA_KELTO_CAPABILITIES kCapsG103 =
    kEarly | kOldNvm | kFromG103 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_NO_MAC_LOOPBACK_TEST, HWA_KELTO_CAP_TCVR_LOOPBACK_IN_PHY,
          HWA_KELTO_CAP_NO_DRIVER_LOADED});
constexpr HWA_KELTO_CAPABILITIES kCapsG104 =
    kEarly | kOldNvm | kFromG104 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_CTRL_PIN_FLASH,
          HWA_KELTO_CAP_NO_MAC_LOOPBACK_TEST, HWA_KELTO_CAP_M88_PHY, HWA_KELTO_CAP_TCVR_LOOPBACK_IN_PHY,
          HWA_KELTO_CAP_NO_DRIVER_LOADED});
constexpr HWA_KELTO_CAPABILITIES kCapsG105 =
    kEarly | kOldNvm | kFromG105 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_NO_MAC_LOOPBACK_TEST, HWA_KELTO_CAP_M88_PHY,
          HWA_KELTO_CAP_TCVR_LOOPBACK_IN_PHY, HWA_KELTO_CAP_NO_DRIVER_LOADED});
// Lists the Microwire trials by name because kEarly would also bring the trust in the EEPROM
// settings, which ends with the g105. The driver-loaded flag changes here too: the g101 to g105
// have NO_DRIVER_LOADED, the g107 and g108 DRIVER_LOADED_IN_MNG, and later rows neither.
constexpr HWA_KELTO_CAPABILITIES kCapsG107 =
    kOldNvm | kFromG107 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_MICROWIRE_TRIALS, HWA_KELTO_CAP_SERIAL_FLASH,
          HWA_KELTO_CAP_QEP_PHY, HWA_KELTO_CAP_DRIVER_LOADED_IN_MNG});
// Differs from the g107 only by the EEPROM size word. Both end at the G107 class, so code that
// must tell them apart has to test that flag or the library type.
constexpr HWA_KELTO_CAPABILITIES kCapsG108 =
    kOldNvm | kFromG107 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_EEPROM_SIZE_WORD, HWA_KELTO_CAP_MICROWIRE_TRIALS,
          HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_QEP_PHY, HWA_KELTO_CAP_DRIVER_LOADED_IN_MNG});
constexpr HWA_KELTO_CAPABILITIES kCapsG109 =
    kExtended |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_TWO_TX_QUEUES, HWA_KELTO_CAP_EEPROM_SIZE_WORD,
          HWA_KELTO_CAP_EEPROM_PRESENCE, HWA_KELTO_CAP_EEC_PRESENT_CHECK, HWA_KELTO_CAP_SIZE_WORD,
          HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE, HWA_KELTO_CAP_SERDES_CTRL,
          HWA_KELTO_CAP_NVM_PORT_SWAP, HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY, HWA_KELTO_CAP_QEP_PHY});
// Shared by the g111 and g112, whose highest class flag is still that of the g109.
// HWA_KELTO_CAP_G111_GENERATION is what sets the pair apart, since no class flag does.
constexpr HWA_KELTO_CAPABILITIES kG111Generation =
    kExtendedContext |
    Caps({HWA_KELTO_CAP_RISTAN, HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_TWO_TX_QUEUES,
          HWA_KELTO_CAP_EEC_PRESENT_CHECK, HWA_KELTO_CAP_EEC_ADDR_SIZE, HWA_KELTO_CAP_SERIAL_FLASH,
          HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE, HWA_KELTO_CAP_G111_GENERATION});
constexpr HWA_KELTO_CAPABILITIES kCapsG111 = kG111Generation | Caps({HWA_KELTO_CAP_M88_PHY});
// The g112 leaves out the M88 PHY flag of the g111. It is the first row in the numbering with
// MSI-X, and it shares the five-vector flag with the much later g129 class.
constexpr HWA_KELTO_CAPABILITIES kCapsG112 =
    kG111Generation |
    Caps({HWA_KELTO_CAP_MSIX, HWA_KELTO_CAP_TWO_RX_QUEUES, HWA_KELTO_CAP_G112_FLASH_OPCODES,
          HWA_KELTO_CAP_FLASH_ON_BAR1, HWA_KELTO_CAP_TIMESYNC, HWA_KELTO_CAP_MSIX_FIVE_VECTORS,
          HWA_KELTO_CAP_PHY_RESET_BLOCK, HWA_KELTO_CAP_TX_NARROW_STATUS});
// Built on kExtendedContext and not on kG111Generation, so despite its higher number it has
// neither the RISTAN flag nor the g111 generation flag.
constexpr HWA_KELTO_CAPABILITIES kCapsG114 =
    kExtendedContext |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_SAVE_CTRL_EXT, HWA_KELTO_CAP_TWO_TX_QUEUES,
          HWA_KELTO_CAP_EEC_PRESENT_CHECK, HWA_KELTO_CAP_EEC_ADDR_SIZE, HWA_KELTO_CAP_SIZE_WORD_FLAGGED,
          HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_PARALLEL_FLASH_RETRY, HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE});
// The g116 and g117 have the queues-by-PHY flag where other hub rows list two transmit and two
// receive queues. A test of the two-queue flags alone is false for them.
constexpr HWA_KELTO_CAPABILITIES kCapsG116 =
    kHub | Caps({HWA_KELTO_CAP_QUEUES_BY_PHY, HWA_KELTO_CAP_EEC_PRESENT_CHECK});
// Takes the whole g116 set, so a change to kCapsG116 also changes the g117.
constexpr HWA_KELTO_CAPABILITIES kCapsG117 = kCapsG116 | Caps({HWA_KELTO_CAP_HUB_PACKET_BUFFER_SIZE});
constexpr HWA_KELTO_CAPABILITIES kCapsG118 =
    kHubG118 | Caps({HWA_KELTO_CAP_TWO_TX_QUEUES, HWA_KELTO_CAP_TWO_RX_QUEUES, HWA_KELTO_CAP_LANSEAL,
                     HWA_KELTO_CAP_LANSEAL_OFFLOAD, HWA_KELTO_CAP_TIMESYNC, HWA_KELTO_CAP_RSS,
                     HWA_KELTO_CAP_VQPOOL_TEST, HWA_KELTO_CAP_HUB_PACKET_BUFFER_SIZE});
constexpr HWA_KELTO_CAPABILITIES kCapsG119 =
    kHubrix | Caps({HWA_KELTO_CAP_TWO_TX_QUEUES, HWA_KELTO_CAP_TWO_RX_QUEUES, HWA_KELTO_CAP_EARLY_HUBRIX,
                    HWA_KELTO_CAP_LANSEAL_OFFLOAD});
// Builds on the g119 row and so keeps EARLY_HUBRIX and LANSEAL_OFFLOAD. kLaterHubrix starts again
// from kHubrix because OR cannot take those two away.
constexpr HWA_KELTO_CAPABILITIES kCapsG120 =
    kCapsG119 | Caps({HWA_KELTO_CAP_CSR_CONFIG_WINDOW, HWA_KELTO_CAP_JUMBO_WORKAROUND, HWA_KELTO_CAP_K1});
// From the g121 on the Hubrix parts drop what only the first two had.
constexpr HWA_KELTO_CAPABILITIES kLaterHubrix =
    kHubrix | Caps({HWA_KELTO_CAP_TWO_TX_QUEUES, HWA_KELTO_CAP_TWO_RX_QUEUES, HWA_KELTO_CAP_CSR_CONFIG_WINDOW,
                    HWA_KELTO_CAP_JUMBO_WORKAROUND, HWA_KELTO_CAP_K1, HWA_KELTO_CAP_FIFO_TEST_MODE,
                    HWA_KELTO_CAP_HUB_CSUM_WORD3});
// The D3 check belongs to the g121 alone, so it stays out of kLaterHubrix, which the g122 and g123
// share.
constexpr HWA_KELTO_CAPABILITIES kCapsG121 = kLaterHubrix | Caps({HWA_KELTO_CAP_D3_CHECK});
constexpr HWA_KELTO_CAPABILITIES kCapsG122 =
    kLaterHubrix | Caps({HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR, HWA_KELTO_CAP_CLEAR_NVM_SETUP});
// The g123 has exactly the capabilities of the g122, and its row shares the layout as well. A flag
// meant for only one of them needs separate sets first.
constexpr HWA_KELTO_CAPABILITIES kCapsG123 = kCapsG122;
// Has the G116 and G118 class flags but is not built on kHub, so _HwaKeltoIsHubMacType answers
// FALSE for it. The I/O space and flash flags that kHub would have brought are listed here one by
// one.
constexpr HWA_KELTO_CAPABILITIES kCapsHubNext =
    kExtendedContext | kFromG118 |
    Caps({HWA_KELTO_CAP_IO_SPACE, HWA_KELTO_CAP_TWO_TX_QUEUES, HWA_KELTO_CAP_EEC_PRESENT_CHECK,
          HWA_KELTO_CAP_SERIAL_FLASH, HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE, HWA_KELTO_CAP_K1,
          HWA_KELTO_CAP_FIFO_TEST_MODE, HWA_KELTO_CAP_SINGLE_PORT, HWA_KELTO_CAP_CLEAR_NVM_SETUP,
          HWA_KELTO_CAP_TX_NARROW_STATUS});
constexpr HWA_KELTO_CAPABILITIES kCapsG124 =
    kG124Class |
    Caps({HWA_KELTO_CAP_SIZE_WORD_FLAGGED, HWA_KELTO_CAP_FLASH_ON_BAR1, HWA_KELTO_CAP_G124_FIRST_PARTS,
          HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY, HWA_KELTO_CAP_VQPOOL_TEST});
// Compared with its virtual function below, this row adds the flagged size word, SERDES shutdown,
// routed shared code, LANSEAL offload, time sync, the filters and the first-parts flag. These
// cannot move into kG125Class without reaching the virtual function.
constexpr HWA_KELTO_CAPABILITIES kCapsG125 =
    kG125Class | kG125ToG128 |
    Caps({HWA_KELTO_CAP_SIZE_WORD_FLAGGED, HWA_KELTO_CAP_FLASH_ON_BAR1, HWA_KELTO_CAP_SERDES_SHUTDOWN,
          HWA_KELTO_CAP_ROUTED_SHARED_CODE, HWA_KELTO_CAP_LANSEAL_OFFLOAD, HWA_KELTO_CAP_TIMESYNC,
          HWA_KELTO_CAP_G125_FILTERS, HWA_KELTO_CAP_G124_FIRST_PARTS,
          HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY});
constexpr HWA_KELTO_CAPABILITIES kCapsG125Vf =
    kG125Class | kG125ToG128 |
    Caps({HWA_KELTO_CAP_FLASH_ON_BAR1, HWA_KELTO_CAP_VIRTUAL_FUNCTION,
          HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY});
constexpr HWA_KELTO_CAPABILITIES kCapsG126 =
    kG126Class | kG126ToG128 |
    Caps({HWA_KELTO_CAP_G126_FLASH, HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR,
          HWA_KELTO_CAP_MAC_LOOPBACK_COPPER_ONLY});
// kG126Class ends at the G126 class, so kFromG127 is needed to add this generation's own flag.
constexpr HWA_KELTO_CAPABILITIES kCapsG127 =
    kG126Class | kFromG127 | kG126ToG128 |
    Caps({HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ, HWA_KELTO_CAP_BITBANG_CLEAR_ON_WRITE,
          HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR, HWA_KELTO_CAP_NVM_FLASH_SIZE_WORD_28,
          HWA_KELTO_CAP_EEE_SETTINGS, HWA_KELTO_CAP_THERMAL_SENSOR});
// Uses kG125ToG128 where the physical function uses kG126ToG128, so it lacks the tuple filter
// offload and NO_FIFO_TEST. It also lacks the clear-on-write bit-bang flag and the word 28 flash
// size.
constexpr HWA_KELTO_CAPABILITIES kCapsG127Vf =
    kG126Class | kFromG127 | kG125ToG128 |
    Caps({HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ, HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR,
          HWA_KELTO_CAP_VIRTUAL_FUNCTION, HWA_KELTO_CAP_EEE_SETTINGS, HWA_KELTO_CAP_THERMAL_SENSOR});
// The EEE settings show why features have flags of their own: the g127 and the g129 have them and
// the g128 between them does not, so no class test could stand in.
constexpr HWA_KELTO_CAPABILITIES kCapsG128 =
    kG126Class | kFromG128 | kG126ToG128 |
    Caps({HWA_KELTO_CAP_BACKPLANE_KX, HWA_KELTO_CAP_PHY_MODE_MEDIA, HWA_KELTO_CAP_SIDEBAND_ACCESS,
          HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ, HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR, HWA_KELTO_CAP_NO_FLASH,
          HWA_KELTO_CAP_NO_FLASH_ACCESS, HWA_KELTO_CAP_THERMAL_SENSOR});
constexpr HWA_KELTO_CAPABILITIES kCapsG129 =
    kG129Class | Caps({HWA_KELTO_CAP_INSTALL_G129, HWA_KELTO_CAP_FLASH_WITHOUT_ADDRESS, HWA_KELTO_CAP_FLSW,
                       HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE, HWA_KELTO_CAP_G129_SILICON,
                       HWA_KELTO_CAP_G129_FEATURE_TESTS});
// Shares the silicon and install flags with the g129, but has no FLSW and no feature tests. The
// g131 is the reverse: it has those two and not the g129 silicon flag.
constexpr HWA_KELTO_CAPABILITIES kCapsG130 =
    kG129Class | Caps({HWA_KELTO_CAP_INSTALL_G129, HWA_KELTO_CAP_NO_FLASH_ACCESS,
                       HWA_KELTO_CAP_NO_FLASH_DESCRIPTION, HWA_KELTO_CAP_G129_SILICON});
constexpr HWA_KELTO_CAPABILITIES kCapsG131 =
    kG129Class | Caps({HWA_KELTO_CAP_COPPER_2500, HWA_KELTO_CAP_INSTALL_G131, HWA_KELTO_CAP_FLSW,
                       HWA_KELTO_CAP_G129_FEATURE_TESTS});

// The columns of each library type (defaults: four NVM sections, no manageability checksums, no
// alternative address, no default packet-buffer split).
constexpr HWA_KELTO_MAC_LAYOUT kLayoutNone = {};
// Members left out of these initializers keep the defaults of HWA_KELTO_MAC_LAYOUT, so this layout
// differs from kLayoutNone only in its packet-buffer split. It serves the g102 and the g103.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutEarly = {.DefaultRxPacketBufferKb = 40};
// Also the layout of the g105 and g106 rows, so a change made for the g104 reaches five rows.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG104 = {
    .MngChecksums = HWA_KELTO_MNG_ASF, .MngChecksumCount = 1, .DefaultRxPacketBufferKb = 40};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG107 = {.MngChecksums = HWA_KELTO_MNG_ASF_AND_ASF2,
                                              .MngChecksumCount = 2,
                                              .AlternateAddress = HWA_KELTO_ALT_FIXED,
                                              .AlternateAddressWord = {0x9B, 0x9B},
                                              .DefaultRxPacketBufferKb = 40};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG108 = {
    .MngChecksums = HWA_KELTO_MNG_ASF_AND_ASF2, .MngChecksumCount = 2, .DefaultRxPacketBufferKb = 24};
// The only layout with two NVM sections; the others keep the default four or set one.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG109 = {.NvmSections = 2,
                                              .MngChecksums = HWA_KELTO_MNG_G109,
                                              .MngChecksumCount = 2,
                                              .AlternateAddress = HWA_KELTO_ALT_FIXED,
                                              .AlternateAddressWord = {0x42, 0x52},
                                              .DefaultRxPacketBufferKb = 32};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG111 = {.MngChecksums = HWA_KELTO_MNG_G111,
                                              .MngChecksumCount = 1,
                                              .AlternateAddress = HWA_KELTO_ALT_FIXED,
                                              .AlternateAddressWord = {0x80, 0x80},
                                              .DefaultRxPacketBufferKb = 16};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG112 = {
    .NvmSections = 1, .MngChecksumCount = 1, .DefaultRxPacketBufferKb = 20};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG114 = {.MngChecksums = HWA_KELTO_MNG_G114,
                                              .MngChecksumCount = 2,
                                              .AlternateAddress = HWA_KELTO_ALT_FIXED,
                                              .AlternateAddressWord = {0x42, 0x52},
                                              .DefaultRxPacketBufferKb = 32};
// The platform-hub parts keep one NVM section.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG116 = {.NvmSections = 1, .DefaultRxPacketBufferKb = 10};
// Serves the g118 as well as the g117.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG117 = {.NvmSections = 1, .DefaultRxPacketBufferKb = 6};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG119 = {.NvmSections = 1};
// Serves the g121 as well as the g120. The g119 has a layout of its own because it gives no
// default packet-buffer split.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG120 = {.NvmSections = 1, .DefaultRxPacketBufferKb = 18};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG122 = {.NvmSections = 1, .DefaultRxPacketBufferKb = 19};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG124 = {.NvmSections = 1,
                                              .MngChecksums = HWA_KELTO_MNG_G124,
                                              .MngChecksumCount = 2,
                                              .DefaultRxPacketBufferKb = 32};
// The only layout that reaches its alternative address through a pointer; the others that have one
// use the fixed kind. Code reading AlternateAddressWord must look at AlternateAddress first,
// because the words mean different things in the two cases.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG125 = {.NvmSections = 1,
                                              .MngChecksums = HWA_KELTO_MNG_G124,
                                              .MngChecksumCount = 2,
                                              .AlternateAddress = HWA_KELTO_ALT_POINTER,
                                              .AlternateAddressWord = {0x56, 0x59}};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG125Vf = {.MngChecksums = HWA_KELTO_MNG_G124};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG126 = {.MngChecksums = HWA_KELTO_MNG_G126};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutFirmwarePointers = {.MngChecksums = HWA_KELTO_MNG_FIRMWARE_POINTERS};
// Same checksum list as kLayoutFirmwarePointers, but with one NVM section instead of the default
// four.
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG129 = {.NvmSections = 1,
                                              .MngChecksums = HWA_KELTO_MNG_FIRMWARE_POINTERS};
constexpr HWA_KELTO_MAC_LAYOUT kLayoutG130 = {.NvmSections = 1};

} // namespace

// One row per line keeps the table readable as a table: library type <- shared type in the comment.
// clang-format off
constexpr HWA_KELTO_MAC_TYPE_ROW _HwaKeltoMacTypeTable[] = {
    {HWA_KELTO_MAC_NONE,     vesk_mac_undefined,  1, kCapsNone,     kLayoutNone},             //  0 <-  0
    {HWA_KELTO_MAC_G101,     vesk_g101,           1, kCapsG101,     kLayoutNone},             //  1 <-  1
    {HWA_KELTO_MAC_G102,     vesk_g102,           1, kCapsG102,     kLayoutEarly},            //  3 <-  2
    {HWA_KELTO_MAC_G103,     vesk_g103,           1, kCapsG103,     kLayoutEarly},            //  6 <-  3
    {HWA_KELTO_MAC_G104,     vesk_g104,           1, kCapsG104,     kLayoutG104},             //  7 <-  4
    {HWA_KELTO_MAC_G105,     vesk_g105,           1, kCapsG105,     kLayoutG104},             //  8 <-  5
    {HWA_KELTO_MAC_G105,     vesk_g105_rev3,      1, kCapsG105,     kLayoutG104},             //  8 <-  6
    {HWA_KELTO_MAC_G105,     vesk_g106,           1, kCapsG105,     kLayoutG104},             //  8 <-  7
    {HWA_KELTO_MAC_G105,     vesk_g106_rev3,      1, kCapsG105,     kLayoutG104},             //  8 <-  8
    {HWA_KELTO_MAC_G107,     vesk_g107,           1, kCapsG107,     kLayoutG107},             // 11 <-  9
    {HWA_KELTO_MAC_G107,     vesk_g107_rev2,      1, kCapsG107,     kLayoutG107},             // 11 <- 10
    {HWA_KELTO_MAC_G108,     vesk_g108,           1, kCapsG108,     kLayoutG108},             // 13 <- 11
    {HWA_KELTO_MAC_G108,     vesk_g108_rev2,      1, kCapsG108,     kLayoutG108},             // 13 <- 12
    {HWA_KELTO_MAC_G109,     vesk_g109,           1, kCapsG109,     kLayoutG109},             // 20 <- 13
    {HWA_KELTO_MAC_G109,     vesk_g110,           1, kCapsG109,     kLayoutG109},             // 20 <- 14
    {HWA_KELTO_MAC_G111,     vesk_g111,           1, kCapsG111,     kLayoutG111},             // 30 <- 15
    {HWA_KELTO_MAC_G112,     vesk_g112,           1, kCapsG112,     kLayoutG112},             // 31 <- 16
    {HWA_KELTO_MAC_G112,     vesk_g113,           1, kCapsG112,     kLayoutG112},             // 31 <- 17
    {HWA_KELTO_MAC_G114,     vesk_g114,           1, kCapsG114,     kLayoutG114},             // 40 <- 18
    {HWA_KELTO_MAC_G116,     vesk_g116,           1, kCapsG116,     kLayoutG116},             // 50 <- 19
    {HWA_KELTO_MAC_G117,     vesk_g117,           1, kCapsG117,     kLayoutG117},             // 51 <- 20
    {HWA_KELTO_MAC_G118,     vesk_g118,           1, kCapsG118,     kLayoutG117},             // 52 <- 21
    {HWA_KELTO_MAC_G119,     vesk_g119,           1, kCapsG119,     kLayoutG119},             // 53 <- 22
    {HWA_KELTO_MAC_G120,     vesk_g120,           1, kCapsG120,     kLayoutG120},             // 54 <- 23
    {HWA_KELTO_MAC_G121,     vesk_g121,           1, kCapsG121,     kLayoutG120},             // 55 <- 24
    {HWA_KELTO_MAC_G122,     vesk_g122,           1, kCapsG122,     kLayoutG122},             // 57 <- 25
    {HWA_KELTO_MAC_G123,     vesk_g123,           1, kCapsG123,     kLayoutG122},             // 58 <- 26
    {HWA_KELTO_MAC_HUB_NEXT, vesk_hubrix_next,    1, kCapsHubNext,  kLayoutNone},             // 59 <- 27
    {HWA_KELTO_MAC_G124,     vesk_g124,           4, kCapsG124,     kLayoutG124},             // 60 <- 28
    {HWA_KELTO_MAC_G125,     vesk_g125,          16, kCapsG125,     kLayoutG125},             // 62 <- 29
    {HWA_KELTO_MAC_G126,     vesk_g126,           8, kCapsG126,     kLayoutG126},             // 64 <- 30
    {HWA_KELTO_MAC_G127,     vesk_g127,           8, kCapsG127,     kLayoutFirmwarePointers}, // 65 <- 31
    {HWA_KELTO_MAC_G128,     vesk_g128,           8, kCapsG128,     kLayoutFirmwarePointers}, // 67 <- 32
    {HWA_KELTO_MAC_G129,     vesk_g129,           4, kCapsG129,     kLayoutG129},             // 68 <- 33
    {HWA_KELTO_MAC_G130,     vesk_g130,           2, kCapsG130,     kLayoutG130},             // 69 <- 34
    {HWA_KELTO_MAC_G131,     vesk_g131,           4, kCapsG131,     kLayoutFirmwarePointers}, // 70 <- 35
    {HWA_KELTO_MAC_G125_VF,  vesk_vf_g125,        1, kCapsG125Vf,   kLayoutG125Vf},           // 63 <- 36
    {HWA_KELTO_MAC_G127_VF,  vesk_vf_g127,        1, kCapsG127Vf,   kLayoutNone},             // 66 <- 37
};
// clang-format on
const u32 _HwaKeltoMacTypeTableRows = sizeof(_HwaKeltoMacTypeTable) / sizeof(_HwaKeltoMacTypeTable[0]);
// Stops the build when a shared type is added without a row. It checks the count and not the
// order: the rows must stand in the order of the shared types, because
// _HwaKeltoLibraryMacTypeFromShared uses the shared type directly as the row index.
static_assert(sizeof(_HwaKeltoMacTypeTable) / sizeof(_HwaKeltoMacTypeTable[0]) == vesk_num_macs,
              "one row per shared MAC type");

namespace {

// The generation flags: the ones a number that is no library type takes from the number below it.
constexpr HWA_KELTO_CAPABILITIES kGenerationFlags = kFromG129;

// Library type -> its first row, and every number below the limit -> its capabilities, so that the
// lookups on every register access take no search. A number that no shared type gives (2, 4, 56, ...)
// has no row; it keeps the generation flags its place in the numbering gives it, and no other flag.
constexpr u32 kNoRow = 0xFFu;
// TypeIndex has one entry for each number from 0 up to the limit, so a library type has to be
// usable as an index unchanged. Building this for another module number fails here.
static_assert(HWA_KELTO_MODULE == 0, "module 0's library types index the tables by their whole value");
struct TypeIndex {
    // One byte is enough while the row numbers stay below 0xFF, the value that marks a number
    // without a row.
    u8 Row[HWA_KELTO_MAC_TYPE_LIMIT];
    // Holds a full copy of the set for each number, so a capability test reads this array alone
    // and never goes through Row or the table.
    HWA_KELTO_CAPABILITIES Capabilities[HWA_KELTO_MAC_TYPE_LIMIT];
};
// Works in three passes whose order matters: mark every number as having no row, enter the rows,
// then fill in the capabilities, which need the finished row entries.
constexpr TypeIndex BuildTypeIndex() {
    TypeIndex index{};
    for (u32 type = 0; type < HWA_KELTO_MAC_TYPE_LIMIT; type++) {
        // Zero cannot mean "no row", because row 0 is the real entry of the undefined type.
        index.Row[type] = kNoRow;
    }
    // Runs from the last row to the first so that the lowest row is written last and wins: library
    // type 8 has rows 5 to 8 and ends up with 5. Testing before the decrement lets the unsigned
    // counter reach row 0 without wrapping inside the body.
    for (u32 row = vesk_num_macs; row-- > 0;) {
        index.Row[_HwaKeltoMacTypeTable[row].LibraryType] = static_cast<u8>(row);
    }
    // Must run upward, because a number without a row reads the finished entry just below it. In a
    // run such as 4 and 5, the flags pass from 3 to 4 and then to 5.
    for (u32 type = 0; type < HWA_KELTO_MAC_TYPE_LIMIT; type++) {
        if (index.Row[type] != kNoRow) {
            index.Capabilities[type] = _HwaKeltoMacTypeTable[index.Row[type]].Capabilities;
        } else if (type > 0) {
            // Keeps only the class flags of the number below. Type 56 follows 55, the g121, and so
            // gets the classes up to G118 but not the hub flag; type 2 follows the g101, which has
            // no class flag, and gets nothing. The type > 0 test above keeps type - 1 from
            // wrapping.
            for (u32 i = 0; i < HWA_KELTO_CAPABILITY_WORDS; i++) {
                index.Capabilities[type].Word[i] =
                    index.Capabilities[type - 1].Word[i] & kGenerationFlags.Word[i];
            }
        }
    }
    return index;
}
// Being constexpr, the index is built by the compiler and is ready before any code runs. A library
// type at or past the limit would write outside the arrays and so break the build.
constexpr TypeIndex kTypeIndex = BuildTypeIndex();

} // namespace

// A number without a row gets the default layout and takes nothing from the number below it,
// unlike its capabilities. The reference is to static data, so callers need neither a null check
// nor a release.
const HWA_KELTO_MAC_LAYOUT& _HwaKeltoMacLayout(u32 libraryType) {
    const HWA_KELTO_MAC_TYPE_ROW* row = _HwaKeltoFindMacTypeRow(libraryType);
    return row != NULL ? row->Layout : kLayoutNone;
}

// Returns the first row of the type, so for a library type that several shared types use,
// SharedType-specific details are lost: asking for 8 gives the row of vesk_g105 even on a g106.
const HWA_KELTO_MAC_TYPE_ROW* _HwaKeltoFindMacTypeRow(u32 libraryType) {
    // The range test has to come first, since it guards the array access to its right.
    if (libraryType >= HWA_KELTO_MAC_TYPE_LIMIT || kTypeIndex.Row[libraryType] == kNoRow) {
        return NULL;
    }
    return &_HwaKeltoMacTypeTable[kTypeIndex.Row[libraryType]];
}

// Answers FALSE for a type or a flag out of range, so callers can pass a number they have not
// checked. A number below the limit but without a row can still answer TRUE, though only for a
// class flag.
BOOLEAN _HwaKeltoMacHas(u32 libraryType, HWA_KELTO_CAPABILITY capability) {
    if (libraryType >= HWA_KELTO_MAC_TYPE_LIMIT || capability >= HWA_KELTO_CAP_COUNT) {
        return FALSE;
    }
    const HWA_KELTO_CAPABILITIES& set = kTypeIndex.Capabilities[libraryType];
    // Undoes the packing in Caps: flag 70 is read from word 1, shifted down by 6 and masked to one
    // bit. The conditional turns the 64-bit result into a proper BOOLEAN.
    return (set.Word[capability / 64] >> (capability % 64)) & 1u ? TRUE : FALSE;
}

// Several shared types can give one library type, so this cannot be reversed: 5, 6, 7 and 8 all
// become 8. A value past the table gives 0, the same answer as the undefined type, and callers
// cannot tell the two apart.
u32 _HwaKeltoLibraryMacTypeFromShared(u32 sharedMacType) {
    return sharedMacType < _HwaKeltoMacTypeTableRows ? _HwaKeltoMacTypeTable[sharedMacType].LibraryType : 0;
}

// TRUE for types 50 to 55, 57 and 58. Type 56 has no row and inherits only class flags, and type
// 59 does not list the hub flag, so both give FALSE.
BOOLEAN _HwaKeltoIsHubMacType(u32 macType) {
    return _HwaKeltoMacHas(macType, HWA_KELTO_CAP_HUB);
}
