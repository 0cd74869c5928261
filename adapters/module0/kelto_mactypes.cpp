// The library MAC types of the gigabit module: the row of each shared MAC type and the lookups.
#include "kelto_mactypes.h"

#include "shared/vesk_hw.h"

namespace {

// Flags that whole generations share.
constexpr u64 kEarly = HWA_KELTO_CAP_TRUST_EEPROM_SETTINGS | HWA_KELTO_CAP_MICROWIRE_TRIALS;
constexpr u64 kHub = HWA_KELTO_CAP_HUB | HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_SERIAL_FLASH |
                     HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kG124Class = HWA_KELTO_CAP_G124_CLASS | HWA_KELTO_CAP_MSIX | HWA_KELTO_CAP_IO_SPACE |
                           HWA_KELTO_CAP_EEC_PRESENT_CHECK | HWA_KELTO_CAP_EEC_ADDR_SIZE |
                           HWA_KELTO_CAP_SERIAL_FLASH | HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kG126Class = kG124Class | HWA_KELTO_CAP_G126_CLASS | HWA_KELTO_CAP_CSR_CONFIG_WINDOW |
                           HWA_KELTO_CAP_ROUTED_SHARED_CODE | HWA_KELTO_CAP_SIZE_WORD_FLAGGED;
constexpr u64 kG129Class = kG126Class | HWA_KELTO_CAP_G129_CLASS;

// What each library type can do. The type 0 row keeps what an adapter without a known type has always
// been given.
constexpr u64 kCapsNone = kEarly | HWA_KELTO_CAP_REGISTER_HOLE;
constexpr u64 kCapsG101 = kEarly | HWA_KELTO_CAP_OLD_REGISTER_LAYOUT | HWA_KELTO_CAP_REGISTER_HOLE;
constexpr u64 kCapsG102 = kEarly | HWA_KELTO_CAP_REGISTER_HOLE;
constexpr u64 kCapsG103 = kEarly | HWA_KELTO_CAP_IO_SPACE;
constexpr u64 kCapsG104 =
    kEarly | HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_SERIAL_FLASH | HWA_KELTO_CAP_CTRL_PIN_FLASH;
constexpr u64 kCapsG105 = kEarly | HWA_KELTO_CAP_IO_SPACE;
constexpr u64 kCapsG107 =
    HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_MICROWIRE_TRIALS | HWA_KELTO_CAP_SERIAL_FLASH;
constexpr u64 kCapsG108 = HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_EEPROM_SIZE_WORD |
                          HWA_KELTO_CAP_MICROWIRE_TRIALS | HWA_KELTO_CAP_SERIAL_FLASH;
constexpr u64 kCapsG109 = HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_TWO_TX_QUEUES |
                          HWA_KELTO_CAP_EEPROM_SIZE_WORD | HWA_KELTO_CAP_EEPROM_PRESENCE |
                          HWA_KELTO_CAP_EEC_PRESENT_CHECK | HWA_KELTO_CAP_SIZE_WORD |
                          HWA_KELTO_CAP_SERIAL_FLASH | HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kCapsG111 = HWA_KELTO_CAP_RISTAN | HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_TWO_TX_QUEUES |
                          HWA_KELTO_CAP_EEC_PRESENT_CHECK | HWA_KELTO_CAP_EEC_ADDR_SIZE |
                          HWA_KELTO_CAP_SERIAL_FLASH | HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kCapsG112 = kCapsG111 | HWA_KELTO_CAP_MSIX | HWA_KELTO_CAP_TWO_RX_QUEUES |
                          HWA_KELTO_CAP_G112_FLASH_OPCODES | HWA_KELTO_CAP_FLASH_ON_BAR1;
constexpr u64 kCapsG114 = HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_SAVE_CTRL_EXT | HWA_KELTO_CAP_TWO_TX_QUEUES |
                          HWA_KELTO_CAP_EEC_PRESENT_CHECK | HWA_KELTO_CAP_EEC_ADDR_SIZE |
                          HWA_KELTO_CAP_SIZE_WORD_FLAGGED | HWA_KELTO_CAP_SERIAL_FLASH |
                          HWA_KELTO_CAP_PARALLEL_FLASH_RETRY | HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kCapsG116 = kHub | HWA_KELTO_CAP_QUEUES_BY_PHY | HWA_KELTO_CAP_EEC_PRESENT_CHECK;
constexpr u64 kCapsG117 = kCapsG116;
constexpr u64 kCapsG118 = kHub | HWA_KELTO_CAP_TWO_TX_QUEUES | HWA_KELTO_CAP_TWO_RX_QUEUES;
constexpr u64 kCapsG119 = kCapsG118 | HWA_KELTO_CAP_EEC_PRESENT_CHECK;
constexpr u64 kCapsG120 = kCapsG119 | HWA_KELTO_CAP_CSR_CONFIG_WINDOW;
constexpr u64 kCapsG121 = kCapsG120 | HWA_KELTO_CAP_D3_CHECK | HWA_KELTO_CAP_HUB_CSUM_WORD3;
constexpr u64 kCapsG122 = kCapsG120 | HWA_KELTO_CAP_HUB_CSUM_WORD3 | HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR;
constexpr u64 kCapsG123 = kCapsG122;
constexpr u64 kCapsHubNext = HWA_KELTO_CAP_IO_SPACE | HWA_KELTO_CAP_TWO_TX_QUEUES |
                             HWA_KELTO_CAP_EEC_PRESENT_CHECK | HWA_KELTO_CAP_SERIAL_FLASH |
                             HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE;
constexpr u64 kCapsG124 = kG124Class | HWA_KELTO_CAP_SIZE_WORD_FLAGGED | HWA_KELTO_CAP_FLASH_ON_BAR1;
constexpr u64 kCapsG125 = kCapsG124 | HWA_KELTO_CAP_SERDES_SHUTDOWN | HWA_KELTO_CAP_ROUTED_SHARED_CODE;
constexpr u64 kCapsG125Vf = kG124Class | HWA_KELTO_CAP_FLASH_ON_BAR1;
constexpr u64 kCapsG126 = kG126Class | HWA_KELTO_CAP_G126_FLASH | HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR;
constexpr u64 kCapsG127 = kG126Class | HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ |
                          HWA_KELTO_CAP_BITBANG_CLEAR_ON_WRITE | HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR |
                          HWA_KELTO_CAP_NVM_FLASH_SIZE_WORD_28;
constexpr u64 kCapsG127Vf =
    kG126Class | HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ | HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR;
constexpr u64 kCapsG128 = kG126Class | HWA_KELTO_CAP_BACKPLANE_KX | HWA_KELTO_CAP_PHY_MODE_MEDIA |
                          HWA_KELTO_CAP_SIDEBAND_ACCESS | HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ |
                          HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR | HWA_KELTO_CAP_NO_FLASH |
                          HWA_KELTO_CAP_NO_FLASH_ACCESS;
constexpr u64 kCapsG129 = kG129Class | HWA_KELTO_CAP_INSTALL_G129 | HWA_KELTO_CAP_FLASH_WITHOUT_ADDRESS |
                          HWA_KELTO_CAP_FLSW | HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE;
constexpr u64 kCapsG130 = kG129Class | HWA_KELTO_CAP_INSTALL_G129 | HWA_KELTO_CAP_NO_FLASH_ACCESS |
                          HWA_KELTO_CAP_NO_FLASH_DESCRIPTION;
constexpr u64 kCapsG131 =
    kG129Class | HWA_KELTO_CAP_COPPER_2500 | HWA_KELTO_CAP_INSTALL_G131 | HWA_KELTO_CAP_FLSW;

} // namespace

// One row per line keeps the table readable as a table: library type <- shared type in the comment.
// clang-format off
constexpr HWA_KELTO_MAC_TYPE_ROW _HwaKeltoMacTypeTable[] = {
    {HWA_KELTO_MAC_NONE,     vesk_mac_undefined,  1, kCapsNone},     //  0 <-  0
    {HWA_KELTO_MAC_G101,     vesk_g101,           1, kCapsG101},     //  1 <-  1
    {HWA_KELTO_MAC_G102,     vesk_g102,           1, kCapsG102},     //  3 <-  2
    {HWA_KELTO_MAC_G103,     vesk_g103,           1, kCapsG103},     //  6 <-  3
    {HWA_KELTO_MAC_G104,     vesk_g104,           1, kCapsG104},     //  7 <-  4
    {HWA_KELTO_MAC_G105,     vesk_g105,           1, kCapsG105},     //  8 <-  5
    {HWA_KELTO_MAC_G105,     vesk_g105_rev3,      1, kCapsG105},     //  8 <-  6
    {HWA_KELTO_MAC_G105,     vesk_g106,           1, kCapsG105},     //  8 <-  7
    {HWA_KELTO_MAC_G105,     vesk_g106_rev3,      1, kCapsG105},     //  8 <-  8
    {HWA_KELTO_MAC_G107,     vesk_g107,           1, kCapsG107},     // 11 <-  9
    {HWA_KELTO_MAC_G107,     vesk_g107_rev2,      1, kCapsG107},     // 11 <- 10
    {HWA_KELTO_MAC_G108,     vesk_g108,           1, kCapsG108},     // 13 <- 11
    {HWA_KELTO_MAC_G108,     vesk_g108_rev2,      1, kCapsG108},     // 13 <- 12
    {HWA_KELTO_MAC_G109,     vesk_g109,           1, kCapsG109},     // 20 <- 13
    {HWA_KELTO_MAC_G109,     vesk_g110,           1, kCapsG109},     // 20 <- 14
    {HWA_KELTO_MAC_G111,     vesk_g111,           1, kCapsG111},     // 30 <- 15
    {HWA_KELTO_MAC_G112,     vesk_g112,           1, kCapsG112},     // 31 <- 16
    {HWA_KELTO_MAC_G112,     vesk_g113,           1, kCapsG112},     // 31 <- 17
    {HWA_KELTO_MAC_G114,     vesk_g114,           1, kCapsG114},     // 40 <- 18
    {HWA_KELTO_MAC_G116,     vesk_g116,           1, kCapsG116},     // 50 <- 19
    {HWA_KELTO_MAC_G117,     vesk_g117,           1, kCapsG117},     // 51 <- 20
    {HWA_KELTO_MAC_G118,     vesk_g118,           1, kCapsG118},     // 52 <- 21
    {HWA_KELTO_MAC_G119,     vesk_g119,           1, kCapsG119},     // 53 <- 22
    {HWA_KELTO_MAC_G120,     vesk_g120,           1, kCapsG120},     // 54 <- 23
    {HWA_KELTO_MAC_G121,     vesk_g121,           1, kCapsG121},     // 55 <- 24
    {HWA_KELTO_MAC_G122,     vesk_g122,           1, kCapsG122},     // 57 <- 25
    {HWA_KELTO_MAC_G123,     vesk_g123,           1, kCapsG123},     // 58 <- 26
    {HWA_KELTO_MAC_HUB_NEXT, vesk_hubrix_next,    1, kCapsHubNext},  // 59 <- 27
    {HWA_KELTO_MAC_G124,     vesk_g124,           4, kCapsG124},     // 60 <- 28
    {HWA_KELTO_MAC_G125,     vesk_g125,          16, kCapsG125},     // 62 <- 29
    {HWA_KELTO_MAC_G126,     vesk_g126,           8, kCapsG126},     // 64 <- 30
    {HWA_KELTO_MAC_G127,     vesk_g127,           8, kCapsG127},     // 65 <- 31
    {HWA_KELTO_MAC_G128,     vesk_g128,           8, kCapsG128},     // 67 <- 32
    {HWA_KELTO_MAC_G129,     vesk_g129,           4, kCapsG129},     // 68 <- 33
    {HWA_KELTO_MAC_G130,     vesk_g130,           2, kCapsG130},     // 69 <- 34
    {HWA_KELTO_MAC_G131,     vesk_g131,           4, kCapsG131},     // 70 <- 35
    {HWA_KELTO_MAC_G125_VF,  vesk_vf_g125,        1, kCapsG125Vf},   // 63 <- 36
    {HWA_KELTO_MAC_G127_VF,  vesk_vf_g127,        1, kCapsG127Vf},   // 66 <- 37
};
// clang-format on
const u32 _HwaKeltoMacTypeTableRows = sizeof(_HwaKeltoMacTypeTable) / sizeof(_HwaKeltoMacTypeTable[0]);
static_assert(sizeof(_HwaKeltoMacTypeTable) / sizeof(_HwaKeltoMacTypeTable[0]) == vesk_num_macs,
              "one row per shared MAC type");

namespace {

// Library type -> its first row, so that the lookups on every register access take no search.
constexpr u32 kNoRow = 0xFFu;
struct RowIndex {
    u8 Row[HWA_KELTO_MAC_TYPE_LIMIT];
};
constexpr RowIndex BuildRowIndex() {
    RowIndex index{};
    for (u32 type = 0; type < HWA_KELTO_MAC_TYPE_LIMIT; type++) {
        index.Row[type] = kNoRow;
    }
    for (u32 row = vesk_num_macs; row-- > 0;) {
        index.Row[_HwaKeltoMacTypeTable[row].LibraryType] = static_cast<u8>(row);
    }
    return index;
}
constexpr RowIndex kRowIndex = BuildRowIndex();

} // namespace

const HWA_KELTO_MAC_TYPE_ROW* _HwaKeltoFindMacTypeRow(u32 libraryType) {
    if (libraryType >= HWA_KELTO_MAC_TYPE_LIMIT || kRowIndex.Row[libraryType] == kNoRow) {
        return NULL;
    }
    return &_HwaKeltoMacTypeTable[kRowIndex.Row[libraryType]];
}

BOOLEAN _HwaKeltoMacHas(u32 libraryType, u64 capabilities) {
    const HWA_KELTO_MAC_TYPE_ROW* row = _HwaKeltoFindMacTypeRow(libraryType);
    return row != NULL && (row->Capabilities & capabilities) != 0 ? TRUE : FALSE;
}

u32 _HwaKeltoLibraryMacTypeFromShared(u32 sharedMacType) {
    return sharedMacType < _HwaKeltoMacTypeTableRows ? _HwaKeltoMacTypeTable[sharedMacType].LibraryType : 0;
}

BOOLEAN _HwaKeltoIsHubMacType(u32 macType) {
    return _HwaKeltoMacHas(macType, HWA_KELTO_CAP_HUB);
}
