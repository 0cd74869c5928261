// Module 5 glue: the operation-table fill and the small adapter queries it installs.
//
// The fill runs its rows in order, each {condition, slots emptied, partial record, note}; a later row
// overwrites what an earlier one stored. Conditions read the fill's own flags (the register route), the
// adapter's stored init flags, the NVM state and the debug-firmware flag the open found, the library MAC
// type's capabilities, the device id and the flash window. The open runs the fill three times, each time
// seeing more of the adapter: after the register route is chosen, after the shared code found the NVM
// state, and after the flash is mapped. A row whose operations belong to a group not in this build yet
// stores nothing (or empties what an earlier row would wrongly leave in its slots) and says so in its note:
// those slots answer "Not Implemented".
#include <initializer_list>

#include "device_api.h"
#include "devicegen_i.h"
#include "extphy/aquantia_flash.h"
#include "extphy/cortina_eeprom.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_alt_ram.h"
#include "quillo_blank_flash.h"
#include "quillo_eeprom.h"
#include "quillo_ext_phy.h"
#include "quillo_flash_layout.h"
#include "quillo_flash_validate.h"
#include "quillo_flash.h"
#include "quillo_flash_module.h"
#include "quillo_flash_prog.h"
#include "quillo_fw.h"
#include "quillo_i.h"
#include "quillo_i2c.h"
#include "quillo_i2c_bitbang.h"
#include "quillo_image_update.h"
#include "quillo_led.h"
#include "quillo_link_cfg.h"
#include "quillo_link_mode.h"
#include "quillo_link_state.h"
#include "quillo_loopback.h"
#include "quillo_mac.h"
#include "quillo_mac_addr.h"
#include "quillo_mactypes.h"
#include "quillo_nvm_own.h"
#include "quillo_nvm_verify.h"
#include "quillo_offload.h"
#include "quillo_pelm_flash.h"
#include "quillo_phy_access.h"
#include "quillo_phy_nvm.h"
#include "quillo_preserve.h"
#include "quillo_rss.h"
#include "quillo_traffic.h"
#include "quillo_yonn_eeprom.h"
#include "quillo_yonn_fw.h"
#include "quillo_bcm_phy.h"
#include "quillo_yonn_ctl.h"
#include "quillo_sr_image.h"
#include "quillo_txrx.h"
#include "quillo_vf.h"
#include "quillo_vlan_stats.h"
#include "quillo_wol.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

// The MSI-X table window of every controller of the family.
constexpr u32 kMsixTableBytes = 0x8000;

// What the fill's conditions read besides the context: the NVM state and the firmware build.
enum FillState : u32 {
    kBlankNvm = 0x1,
    kDebugFirmware = 0x2,
};

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

u32 StoredFlags(const HWA_FILL_CONTEXT* c) {
    return c->Adapter != NULL ? c->Adapter->InitFlags : 0;
}
bool Blank(const HWA_FILL_CONTEXT* c) {
    return HasFlag(c->Family, kBlankNvm);
}
bool DebugFirmware(const HWA_FILL_CONTEXT* c) {
    return HasFlag(c->Family, kDebugFirmware);
}
bool Device(const HWA_FILL_CONTEXT* c, std::initializer_list<u16> ids) {
    if (c->Adapter == NULL) {
        return false;
    }
    for (u16 id : ids) {
        if (c->Adapter->DeviceId == id) {
            return true;
        }
    }
    return false;
}
BOOLEAN Is(bool value) {
    return value ? TRUE : FALSE;
}

// Connected to the operating system's base driver: the open connects the adapter when the library runs
// driverless with a connection, so this is that mode, read from the adapter's own link.
bool BaseDriverMode(const HWA_FILL_CONTEXT* c) {
    return c->Adapter != NULL && _HwaQuilloIsBaseDriverMode(c->Adapter);
}

BOOLEAN ConfigWindowRoute(const HWA_FILL_CONTEXT* c) {
    return Is(HasFlag(c->Flags, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW));
}
BOOLEAN BaseDriverRegisters(const HWA_FILL_CONTEXT* c) {
    const u32 flags = StoredFlags(c);
    return Is(HasFlag(flags, HWA_INIT_FLAG_FORCE_BASE_DRIVER) ||
              (HasFlag(flags, HWA_INIT_FLAG_BASE_DRIVER_EXCL) && c->Adapter != NULL &&
               c->Adapter->ExclusiveResources));
}
BOOLEAN FirmwareOperations(const HWA_FILL_CONTEXT* c) {
    return Is(StoredFlags(c) != 0 && !HwaIsDriverlessMode());
}
BOOLEAN BaseDriver(const HWA_FILL_CONTEXT* c) {
    return Is(BaseDriverMode(c));
}
BOOLEAN PhyFlashOwnershipBoards(const HWA_FILL_CONTEXT* c) {
    return Is(StoredFlags(c) != 0 && Device(c, {QUILLO_DEV_ID_COPPER_PHY, QUILLO_DEV_ID_CORTINA_PHY}));
}
BOOLEAN ExternalPhyLedBoards(const HWA_FILL_CONTEXT* c) {
    return Is(Device(c, {QUILLO_DEV_ID_AQUANTIA_PHY, QUILLO_DEV_ID_BIRREL_PHY_A}));
}
BOOLEAN PhyFlashBoards(const HWA_FILL_CONTEXT* c) {
    return Is(
        Device(c, {QUILLO_DEV_ID_AQUANTIA_PHY, QUILLO_DEV_ID_BIRREL_PHY_A, QUILLO_DEV_ID_BIRREL_PHY_B}));
}
BOOLEAN BirrelBoards(const HWA_FILL_CONTEXT* c) {
    return Is(Device(c, {QUILLO_DEV_ID_BIRREL_PHY_A, QUILLO_DEV_ID_BIRREL_PHY_B}));
}
BOOLEAN CortinaBoard(const HWA_FILL_CONTEXT* c) {
    return Is(Device(c, {QUILLO_DEV_ID_CORTINA_PHY}));
}
BOOLEAN YonnBoards(const HWA_FILL_CONTEXT* c) {
    return Is(Device(c, {QUILLO_DEV_ID_YONN_PHY_A, QUILLO_DEV_ID_YONN_PHY_B}));
}
BOOLEAN BcmBoard(const HWA_FILL_CONTEXT* c) {
    return Is(Device(c, {QUILLO_DEV_ID_BCM_PHY}));
}
BOOLEAN Sideband(const HWA_FILL_CONTEXT* c) {
    return _HwaQuilloMacHas(c->Mac, HWA_QUILLO_CAP_SIDEBAND_ACCESS);
}
BOOLEAN EepromAccess(const HWA_FILL_CONTEXT* c) {
    return Is(HasFlag(StoredFlags(c), HWA_INIT_FLAG_EEPROM));
}
BOOLEAN EepromAccessBlank(const HWA_FILL_CONTEXT* c) {
    return Is(EepromAccess(c) && Blank(c));
}
BOOLEAN EepromAccessBaseDriver(const HWA_FILL_CONTEXT* c) {
    return Is(EepromAccess(c) && BaseDriverMode(c));
}
BOOLEAN EepromAccessBaseDriverExclusive(const HWA_FILL_CONTEXT* c) {
    return Is(EepromAccessBaseDriver(c) && c->Adapter->ExclusiveResources);
}
bool FlashAccess(const HWA_FILL_CONTEXT* c) {
    return HasFlag(StoredFlags(c), HWA_INIT_FLAG_FLASH);
}
bool FlashWindow(const HWA_FILL_CONTEXT* c) {
    return c->Adapter != NULL && c->Adapter->FlashInfo.MappedWindow != NULL;
}
BOOLEAN Flash(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c));
}
BOOLEAN FlashReadsMapped(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c) && FlashWindow(c));
}
BOOLEAN FlashReadsSerial(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c) && !FlashWindow(c) && Blank(c));
}
BOOLEAN FlashReadsFirmware(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c) && !FlashWindow(c) && !Blank(c));
}
bool FlashWrites(const HWA_FILL_CONTEXT* c) {
    return FlashAccess(c) && (Blank(c) || DebugFirmware(c));
}
BOOLEAN FlashWritesSpi(const HWA_FILL_CONTEXT* c) {
    return Is(FlashWrites(c) && _HwaQuilloMacHas(c->Mac, HWA_QUILLO_CAP_SPI_FLASH));
}
BOOLEAN FlashWritesRegisters(const HWA_FILL_CONTEXT* c) {
    return Is(FlashWrites(c) && !_HwaQuilloMacHas(c->Mac, HWA_QUILLO_CAP_SPI_FLASH));
}
// Byte writes through the window need the host to own the flash outright (a blank NVM); a debug firmware
// takes them through its EMP.
BOOLEAN FlashWritesMapped(const HWA_FILL_CONTEXT* c) {
    return Is(FlashWritesRegisters(c) && FlashWindow(c) && Blank(c));
}
BOOLEAN FlashWritesEmp(const HWA_FILL_CONTEXT* c) {
    return Is(FlashWritesRegisters(c) && !(FlashWindow(c) && Blank(c)));
}
BOOLEAN FlashModules(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c) && !Blank(c));
}
BOOLEAN FlashBaseDriver(const HWA_FILL_CONTEXT* c) {
    return Is(FlashAccess(c) && BaseDriverMode(c));
}
BOOLEAN FlashBaseDriverSpi(const HWA_FILL_CONTEXT* c) {
    return Is(FlashBaseDriver(c) && _HwaQuilloMacHas(c->Mac, HWA_QUILLO_CAP_SPI_FLASH));
}

// Operations of this Part that need no device.
HWA_STATUS OwnershipNotNeeded(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

// ---- the records ----

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_ADAPTER_FUNCTIONS kAdapterCore = {
    .InitializeAdapter = _HwaQuilloInitializeAdapter,
    .ReleaseAdapter = _HwaQuilloReleaseAdapter,
    .StartAdapter = _HwaQuilloStartAdapter,
    .StopAdapter = _HwaQuilloStopAdapter,
    .ResetAdapter = _HwaQuilloResetAdapter,
    .ResetAdapterEx = _HwaQuilloResetAdapterEx,
    .SetAdapterLed = _HwaQuilloSetAdapterLed,
    .GetRegisterSetAddress = _HwaQuilloGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaQuilloReadMacRegister32,
    .WriteMacRegister32 = _HwaQuilloWriteMacRegister32,
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .GetMsixTableSize = _HwaQuilloGetMsixTableSize,
    .WriteStatusRegister = _HwaSerialFlashWriteStatusRegister,
    .GetPortNumber = _HwaQuilloGetPortNumber,
    .BlinkAdapterLeds = _HwaQuilloBlinkAdapterLeds,
    .BlinkAdapterLedsEx = _HwaQuilloBlinkAdapterLeds,
    .InitializeFunctionTable = _HwaQuilloInitializeFunctionTable,
    .GetModuleNumber = _HwaQuilloGetModuleNumber,
    .GetRssRedirectionTableEntry = _HwaQuilloGetRssRedirectionTableEntry,
    .GetFirmwareVersion = _HwaQuilloGetFirmwareVersion,
    .GetFirmwareStatus = _HwaQuilloGetFirmwareStatus,
    .GetFirmwareRecoveryMode = _HwaQuilloGetFirmwareRecoveryMode,
};

constexpr HWA_ADAPTER_FUNCTIONS kConfigWindowCheck = {
    .CheckCsrAccessViaIo = _HwaQuilloCheckCsrAccessViaIo,
};

constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverRegisters = {
    .ReadMacRegister32 = _HwaQuilloBaseDriverReadMacRegister32,
    .WriteMacRegister32 = _HwaQuilloBaseDriverWriteMacRegister32,
};

constexpr HWA_ADAPTER_FUNCTIONS kFirmwareOperations = {
    .InitializeAdminQ = _HwaQuilloInitializeAdminQ,
    .ShutdownAdminQ = _HwaQuilloShutdownAdminQ,
    .SendAdminQCmd = _HwaQuilloSendAdminQCmd,
    .CleanAdminQ = _HwaQuilloCleanAdminQ,
    .ReceiveAdminQCmd = _HwaQuilloReceiveAdminQCmd,
    .InitializeControlQ = _HwaQuilloInitializeControlQ,
    .ShutdownControlQ = _HwaQuilloShutdownControlQ,
    .SendControlQCmd = _HwaQuilloSendControlQCmd,
    .CleanControlQ = _HwaQuilloCleanControlQ,
    .ReceiveControlQCmd = _HwaQuilloReceiveControlQCmd,
    .IsControlQSupported = _HwaQuilloIsControlQSupported,
    .AddUdpTunnel = _HwaQuilloAddUdpTunnel,
    .DelUdpTunnel = _HwaQuilloDelUdpTunnel,
    .OemPostUpdate = _HwaQuilloOemPostUpdate,
    .WriteNvmConfig = _HwaQuilloWriteNvmConfig,
    .ReadNvmConfig = _HwaQuilloReadNvmConfig,
};

// The boards whose identification LED is the external PHY's link LED.
constexpr HWA_ADAPTER_FUNCTIONS kExternalPhyLeds = {
    .BlinkAdapterLeds = _HwaQuilloBlinkExternalPhyLeds,
    .BlinkAdapterLedsEx = _HwaQuilloBlinkExternalPhyLeds,
};

constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverNvmConfig = {
    .OemPostUpdate = _HwaQuilloOemPostUpdate,
    .WriteNvmConfig = _HwaQuilloBaseDriverWriteNvmConfig,
    .ReadNvmConfig = _HwaQuilloBaseDriverReadNvmConfig,
};

constexpr HWA_ADAPTER_FUNCTIONS kPhyOperations = {
    .GetPhyAddress = _HwaQuilloGetPhyAddress,
    .GetPhyId = _HwaQuilloGetPhyId,
    .ReadPhyRegister16 = _HwaQuilloReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaQuilloReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaQuilloWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaQuilloWritePhyRegister16Ex,
    .GetExternalPhyFirmwareVersion = _HwaAquantiaGetExternalPhyFirmwareVersion,
    .SetPhyAddress = _HwaQuilloSetPhyAddress,
    .AcquirePhyFlashOwnership = OwnershipNotNeeded,
    .ReleasePhyFlashOwnership = OwnershipNotNeeded,
    .AcquirePhyInterfaceOwnership = _HwaQuilloAcquirePhyInterfaceOwnership,
    .ReleasePhyInterfaceOwnership = _HwaQuilloReleasePhyInterfaceOwnership,
};

// The port's I2C: the module EEPROM and I2C bytes, the media class, the bit-banged combined transfers.
constexpr HWA_ADAPTER_FUNCTIONS kI2c = {
    .ReadI2CEeprom8 = _HwaQuilloReadI2CEeprom8,
    .WriteI2CEeprom8 = _HwaQuilloWriteI2CEeprom8,
    .ReadI2CByte = _HwaQuilloReadI2CByte,
    .ReadI2CCombined = _HwaQuilloReadI2CCombined,
    .ReadI2CByteByMdioPort = _HwaQuilloReadI2CByteByMdioPort,
    .WriteI2CByte = _HwaQuilloWriteI2CByte,
    .WriteI2CCombined = _HwaQuilloWriteI2CCombined,
    .GetSfpType = _HwaQuilloGetSfpType,
};

// The Birrel PHY's firmware version.
constexpr HWA_ADAPTER_FUNCTIONS kBirrelVersion = {
    .GetPhyFirmwareVersionEx = _HwaQuilloBirrelGetPhyFirmwareVersionEx,
    .GetPhyFirmwareVersionString = _HwaQuilloBirrelGetPhyFirmwareVersionString,
};

// The second generation's sideband registers.
constexpr HWA_ADAPTER_FUNCTIONS kSideband = {
    .ReadSbOcfabRegister = _HwaQuilloReadSbOcfabRegister,
    .WriteSbOcfabRegister = _HwaQuilloWriteSbOcfabRegister,
};

// Registers through the firmware's debug commands (the SerDes window among them), for callers outside
// the family.
constexpr HWA_ADAPTER_FUNCTIONS kFirmwareRegisters = {
    .WriteIndirectRegister32 = _HwaQuilloWriteMacRegister32Aq,
    .ReadIndirectRegister32 = _HwaQuilloReadMacRegister32Aq,
};

// The PHY-ID NVM (its detection tells whether the board has one).
constexpr HWA_ADAPTER_FUNCTIONS kPhyIdNvm = {
    .IsPhyIdNvmSupported = _HwaQuilloIsPhyIdNvmSupported,
    .WritePhyIdNvmByte = _HwaQuilloWritePhyIdNvmByte,
    .ReadPhyIdNvmByte = _HwaQuilloReadPhyIdNvmByte,
    .WritePhyIdNvmImage = _HwaQuilloWritePhyIdNvmImage,
    .ReadPhyIdNvmImage = _HwaQuilloReadPhyIdNvmImage,
};

// The MAC's line loopback; the Yonn boards' own replaces it.
constexpr HWA_ADAPTER_FUNCTIONS kLineLoopback = {
    .YonnSetLineLoopback = _HwaQuilloSetLineLoopback,
};

// The flash or EEPROM behind the copper and Cortina PHYs is arbitrated through the NVM.
constexpr HWA_ADAPTER_FUNCTIONS kPhyFlashOwnership = {
    .AcquirePhyFlashOwnership = _HwaQuilloAcquirePhyFlashOwnership,
    .ReleasePhyFlashOwnership = _HwaQuilloReleasePhyFlashOwnership,
};

// The PHY flash behind a copper PHY: the word and double-word accesses over the byte accesses.
constexpr HWA_ADAPTER_FUNCTIONS kPhyFlashDriver = {
    .ResetPhy = _HwaQuilloResetPhy,
    .AcquirePhyFlashOwnership = _HwaQuilloAqantiaAcquirePhyFlashOwnership,
    .ReleasePhyFlashOwnership = _HwaQuilloAqantiaReleasePhyFlashOwnership,
    .WritePhyFlash8 = _HwaQuilloWritePhyFlash8,
    .WritePhyFlash16 = _HwaWritePhyFlash16,
    .WritePhyFlash32 = _HwaWritePhyFlash32,
    .WritePhyFlashImage = _HwaQuilloWritePhyFlashImage,
    .ReadPhyFlash8 = _HwaQuilloReadPhyFlash8,
    .ReadPhyFlash16 = _HwaReadPhyFlash16,
    .ReadPhyFlash32 = _HwaReadPhyFlash32,
    .ReadPhyFlashImage = _HwaQuilloReadPhyFlashImage,
    .ErasePhyFlash = _HwaQuilloErasePhyFlash,
    .DetectPhyFlash = _HwaQuilloDetectPhyFlash,
};

// The EEPROM and the version behind the Cortina PHY.
constexpr HWA_ADAPTER_FUNCTIONS kCortinaDriver = {
    .GetPhyAddress = _HwaCortinaGetPhyAddress,
    .ReadPhyRegister16 = _HwaQuilloCortinaReadPhyRegister16,
    .ReadPhyRegister16Ex = _HwaQuilloCortinaReadPhyRegister16Ex,
    .WritePhyRegister16 = _HwaQuilloCortinaWritePhyRegister16,
    .WritePhyRegister16Ex = _HwaQuilloCortinaWritePhyRegister16Ex,
    .GetExternalPhyFirmwareVersion = _HwaCortinaGetPhyFirmwareVersion,
    .GetPhyFirmwareVersionEx = _HwaCortinaGetPhyFirmwareVersionEx,
    .GetPhyFirmwareVersionString = _HwaCortinaGetPhyFirmwareVersionString,
    .AcquirePhyFlashOwnership = _HwaQuilloAcquirePhyFlashOwnership,
    .ReleasePhyFlashOwnership = _HwaQuilloReleasePhyFlashOwnership,
    .WritePhyEeprom8 = _HwaCortinaWritePhyEeprom8,
    .WritePhyEepromImage = _HwaQuilloCortinaWritePhyEepromImage,
    .ReadPhyEeprom8 = _HwaCortinaReadPhyEeprom8,
    .ReadPhyEepromImage = _HwaQuilloCortinaReadPhyEepromImage,
    .ErasePhyEeprom = _HwaCortinaErasePhyEeprom,
    .DetectPhyEeprom = _HwaQuilloCortinaDetectI2CPhyEeprom,
};

// The shadow RAM as the EEPROM. With a blank NVM the buffer write goes through the SR control registers.
constexpr HWA_ADAPTER_FUNCTIONS kShadowRam = {
    .GetEepromSize = _HwaQuilloGetShadowRamSize,
    .ReadEeprom16 = _HwaQuilloReadShadowRam16,
    .ReadEepromBuffer16 = _HwaQuilloReadShadowRamBuffer16,
    .WriteEeprom16 = _HwaQuilloWriteShadowRam16,
    .WriteEepromBuffer16 = _HwaQuilloWriteShadowRamBuffer16,
    .UpdateEepromChecksum = _HwaQuilloUpdateShadowRamSwChecksum,
    .VerifyEepromChecksum = _HwaQuilloVerifyShadowRamSwChecksum,
    .CalculateEepromChecksum = _HwaQuilloCalculateShadowRamSwChecksum,
    .ReadZIzareId = _HwaQuilloReadZIzareId,
    .WriteZIzareId = _HwaQuilloWriteZIzareId,
    .GetNvmVersionString = _HwaQuilloGetNvmVersionString,
    .GetNvmMapVersionString = _HwaQuilloGetNvmMapVersionString,
    .FamilyOperation7 = _HwaQuilloIsShadowRamPointerWord,
};

// The MAC addresses the NVM keeps, by kind and index (SR words, or NVM configuration elements on a flat NVM).
constexpr HWA_ADAPTER_FUNCTIONS kNvmMacAddresses = {
    .ReadMacAddressFromEeprom = _HwaQuilloReadMacAddressFromEeprom,
    .WriteMacAddressToEeprom = _HwaQuilloWriteMacAddressToEeprom,
    .ReadMacAddressByIndex = _HwaQuilloReadMacAddressByIndex,
    .WriteMacAddressByIndex = _HwaQuilloWriteMacAddressByIndex,
};

constexpr HWA_ADAPTER_FUNCTIONS kBlankShadowRam = {
    .WriteEepromBuffer16 = _HwaQuilloSrRegWriteShadowRamBuffer16,
};

constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverShadowRam = {
    .ReadEeprom16 = _HwaQuilloBaseDriverReadEeprom16,
    .ReadEepromBuffer16 = _HwaQuilloBaseDriverReadEepromBuffer16,
    .WriteEeprom16 = _HwaQuilloBaseDriverWriteEeprom16,
    .UpdateEepromChecksum = _HwaQuilloBaseDriverUpdateEepromChecksum,
    .VerifyEepromChecksum = _HwaQuilloBaseDriverVerifyShadowRamSwChecksum,
    .CalculateEepromChecksum = _HwaQuilloCalculateShadowRamSwChecksum,
    .VerifyNvm = _HwaQuilloVerifyNvm,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
};

// Whole shadow-RAM images, to the device or into a buffer, with the adapter's own words kept.
constexpr HWA_ADAPTER_FUNCTIONS kShadowRamImages = {
    .WriteEepromImage = _HwaQuilloWriteShadowRamImage,
    .WriteEepromImageKeepConfig = _HwaQuilloWriteShadowRamImageKeepConfig,
    .WriteSharedEepromImage = _HwaQuilloWriteSharedShadowRamImage,
    .WriteEepromImageToBuffer = _HwaQuilloWriteShadowRamImageToBuffer,
};

// The buffer and shared image writes through the base driver.
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverShadowRamWrites = {
    .WriteEepromBuffer16 = _HwaQuilloBaseDriverWriteShadowRamBuffer16,
    .WriteSharedEepromImage = _HwaQuilloBaseDriverWriteSharedEepromImage,
};

// The station address from the firmware and the main VSI's filters.
constexpr HWA_ADAPTER_FUNCTIONS kMacAddress = {
    .ReadAdapterMacAddress = _HwaQuilloReadAdapterMacAddress,
    .SetPromiscuousMode = _HwaQuilloSetPromiscueousMode,
    .SetAdapterMacAddress = _HwaQuilloSetAdapterMacAddress,
};

// Receive-side scaling on the main VSI.
constexpr HWA_ADAPTER_FUNCTIONS kRss = {
    .GetRssHwSpecs = _HwaQuilloGetRssHwSpecs,
    .SetupRss = _HwaQuilloSetupRss,
};

constexpr HWA_ADAPTER_FUNCTIONS kNvmState = {
    .GetNvmProgrammingMode = _HwaQuilloGetNvmProgrammingMode,
};

constexpr HWA_ADAPTER_FUNCTIONS kFlashOperations = {
    .GetFlashSize = _HwaQuilloGetFlashSize,
    .GetFlashId = _HwaQuilloGetFlashId,
    .GetFlashInfoStructure = _HwaQuilloGetFlashInfoStructure,
    .ReadFlashImage = _HwaQuilloReadFlashImage,
    .FlashWriteEnable = _HwaFlswFlashWriteEnable,
    .FlashWriteDisable = _HwaFlswFlashWriteDisable,
    .AcquireFlashOwnership = _HwaQuilloAcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaQuilloReleaseFlashOwnership,
    .VerifyFlash = _HwaGenericVerifyFlash,
};

constexpr HWA_ADAPTER_FUNCTIONS kMappedFlashReads = {
    .ReadFlash32 = _HwaQuilloMemReadFlash32,
    .ReadFlash16 = _HwaQuilloMemReadFlash16,
    .ReadFlash8 = _HwaQuilloMemReadFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kSerialFlashReads = {
    .ReadFlash32 = _HwaQuilloSerialReadFlash32,
    .ReadFlash16 = _HwaQuilloSerialReadFlash16,
    .ReadFlash8 = _HwaQuilloSerialReadFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kMappedFlashWrites = {
    .WriteFlash32 = _HwaQuilloMemWriteFlash32,
    .WriteFlash16 = _HwaQuilloMemWriteFlash16,
    .WriteFlash8 = _HwaQuilloMemWriteFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kEmpFlashWrites = {
    .WriteFlash32 = _HwaQuilloEmpWriteFlash32,
    .WriteFlash16 = _HwaQuilloEmpWriteFlash16,
    .WriteFlash8 = _HwaQuilloEmpWriteFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kFirmwareFlashReads = {
    .ReadFlash32 = _HwaQuilloAqReadFlash32,
    .ReadFlash16 = _HwaQuilloAqReadFlash16,
    .ReadFlash8 = _HwaQuilloAqReadFlash8,
};

constexpr HWA_ADAPTER_FUNCTIONS kFlashModules = {
    .ReadFlashModule = _HwaQuilloReadFlashModule,
    .UpdateFlashModule = _HwaQuilloUpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaQuilloWriteSharedFlashImageEx,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
};

// The NVM layout: which modules exist, where they lie on the device and in an image.
constexpr HWA_ADAPTER_FUNCTIONS kFlashModuleLayout = {
    .IsFlashModuleSupported = _HwaQuilloIsFlashModuleSupported,
    .IsFlashModuleSigned = _HwaQuilloIsFlashModuleSigned,
    .GetFlashModuleSize = _HwaQuilloGetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaQuilloGetFlashModuleSizeFromBuffer,
    .GetModuleFromComboImage = _HwaQuilloGetModuleFromComboImage,
    .GetFlashModulePointerOffset = _HwaQuilloGetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaQuilloGetFlashModuleOffset,
};

// A new image checked against the flash, whatever the NVM state.
constexpr HWA_ADAPTER_FUNCTIONS kImageValidation = {
    .ValidateImageForUpdate = _HwaQuilloValidateImageForUpdate,
};

constexpr HWA_ADAPTER_FUNCTIONS kDataPath = {
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
    .UpdateMaxPacketSize = _HwaQuilloUpdateMaxPacketSize,
    .GetMsixInfo = _HwaGenericGetMsixInfo,
    .GetMsiInfo = _HwaGenericGetMsiInfo,
    .UpdateOffloadCapabilities = _HwaQuilloUpdateOffloadCapabilities,
};

// The queues, rings and buffers.
constexpr HWA_ADAPTER_FUNCTIONS kQueues = {
    .AllocateTransmitResources = _HwaQuilloAllocateTransmitResources,
    .AllocateReceiveResources = _HwaQuilloAllocateReceiveResources,
    .FreeTransmitResources = _HwaQuilloFreeTransmitResources,
    .FreeReceiveResources = _HwaQuilloFreeReceiveResources,
    .FreeReceiveResourcesPerQueue = _HwaQuilloFreeReceiveResourcesPerQueue,
    .AllocateReceiveResourcesPerQueue = _HwaQuilloTransferReceiveResources,
    .DisableRxQueue = _HwaQuilloDisableRxQueue,
    .SetTransmitUnit = _HwaQuilloSetTransmitUnit,
    .SetReceiveUnit = _HwaQuilloSetReceiveUnit,
    .SetRxDescriptorType = _HwaQuilloSetRxDescriptorType,
    .GetRxDescriptorType = _HwaQuilloGetRxDescriptorType,
    .GetRxQueueResources = _HwaQuilloGetRxQueueResources,
    .GetRxQueueResourcesOnQueue = _HwaQuilloGetRxQueueResourcesOnQueue,
    .GetTxQueueResources = _HwaQuilloGetTxQueueResources,
    .GetTxQueueResourcesOnQueue = _HwaQuilloGetTxQueueResourcesOnQueue,
    .SetCurrentTxQueue = _HwaQuilloSetCurrentTxQueue,
    .SetCurrentRxQueue = _HwaQuilloSetCurrentRxQueue,
    .GetCurrentTxQueue = _HwaQuilloGetCurrentTxQueue,
    .GetCurrentRxQueue = _HwaQuilloGetCurrentRxQueue,
    .GetTransmitQueueCount = _HwaQuilloGetTransmitQueueCount,
    .GetReceiveQueueCount = _HwaQuilloGetReceiveQueueCount,
    .IsQueueEnabled = _HwaQuilloIsQueueEnabled,
    .GetTransmitBufferSize = _HwaQuilloGetTransmitBufferSize,
    .GetReceiveBufferSize = _HwaQuilloGetReceiveBufferSize,
};

// The data path: packets on and off the rings, the resource counts and the settings the path reads.
constexpr HWA_ADAPTER_FUNCTIONS kTraffic = {
    .TransmitDataOnQueue = _HwaQuilloTransmitDataOnQueue,
    .TransmitDataOnQueueAndConfirm = _HwaQuilloTransmitDataOnQueueAndConfirm,
    .TransmitDataAndDescriptorOnQueueAndConfirm = _HwaQuilloTransmitDataAndDescriptorOnQueueAndConfirm,
    .TransmitDescriptorOnQueue = _HwaQuilloTransmitDescriptorOnQueue,
    .ReceiveDataOnQueue = _HwaQuilloReceiveDataOnQueue,
    .ReceiveDataAndDescriptorOnQueue = _HwaQuilloReceiveDataAndDescriptorOnQueue,
    .GetReceiveResourceCountOnQueue = _HwaQuilloGetReceiveResourceCountOnQueue,
    .TransmitDataAndDescriptorOnQueue = _HwaQuilloTransmitDataAndDescriptorOnQueue,
    .SetResourceCalculationMethod = _HwaQuilloSetResourceCalculationMethod,
    .GetSupportedResourceCalculationMethods = _HwaQuilloGetSupportedResourceCalculationMethods,
    .LoadPackets = _HwaQuilloLoadPackets,
    .TransmitPackets = _HwaQuilloTransmitPackets,
    .SetStoreBadPacket = _HwaQuilloSetStoreBadPacket,
    .GetTransmitDescriptorCountOnQueue = _HwaQuilloGetTransmitDescriptorCountOnQueue,
};

// The link: resets and settings, state, media and physical layer, link modes.
constexpr HWA_ADAPTER_FUNCTIONS kLink = {
    .ResetLink = _HwaQuilloResetLink,
    .GetLinkState = _HwaQuilloGetLinkState,
    .GetLinkSettings = _HwaQuilloGetLinkSettings,
    .GetLinkCapabilities = _HwaQuilloGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaQuilloHasLinkStatusChanged,
    .GetMediaType = _HwaQuilloGetMediaType,
    .GetPhysicalLayer = _HwaQuilloGetPhysicalLayer,
    .GetLinkMode = _HwaQuilloGetLinkMode,
    .SetLinkMode = _HwaQuilloSetLinkMode,
    .GetSupportedLinkMode = _HwaQuilloGetSupportedLinkMode,
};

// Offloads and IEEE 1588 time synchronisation.
constexpr HWA_ADAPTER_FUNCTIONS kOffloads = {
    .GetMaxFilterCount = _HwaQuilloGetMaxFilterCount,
    .SetOffloadMode = _HwaQuilloSetOffloadMode,
    .FamilyOperation5 = _HwaQuilloCapabilityQuery,
    .SetEtherTypeQueueFilter = _HwaQuilloSetEtherTypeQueueFilter,
    .GetTimesyncSystemTime = _HwaQuilloGetTimesyncSystemTime,
    .GetTxTimestamp = _HwaQuilloGetTxTimestamp,
    .GetRxTimestamp = _HwaQuilloGetRxTimestamp,
    .ClearTxTimestamp = _HwaQuilloClearTxTimestamp,
    .ClearRxTimestamp = _HwaQuilloClearRxTimestamp,
    .AdjustTimesyncFrequency = _HwaQuilloAdjustTimesyncFrequency,
    .SetTimesyncIncrement = _HwaQuilloSetTimesyncIncrement,
    .AdjustTimesyncSystemTime = _HwaQuilloAdjustTimesyncSystemTime,
};

// VLAN filtering on the main VSI and the statistics counters.
constexpr HWA_ADAPTER_FUNCTIONS kVlanStatistics = {
    .GetAdapterStatistics = _HwaQuilloGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaQuilloClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaQuilloUpdateTotalPacketCounts,
    .GetHwStatFailures = _HwaQuilloGetHwStatFailures,
    .IsVlanFilterEnabled = _HwaQuilloIsVlanFilterEnabled,
    .EnableVlanFiltering = _HwaQuilloEnableVlanFiltering,
};

// Wake-up, FCoE receive filtering, the stored transmit offload context and the fixed answers.
constexpr HWA_ADAPTER_FUNCTIONS kWakeUpAndFeatures = {
    .SetDceArbiterMode = _HwaQuilloSetDceArbiterMode,
    .GetMsixVectorMask = _HwaQuilloGetMsixVectorMask,
    .SetTransmitOffloadContext = _HwaQuilloSetTransmitOffloadContext,
    .EnableRxFcoeFiltering = _HwaQuilloEnableRxFcoeFiltering,
    .SetWakeUpFilters = _HwaQuilloSetWakeUpFilters,
    .ClearWakeUpStatus = _HwaQuilloClearWakeUpStatus,
    .GetWakeUpStatus = _HwaQuilloGetWakeUpStatus,
    .CheckOverheating = _HwaQuilloCheckOverheating,
};

// The NVM's part-number string, with the shadow RAM.
constexpr HWA_ADAPTER_FUNCTIONS kPartNumber = {
    .ReadPartNumberString = _HwaQuilloReadPartNumberString,
};

// FEC through the firmware's PHY configuration, on the boards whose PHY runs it.
constexpr HWA_ADAPTER_FUNCTIONS kFec = {
    .GetFecCapabilities = _HwaQuilloGetFecCapabilities,
    .GetFecMode = _HwaQuilloGetFecMode,
    .SetFecMode = _HwaQuilloSetFecMode,
};

// The Yonn PHY's reset, firmware upload and versions.
constexpr HWA_ADAPTER_FUNCTIONS kYonnFirmware = {
    .ResetPhy = _HwaQuilloYonnResetPhy,
    .GetPhyFirmwareVersionEx = _HwaQuilloYonnGetFirmwareVersionEx,
    .GetPhyFirmwareVersionString = _HwaQuilloYonnGetFirmwareVersionString,
    .UploadPhyFirmwareModule = _HwaQuilloYonnUploadFirmwareModule,
};

// The EEPROM behind the Yonn PHY; the PHY flash ownership pair opens and closes its access.
constexpr HWA_ADAPTER_FUNCTIONS kYonnEeprom = {
    .AcquirePhyFlashOwnership = _HwaQuilloYonnPrepareEepromAccess,
    .ReleasePhyFlashOwnership = _HwaQuilloYonnReleaseEepromAccess,
    .WritePhyEeprom8 = _HwaQuilloYonnWritePhyEeprom8,
    .WritePhyEepromImage = _HwaQuilloYonnWritePhyEepromImage,
    .ReadPhyEeprom8 = _HwaQuilloYonnReadPhyEeprom8,
    .ReadPhyEepromImage = _HwaQuilloYonnReadPhyEepromImage,
    .ErasePhyEeprom = _HwaQuilloYonnErasePhyEeprom,
    .DetectPhyEeprom = _HwaQuilloYonnDetectPhyEeprom,
};

// The Yonn PHY's sensor, line loopback and per-lane FEC.
constexpr HWA_ADAPTER_FUNCTIONS kYonnControl = {
    .GetYonnFecMode = _HwaQuilloYonnGetFecMode,
    .SetYonnFecMode = _HwaQuilloYonnSetFecMode,
    .YonnSetLineLoopback = _HwaQuilloYonnSetLineLoopback,
    .ReadThermalData = _HwaQuilloYonnReadThermalData,
};

// The Broadcom PHY: its reset and the firmware the host loads into it.
constexpr HWA_ADAPTER_FUNCTIONS kBcmPhy = {
    .ResetPhy = _HwaQuilloBcmResetPhy,
    .UploadPhyFirmwareModule = _HwaQuilloBcmUploadFirmwareModule,
};

// The extended NVM configuration, through the firmware or the base driver.
constexpr HWA_ADAPTER_FUNCTIONS kNvmConfigEx = {
    .ReadNvmConfigEx = _HwaQuilloReadNvmConfigEx,
    .WriteNvmConfigEx = _HwaQuilloWriteNvmConfigEx,
};
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverNvmConfigEx = {
    .ReadNvmConfigEx = _HwaQuilloBaseDriverReadNvmConfigEx,
    .WriteNvmConfigEx = _HwaQuilloBaseDriverWriteNvmConfigEx,
};

// A blank NVM's checksum and address writes patch the valid bank's sectors.
constexpr HWA_ADAPTER_FUNCTIONS kBlankFlashShadowRam = {
    .UpdateEepromChecksum = _HwaQuilloBlankFlashUpdateChecksum,
    .WriteMacAddressByIndex = _HwaQuilloBlankFlashWriteMacAddressByIndex,
};

constexpr HWA_ADAPTER_FUNCTIONS kAdaptiveNvmQuery = {
    .FamilyOperation10 = _HwaQuilloIsAdaptiveNvmSupported,
};

// The flash behind the second generation's SPI controller, programmed by the host.
constexpr HWA_ADAPTER_FUNCTIONS kSpiFlashWrites = {
    .GetFlashSize = _HwaPelmGetFlashSize,
    .EraseFlashImage = _HwaPelmEraseFlashImage,
    .WriteFlashImage = _HwaPelmWriteFlashImage,
    .WriteFlashImageEx = _HwaPelmWriteFlashImageEx,
    .WriteSharedFlashImageEx = _HwaPelmWriteFlashImageEx,
};

// The first generation's flash programmed through the registers.
constexpr HWA_ADAPTER_FUNCTIONS kRegisterFlashWrites = {
    .EraseFlashImage = _HwaQuilloEraseFlashImage,
    .EraseFlashRegion = _HwaQuilloEraseFlashRegion,
    .WriteFlashImage = _HwaQuilloWriteFlashImage,
    .WriteFlashImageEx = _HwaQuilloWriteFlashImageEx,
    .WriteFlashRegion = _HwaQuilloWriteFlashRegion,
    .WriteFlashRegionEx = _HwaQuilloWriteFlashRegionEx,
    .WriteSharedFlashImageEx = _HwaQuilloWriteFlashImageEx,
};

constexpr HWA_ADAPTER_FUNCTIONS kNvmVerify = {
    .VerifyNvm = _HwaQuilloVerifyNvm,
};

// The flash through the base driver.
constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverFlashOperations = {
    .GetFlashSize = _HwaQuilloBaseDriverGetFlashSize,
    .ReadFlash32 = _HwaQuilloBaseDriverReadFlash32,
    .ReadFlash16 = _HwaQuilloBaseDriverReadFlash16,
    .ReadFlash8 = _HwaQuilloBaseDriverReadFlash8,
    .ReadFlashImage = _HwaQuilloBaseDriverReadFlashImage,
    .ReadFlashModule = _HwaQuilloBaseDriverReadFlashModule,
    .UpdateFlashModule = _HwaQuilloBaseDriverUpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaQuilloWriteSharedFlashImageEx,
    .AcquireFlashOwnership = _HwaQuilloBaseDriverAcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaQuilloBaseDriverReleaseFlashOwnership,
    .VerifyNvm = _HwaQuilloVerifyNvm,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
    .GetDriverStatus = _HwaQuilloGetDriverStatus,
};

constexpr HWA_ADAPTER_FUNCTIONS kBaseDriverSpiFlashSize = {
    .GetFlashSize = _HwaPelmBaseDriverGetFlashSize,
};

// The alternate RAM through the firmware.
constexpr HWA_ADAPTER_FUNCTIONS kAltRam = {
    .ReadAltRam32 = _HwaQuilloReadAltRam32,
    .WriteAltRam32 = _HwaQuilloWriteAltRam32,
    .ReadAltRam = _HwaQuilloReadAltRam,
    .WriteAltRam = _HwaQuilloWriteAltRam,
    .GetAltRamSize = _HwaQuilloGetAltRamSize,
};

// ---- slot groups a row empties ----

// The buffer write of the normal route would go around the base driver.
constexpr u16 kBaseDriverBufferWriteSlots[] = {
    HWA_OPERATION_SLOT(WriteEepromBuffer16),
};
constexpr HWA_OPERATION_GROUP kBaseDriverBufferWrite = HWA_OPERATION_GROUP_OF(kBaseDriverBufferWriteSlots);

// ---- the rows, in the order they run ----

constexpr HWA_FILL_ROW kFill[] = {
    // The adapter core.
    {.Applies = _HwaFillAlways, .Store = &kAdapterCore, .Note = "Quillo: adapter core\n"},
    {.Applies = _HwaFillAlways, .Store = &kImageValidation},
    {.Applies = ConfigWindowRoute, .Store = &_HwaConfigWindowRegisterRoute},
    {.Applies = ConfigWindowRoute, .Store = &kConfigWindowCheck},
    {.Applies = BaseDriverRegisters,
     .Store = &kBaseDriverRegisters,
     .Note = "Quillo: registers through the base driver\n"},
    // The firmware's queues and NVM configuration.
    {.Applies = FirmwareOperations,
     .Store = &kFirmwareOperations,
     .Note = "Quillo: admin and control queues, NVM configuration, UDP tunnels, OEM post-update\n"},
    {.Applies = FirmwareOperations, .Store = &kNvmConfigEx},
    {.Applies = BaseDriver,
     .Store = &kBaseDriverNvmConfig,
     .Note = "Quillo: NVM configuration through the base driver\n"},
    {.Applies = BaseDriver, .Store = &kBaseDriverNvmConfigEx},
    // PHY and I2C.
    {.Applies = _HwaFillAlways,
     .Store = &kPhyOperations,
     .Note = "Quillo: PHY registers, PHY id, PHY address table and PHY interface ownership\n"},
    {.Applies = _HwaFillAlways, .Store = &kI2c},
    {.Applies = PhyFlashOwnershipBoards, .Store = &kPhyFlashOwnership},
    {.Applies = ExternalPhyLedBoards, .Store = &kExternalPhyLeds},
    {.Applies = PhyFlashBoards,
     .Store = &kPhyFlashDriver,
     .Note = "Quillo: PHY flash access, detection, erase, ownership and the PHY reset\n"},
    {.Applies = BirrelBoards, .Store = &kBirrelVersion},
    {.Applies = CortinaBoard,
     .Store = &kCortinaDriver,
     .Note = "Quillo: Cortina EEPROM bytes, images, detection, version, registers and ownership\n"},
    {.Applies = Sideband, .Store = &kSideband},
    {.Applies = _HwaFillAlways, .Store = &kFirmwareRegisters},
    {.Applies = _HwaFillAlways, .Store = &kPhyIdNvm},
    // Shadow RAM.
    {.Applies = EepromAccess,
     .Store = &kShadowRam,
     .Note = "Quillo: shadow-RAM words, checksum, versions, ZIzare id and images (the part number comes "
             "later)\n"},
    {.Applies = EepromAccess, .Store = &kNvmMacAddresses},
    {.Applies = EepromAccessBlank,
     .Store = &kBlankShadowRam,
     .Note = "Quillo: shadow-RAM words through the registers, checksum and addresses in the flash banks\n"},
    {.Applies = EepromAccessBlank, .Store = &kBlankFlashShadowRam},
    {.Applies = EepromAccessBaseDriver,
     .Clear = &kBaseDriverBufferWrite,
     .Store = &kBaseDriverShadowRam,
     .Note = "Quillo: shadow RAM through the base driver\n"},
    {.Applies = EepromAccess, .Store = &kShadowRamImages},
    {.Applies = EepromAccessBaseDriver, .Store = &kBaseDriverShadowRamWrites},
    {.Applies = EepromAccessBaseDriverExclusive, .Store = &kBaseDriverRegisters},
    {.Applies = EepromAccess, .Store = &kPartNumber},
    {.Applies = _HwaFillAlways, .Store = &kNvmState},
    // Flash.
    {.Applies = FlashReadsMapped, .Store = &kMappedFlashReads},
    {.Applies = FlashReadsSerial, .Store = &kSerialFlashReads},
    {.Applies = FlashReadsFirmware,
     .Store = &kFirmwareFlashReads,
     .Note = "Quillo: flash reads through the firmware\n"},
    {.Applies = Flash,
     .Store = &kFlashOperations,
     .Note = "Quillo: flash size, id, ownership, image reads and verify\n"},
    {.Applies = Flash, .Store = &kAdaptiveNvmQuery},
    {.Applies = FlashWritesSpi, .Store = &kSpiFlashWrites},
    {.Applies = FlashWritesRegisters, .Store = &kRegisterFlashWrites},
    {.Applies = FlashWritesMapped, .Store = &kMappedFlashWrites},
    {.Applies = FlashWritesEmp, .Store = &kEmpFlashWrites},
    {.Applies = FlashModules,
     .Store = &kFlashModules,
     .Note = "Quillo: module verify, reads and updates, whole images, NVM verify\n"},
    {.Applies = FlashModules, .Store = &kNvmVerify},
    {.Applies = FlashModules, .Store = &kFlashModuleLayout},
    {.Applies = FlashBaseDriver,
     .Store = &kBaseDriverFlashOperations,
     .Note = "Quillo: flash through the base driver\n"},
    {.Applies = FlashBaseDriverSpi, .Store = &kBaseDriverSpiFlashSize},
    {.Applies = FirmwareOperations, .Store = &kAltRam, .Note = "Quillo: alternate RAM\n"},
    // Link, MAC address, transmit/receive and features.
    {.Applies = _HwaFillAlways,
     .Store = &kDataPath,
     .Note = "Quillo: packet size, offload capabilities, interrupt information (loopback comes "
             "later)\n"},
    {.Applies = _HwaFillAlways, .Store = &kLink},
    {.Applies = _HwaFillAlways, .Store = &kLineLoopback},
    {.Applies = _HwaFillAlways, .Store = &kMacAddress},
    {.Applies = _HwaFillAlways, .Store = &kRss},
    {.Applies = _HwaFillAlways, .Store = &kQueues},
    {.Applies = _HwaFillAlways, .Store = &kOffloads},
    {.Applies = _HwaFillAlways, .Store = &kVlanStatistics},
    {.Applies = _HwaFillAlways, .Store = &kWakeUpAndFeatures},
    {.Applies = _HwaFillAlways, .Store = &kTraffic},
    {.Applies = YonnBoards, .Store = &kFec},
    {.Applies = YonnBoards, .Store = &kYonnFirmware},
    {.Applies = YonnBoards, .Store = &kYonnEeprom},
    {.Applies = YonnBoards, .Store = &kYonnControl},
    {.Applies = BcmBoard, .Store = &kBcmPhy},
};
HWA_PARTIAL_TABLE_END

// The NVM kind behind the external PHY of a board (the adapter's ExternalPhyKind), or none.
u32 ExternalPhyKindOf(u16 deviceId) {
    if (deviceId == QUILLO_DEV_ID_AQUANTIA_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_A ||
        deviceId == QUILLO_DEV_ID_BIRREL_PHY_B) {
        return HWA_EXTERNAL_PHY_NVM_FLASH;
    }
    if (deviceId == QUILLO_DEV_ID_CORTINA_PHY) {
        return HWA_EXTERNAL_PHY_NVM_EEPROM;
    }
    return HWA_EXTERNAL_PHY_NVM_NONE;
}

// The private slots the family answers itself without a feature behind them.
HWA_STATUS PrivateNotImplemented(HWA_VIRTUAL_ADAPTER* holder) {
    (void)holder;
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS SendMessageToVfNotImplemented(HWA_ADAPTER_HANDLE handle, u32 vfIndex, void* buffer, u16 length) {
    (void)handle;
    (void)vfIndex;
    (void)buffer;
    (void)length;
    return HWA_NOT_IMPLEMENTED;
}

} // namespace

const HWA_FILL _HwaQuilloFill = HWA_FILL_OF(kFill);

void _HwaQuilloInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    u32 state = 0;
    if (_HwaQuilloGetNvmProgrammingMode(handle) != 0) {
        state |= kBlankNvm;
    }
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface != NULL && iface->head.access.DebugFirmware) {
        state |= kDebugFirmware;
    }
    const HWA_FILL_CONTEXT context = {adapter, static_cast<u32>(adapter->MacType), initFlags, state};
    _HwaApplyFill(&adapter->Functions, &context, _HwaQuilloFill);
    if (const u32 kind = ExternalPhyKindOf(adapter->DeviceId); kind != HWA_EXTERNAL_PHY_NVM_NONE) {
        adapter->ExternalPhyKind = kind;
    }
    if (adapter->ExternalPhyKind == HWA_EXTERNAL_PHY_NVM_FLASH) {
        adapter->PhyFlashPageWriter = _HwaAquantiaWritePhyFlashPage;
    }
    // Private operations: the VF, queue and feature-configuration entries come with their groups.
    if (adapter->PrivateFunctions != NULL) {
        adapter->PrivateFunctions->EnableQueue = _HwaQuilloEnableQueue;
        adapter->PrivateFunctions->DisableQueue = _HwaQuilloDisableQueue;
        adapter->PrivateFunctions->GetValue = _HwaQuilloPrivGetValue;
        adapter->PrivateFunctions->PreserveFeatureConfiguration = _HwaQuilloPreserveFeatureConfiguration;
        adapter->PrivateFunctions->Slot7 = PrivateNotImplemented;
        adapter->PrivateFunctions->Slot15 = PrivateNotImplemented;
        adapter->PrivateFunctions->SendMessageToVf = SendMessageToVfNotImplemented;
        _HwaQuilloInstallVfOperations(adapter->PrivateFunctions);
    }
}

u32 _HwaQuilloGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL && iface->head.hw.nvm.blank_nvm_mode ? 1u : 0u;
}

u32 _HwaQuilloGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_QUILLO_MODULE;
}

u32 _HwaQuilloGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return kMsixTableBytes;
}

u32 _HwaQuilloGetPortNumber(HWA_ADAPTER_HANDLE handle) {
    return _HwaReadMacReg(handle, QUILLO_PF_PORT_NUMBER) & QUILLO_PF_PORT_MASK;
}
