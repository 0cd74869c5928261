// Taking the external PHY away from the firmware and giving it back: the PHY debug mode that switches the
// firmware's link management off and on, PHY interface ownership (registers and I2C work), PHY flash
// ownership (the NVM as well, for the flash or EEPROM behind the PHY, which the firmware arbitrates through
// it) with the Aquantia-type boards' flash preparation, and the reset of the Aquantia-type PHYs.
//
// Callers go through the device layer's wrappers (HwaAcquirePhyInterfaceOwnership and the others), which
// keep the held flags so that nested users share one ownership. The external-PHY information the open
// fills, the PHY type and the PHY address table are in quillo_i.h.
#pragma once
#include "device_i.h"

// The PHY debug command's flags: link management off, its second form, and on again.
#define HWA_QUILLO_PHY_DEBUG_ON 0x10u
#define HWA_QUILLO_PHY_DEBUG_SECOND_FORM 0x30u
#define HWA_QUILLO_PHY_DEBUG_OFF 0x00u
// The ownership a failed PHY flash acquire could not give back (the interface's PhyFlashLeftHeld).
#define HWA_QUILLO_LEFT_NVM 0x01u
#define HWA_QUILLO_LEFT_PHY_INTERFACE 0x02u

// Firmware link management off (enable 1) or on; `secondForm` 1 asks for the second form whatever
// `enable` says. HWA_ADMIN_QUEUE_COMMAND_FAILED when the firmware refused, the Tools queue's status when
// it could not be taken.
HWA_STATUS _HwaQuilloSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, u8 enable, u8 secondForm);

// AcquirePhyInterfaceOwnership / ReleasePhyInterfaceOwnership: PHY debug mode on (the second form on the
// boards whose PHY the firmware drives over MDIO or I2C) and off.
HWA_STATUS _HwaQuilloAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);

// AcquirePhyFlashOwnership / ReleasePhyFlashOwnership on the copper and Cortina boards: NVM write
// ownership, then PHY interface ownership; a failure of the second gives the NVM back. The release runs
// in the opposite order and keeps what it could not give back, so that a later release retries.
HWA_STATUS _HwaQuilloAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);

// The same on the Aquantia-type boards, with the PHY flash prepared after the ownership is taken (a
// failed preparation gives back what the call took, keeps what the caller held before, and leaves no PHY
// flash ownership) and released before it is given back.
HWA_STATUS _HwaQuilloAqantiaAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloAqantiaReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);

// ResetPhy on the Aquantia-type boards: every port the PHY address select register marks is reset under
// PHY interface ownership (the first failure is the result), the current PHY is selected again, and the
// PHY is given 500 ms.
HWA_STATUS _HwaQuilloResetPhy(HWA_ADAPTER_HANDLE handle);
