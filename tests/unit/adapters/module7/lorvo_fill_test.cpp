// The 100-gigabit operation-table fill: which rows apply for each open mode, and what the table then holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicegen_i.h"
#include "hwaflash.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"
#include "module7/lorvo_link.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_pf_vsi.h"
#include "module7/lorvo_pkg.h"
#include "module7/lorvo_rings.h"
#include "module7/lorvo_spi.h"
#include "module7/lorvo_toolsq.h"
#include "module7/lorvo_traffic.h"
#include "module7/lorvo_update.h"

namespace {

// The fill's groups as the table below numbers them (the NVM programming mode is asked between the first
// two).
constexpr int kGroupNumbers[] = {1, 3, 4, 5, 6, 7, 8, 9};

struct FillCase {
    const char* name;
    u32 storedFlags;
    u32 fillFlags;
    u32 mode; // NVM programming mode
    bool flashWindow;
    std::vector<std::string> rows; // "group.row" of every row that applies
};

struct FillAdapter {
    explicit FillAdapter(const FillCase& c) : adapter(std::make_unique<HWA_ADAPTER_STRUCTURE>()) {
        adapter->InitFlags = c.storedFlags;
        adapter->FlashInfo.MappedWindow = c.flashWindow ? &window : nullptr;
        context = {adapter.get(), HWA_LORVO_MAC_L2, c.fillFlags, c.mode};
    }
    std::vector<std::string> AppliedRows() const {
        std::vector<std::string> applied;
        for (u32 g = 0; g < _HwaLorvoFillGroupCount; g++) {
            const HWA_FILL& group = _HwaLorvoFillGroups[g];
            for (u32 r = 0; r < group.Count; r++) {
                if (group.Rows[r].Applies(&context)) {
                    applied.push_back(std::to_string(kGroupNumbers[g]) + "." + std::to_string(r));
                }
            }
        }
        return applied;
    }
    HWA_ADAPTER_FUNCTIONS Table() const {
        HWA_ADAPTER_FUNCTIONS table{};
        for (u32 g = 0; g < _HwaLorvoFillGroupCount; g++) {
            _HwaApplyFill(&table, &context, _HwaLorvoFillGroups[g]);
        }
        return table;
    }
    std::unique_ptr<HWA_ADAPTER_STRUCTURE> adapter;
    HWA_FILL_CONTEXT context{};
    u32 window = 0;
};

// Rows: group 1 {0 adapter operations, 1 PFA records, 2 write activate and firmware log, 3 packages, 4 image
// checks, 5 firmware version and status and the LED}; group 3
// {0 MAC address by admin command unless blank, 1 control queues, 2 NVM configuration, 3 factory settings};
// group 4 {0 shadow RAM, 1 blank-flash writes, 2 shadow-RAM writes, 3 MAC address through the PFA}; group 5
// {0 flash, 1 window reads, 2 SPI reads, 3 command reads, 4 SPI writes, 5 modules, 6 module and image
// updates}; group 6 {0 ALT RAM}; group 8 {0 transmit resource count, 1 link questions, 2 rings, 3 test
// traffic, 4 maximum packet size, statistics and promiscuous mode}; group 9 {0 sideband registers, 1 link,
// FEC, I2C}.
const FillCase kFillCases[] = {
    {"update tool", 0x60000000, 0x60000000, 0, false, {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "3.0",
                                                       "3.1", "3.2", "3.3", "4.0", "4.2", "4.3", "5.0",
                                                       "5.3", "5.5", "5.6", "6.0", "9.0", "9.1"}},
    {"update tool, blank flash",
     0x60000000,
     0x60000000,
     4,
     false,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "3.1", "3.2", "3.3", "4.0", "4.1", "4.3", "5.0", "5.2", "5.4",
      "6.0", "9.0", "9.1"}},
    {"uninitialised", 0, 0, 0, false, {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "9.0", "9.1"}},
    {"transmit/receive only",
     0x80000000,
     0x80000000,
     0,
     false,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "3.0", "3.1", "3.2", "3.3", "6.0", "8.0", "8.1", "8.2", "8.3",
      "8.4", "9.0", "9.1"}},
    {"flash, debug firmware",
     0x40000000,
     0x40000000,
     1,
     false,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "3.0", "3.1", "3.2", "3.3", "5.0", "5.2", "5.4", "5.5", "5.6",
      "6.0", "9.0", "9.1"}},
    {"flash, debug firmware, mapped window",
     0x40000000,
     0x40000000,
     1,
     true,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "3.0", "3.1", "3.2", "3.3", "5.0", "5.1", "5.4", "5.5", "5.6",
      "6.0", "9.0", "9.1"}},
    {"forced base driver",
     0,
     0x2000,
     0,
     false,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "7.0", "9.0", "9.1"}},
    {"base driver on exclusive resources, with the driver",
     0,
     0x4000,
     0,
     false,
     {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "9.0", "9.1"}},
};

TEST(LorvoFill, RowsApplyByModeFlagsAndWindow) {
    for (const FillCase& c : kFillCases) {
        FillAdapter fill(c);
        EXPECT_EQ(fill.AppliedRows(), c.rows) << c.name;
    }
}

TEST(LorvoFill, TableByOpenMode) {
    {
        FillAdapter fill(kFillCases[2]); // uninitialised
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.ReadMacRegister32, _HwaLorvoReadMacRegister32);
        EXPECT_EQ(t.GetNvmProgrammingMode, _HwaLorvoGetNvmProgrammingMode);
        EXPECT_EQ(t.InitializeFunctionTable, _HwaLorvoInitializeFunctionTable);
        // Start, stop and the resets in every mode; statistics and promiscuous mode only for
        // transmit/receive.
        EXPECT_EQ(t.StartAdapter, _HwaLorvoStartAdapter);
        EXPECT_EQ(t.StopAdapter, _HwaLorvoStopAdapter);
        EXPECT_EQ(t.ResetAdapter, _HwaLorvoResetAdapter);
        EXPECT_EQ(t.ResetAdapterEx, _HwaLorvoResetAdapterEx);
        EXPECT_EQ(t.GetAdapterStatistics, nullptr);
        EXPECT_EQ(t.SetPromiscuousMode, nullptr);
        EXPECT_EQ(t.WriteOvexPackage, _HwaLorvoWriteOvexPackage);
        EXPECT_EQ(t.TestOvexPackage, _HwaLorvoTestOvexPackage);
        EXPECT_EQ(t.VerifyFlash, nullptr);
        EXPECT_EQ(t.GetTransmitResourceCountOnQueue, nullptr);
        EXPECT_EQ(t.ShutdownAdminQ, nullptr);
        EXPECT_EQ(t.ReadNvmConfig, nullptr);
        // The image checks work on the caller's image and whatever the flash answers.
        EXPECT_EQ(t.GetFlashImageType, _HwaLorvoGetFlashImageType);
        EXPECT_EQ(t.ValidateImageForUpdate, _HwaLorvoValidateImageForUpdate);
        EXPECT_EQ(t.UpdateMinimalSecurityRevision, _HwaLorvoUpdateMinimalSecurityRevision);
        EXPECT_EQ(t.UpdateFlashModule, nullptr);
        // The link operations and the firmware version need no open mode; the ALT RAM needs init flags.
        EXPECT_EQ(t.ResetLink, _HwaLorvoResetLink);
        EXPECT_EQ(t.GetLinkState, _HwaLorvoGetLinkState);
        EXPECT_EQ(t.ReadI2CByte, _HwaLorvoReadI2CByte);
        EXPECT_EQ(t.SetFecMode, _HwaLorvoSetFecMode);
        EXPECT_EQ(t.WritePhyRegister16Ex, _HwaLorvoWritePhyRegister16Ex);
        EXPECT_EQ(t.GetFirmwareVersion, _HwaLorvoGetFirmwareVersion);
        EXPECT_EQ(t.BlinkAdapterLedsEx, _HwaLorvoBlinkAdapterLeds);
        EXPECT_EQ(t.ReadAltRam32, nullptr);
    }
    {
        FillAdapter fill(kFillCases[0]); // update tool, normal flash
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.VerifyFlash, _HwaGenericVerifyFlash);
        EXPECT_EQ(t.VerifyNvmModule, _HwaGenericVerifyNvmModule);
        EXPECT_EQ(t.AcquireFlashOwnership, _HwaLorvoAcquireFlashOwnership);
        EXPECT_EQ(t.ReadFlashImage, _HwaLorvoReadFlashImage);
        EXPECT_EQ(t.ReadFlash8, _HwaLorvoReadFlash8);
        EXPECT_EQ(t.ReadFlash16, _HwaLorvoReadFlash16);
        EXPECT_EQ(t.ReadFlash32, _HwaLorvoReadFlash32);
        EXPECT_EQ(t.ReadFlashModule, _HwaLorvoReadFlashModule);
        EXPECT_EQ(t.GetFlashModuleOffset, _HwaLorvoGetFlashModuleOffset);
        // EEPROM access: the PFA forms replace the admin-command ones.
        EXPECT_EQ(t.ReadAdapterMacAddress, _HwaLorvoReadAdapterMacAddress);
        EXPECT_EQ(t.SetAdapterMacAddress, _HwaLorvoSetAdapterMacAddress);
        EXPECT_EQ(t.GetTransmitResourceCountOnQueue, nullptr);
        EXPECT_EQ(t.ShutdownAdminQ, _HwaLorvoShutdownAdminQ);
        EXPECT_EQ(t.ReadNvmConfig, _HwaLorvoReadNvmConfig);
        EXPECT_EQ(t.GetEepromSize, _HwaLorvoGetShadowRamSize);
        EXPECT_EQ(t.ReadEeprom16, _HwaLorvoReadShadowRam16);
        EXPECT_EQ(t.WriteEeprom16, _HwaLorvoWriteShadowRam16);
        EXPECT_EQ(t.UpdateEepromChecksum, _HwaLorvoUpdateShadowRamSwChecksum);
        EXPECT_EQ(t.WriteMacAddressByIndex, _HwaLorvoWriteMacAddressByIndex);
        EXPECT_EQ(t.FamilyOperation7, _HwaLorvoIsShadowRamPointerWord);
        EXPECT_EQ(t.FamilyOperation11, _HwaLorvoSaveFactorySettings);
        EXPECT_EQ(t.UpdateFlashModule, _HwaLorvoUpdateFlashModule);
        EXPECT_EQ(t.WriteSharedFlashImageEx, _HwaLorvoWriteSharedFlashImageEx);
        EXPECT_EQ(t.VerifyNvm, _HwaLorvoVerifyNvm);
        EXPECT_EQ(t.ReadAltRam32, _HwaLorvoReadAltRam32);
        EXPECT_EQ(t.GetAltRamSize, _HwaLorvoGetAltRamSize);
        // The link questions of the transmit/receive group stay empty.
        EXPECT_EQ(t.GetLinkMode, nullptr);
        EXPECT_EQ(t.GetLinkCapabilities, nullptr);
    }
    {
        FillAdapter fill(kFillCases[1]); // update tool, blank flash: no module operations
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.VerifyFlash, _HwaGenericVerifyFlash);
        EXPECT_EQ(t.AcquireFlashOwnership, _HwaLorvoAcquireFlashOwnership);
        EXPECT_EQ(t.VerifyNvmModule, nullptr);
        EXPECT_EQ(t.ReadFlashModule, nullptr);
        EXPECT_EQ(t.GetFlashModuleSize, nullptr);
        EXPECT_EQ(t.ReadAdapterMacAddress, _HwaLorvoReadAdapterMacAddress);
        EXPECT_EQ(t.GetEepromSize, _HwaLorvoGetShadowRamSize);
        // No firmware serves the flash: reads, size, erase, image writes, the checksum and the MAC write go
        // through the SPI controller.
        EXPECT_EQ(t.ReadFlash8, _HwaLorvoSpiReadFlash8);
        EXPECT_EQ(t.ReadFlash16, _HwaLorvoSpiReadFlash16);
        EXPECT_EQ(t.ReadFlash32, _HwaLorvoSpiReadFlash32);
        EXPECT_EQ(t.GetFlashSize, _HwaLorvoSpiGetFlashSize);
        EXPECT_EQ(t.EraseFlashImage, _HwaLorvoSpiEraseFlashImage);
        EXPECT_EQ(t.WriteFlashImage, _HwaLorvoSpiWriteFlashImage);
        EXPECT_EQ(t.WriteFlashImageEx, _HwaLorvoSpiWriteFlashImageEx);
        EXPECT_EQ(t.UpdateEepromChecksum, _HwaLorvoSpiUpdateChecksum);
        EXPECT_EQ(t.WriteMacAddressByIndex, _HwaLorvoSpiWriteMacAddressByIndex);
        EXPECT_EQ(t.UpdateFlashModule, nullptr);
        EXPECT_EQ(t.WriteSharedFlashImageEx, nullptr);
        EXPECT_EQ(t.VerifyNvm, nullptr);
    }
    {
        FillAdapter fill(kFillCases[4]); // debug firmware without a window: SPI reads and writes
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.ReadFlash32, _HwaLorvoSpiReadFlash32);
        EXPECT_EQ(t.GetFlashSize, _HwaLorvoSpiGetFlashSize);
        EXPECT_EQ(t.WriteFlashImageEx, _HwaLorvoSpiWriteFlashImageEx);
        EXPECT_EQ(t.UpdateEepromChecksum, nullptr);
    }
    {
        FillAdapter fill(kFillCases[3]); // transmit/receive only: no flash operation, MAC by admin command
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.GetTransmitResourceCountOnQueue, _HwaGenericGetTransmitResourceCountOnQueue);
        EXPECT_EQ(t.VerifyFlash, nullptr);
        EXPECT_EQ(t.AcquireFlashOwnership, nullptr);
        EXPECT_EQ(t.ReadAdapterMacAddress, _HwaLorvoReadAdapterMacAddressAq);
        EXPECT_EQ(t.SetAdapterMacAddress, _HwaLorvoSetAdapterMacAddressAq);
        EXPECT_EQ(t.GetLinkMode, _HwaLorvoGetLinkMode);
        EXPECT_EQ(t.GetMediaType, _HwaLorvoGetMediaType);
        EXPECT_EQ(t.GetLinkCapabilities, _HwaLorvoGetLinkCapabilities);
        EXPECT_EQ(t.HasLinkStatusChanged, _HwaLorvoHasLinkStatusChanged);
        EXPECT_EQ(t.AllocateTransmitResources, _HwaLorvoAllocateTransmitResources);
        EXPECT_EQ(t.GetTransmitDescriptorCountOnQueue, _HwaLorvoGetTransmitDescriptorCountOnQueue);
        EXPECT_EQ(t.ReceiveDataAndDescriptorOnQueue, _HwaLorvoReceiveDataAndDescriptorOnQueue);
        EXPECT_EQ(t.TransmitPackets, _HwaLorvoTransmitPackets);
        EXPECT_EQ(t.UpdateMaxPacketSize, _HwaLorvoUpdateMaxPacketSize);
        EXPECT_EQ(t.SetPromiscuousMode, _HwaLorvoSetPromiscuousMode);
        EXPECT_EQ(t.GetAdapterStatistics, _HwaLorvoGetAdapterStatistics);
        EXPECT_EQ(t.ClearAdapterStatistics, _HwaLorvoClearAdapterStatistics);
        EXPECT_EQ(t.UpdateTotalPacketCounts, _HwaLorvoUpdateTotalPacketCounts);
        // The transmit descriptor format is fixed.
        EXPECT_EQ(t.SetTxDescriptorType, nullptr);
        EXPECT_EQ(t.GetTxDescriptorType, nullptr);
    }
    {
        FillAdapter fill(kFillCases[5]); // mapped window
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.ReadFlash8, _HwaMemReadFlash8);
        EXPECT_EQ(t.ReadFlash16, _HwaMemReadFlash16);
        EXPECT_EQ(t.ReadFlash32, _HwaMemReadFlash32);
        EXPECT_EQ(t.GetFlashSize, _HwaLorvoSpiGetFlashSize);
    }
    {
        FillAdapter fill(kFillCases[6]); // forced base driver wins over the memory route
        const HWA_ADAPTER_FUNCTIONS t = fill.Table();
        EXPECT_EQ(t.ReadMacRegister32, _HwaBaseDriverReadMacRegister32);
        EXPECT_EQ(t.WriteMacRegister32, _HwaBaseDriverWriteMacRegister32);
    }
}

} // namespace
