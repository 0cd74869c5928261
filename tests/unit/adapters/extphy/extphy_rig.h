// The rig of the external-PHY driver tests: an adapter of the test's own family (the fake family on the
// test endpoint) with an external PHY model on its management bus, and the driver's slots installed as
// a family installs them. No family module is involved: the drivers are the unit under test, and the
// family's part (register access by MDIO and I2C, the PHY address, the PHY flash ownership for the
// EEPROM kind) is the rig's.
//
// MDIO: clause-45 accesses (ReadPhyRegister16Ex/WritePhyRegister16Ex with the device as page) reach the
// PHY while the current PHY address is its address; every other address reads 0xFFFF. I2C: the combined
// transfers run the PHY model's checksummed byte protocol.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/aq_phy.h"
#include "common/cortina_phy.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "extphy/aquantia_flash.h"
#include "extphy/birrel_phy.h"
#include "extphy/cortina_eeprom.h"
#include "fake_family.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "progress_record.h"
#include "test_machine.h"

namespace extphytest {

using kestrup_test::ProgressSeen;
using kestrup_test::RecordProgress;

// What the rig's family side holds and counts; one rig at a time.
struct Bus {
    hwasim::common::AqPhy* aq = nullptr;
    hwasim::common::CortinaPhy* cortina = nullptr;
    hwasim::common::ExternalMdioPhy* mdio = nullptr;
    u32 address = 0;           // the current PHY address
    std::vector<u8> tried;     // I2C device addresses of the combined reads, in order
    unsigned acquisitions = 0; // the family's PHY flash ownership (EEPROM kind)
    unsigned releases = 0;
};
inline Bus& TheBus() {
    static Bus bus;
    return bus;
}

// ---- the family's side -----------------------------------------------------------------------------------

inline HWA_STATUS MdioRead(HWA_ADAPTER_HANDLE, u32 device, u32 reg, u16* value) {
    Bus& bus = TheBus();
    if (bus.mdio == nullptr || bus.address != bus.mdio->address()) {
        *value = 0xFFFF;
        return HWA_SUCCESS;
    }
    bus.mdio->addressCycle(device, static_cast<std::uint16_t>(reg));
    *value = bus.mdio->readCycle(device);
    return HWA_SUCCESS;
}

inline HWA_STATUS MdioWrite(HWA_ADAPTER_HANDLE, u32 device, u32 reg, u16 value) {
    Bus& bus = TheBus();
    if (bus.mdio != nullptr && bus.address == bus.mdio->address()) {
        bus.mdio->addressCycle(device, static_cast<std::uint16_t>(reg));
        bus.mdio->writeCycle(device, value);
    }
    return HWA_SUCCESS;
}

inline HWA_STATUS SetAddress(HWA_ADAPTER_HANDLE, u32 address) {
    TheBus().address = address;
    return HWA_SUCCESS;
}
inline u32 GetAddress(HWA_ADAPTER_HANDLE) {
    return TheBus().address;
}

inline u8 I2cChecksum(std::initializer_list<u8> bytes) {
    unsigned sum = 0;
    for (u8 b : bytes) {
        sum += b;
        sum = (sum & 0xFF) + (sum >> 8);
    }
    return u8(~sum);
}

inline HWA_STATUS ReadCombined(HWA_ADAPTER_HANDLE, u16 reg, u16* value, u8 address) {
    TheBus().tried.push_back(address);
    hwasim::common::CortinaPhy* phy = TheBus().cortina;
    if (phy == nullptr)
        return HWA_HARDWARE_FAILURE;
    const u8 high = u8(((reg >> 7) & 0xFE) | 1);
    const u8 low = u8(reg);
    phy->i2cStart();
    bool ack = phy->i2cWrite(address) && phy->i2cWrite(high) && phy->i2cWrite(low) &&
               phy->i2cWrite(I2cChecksum({high, low}));
    u16 read = 0;
    if (ack) {
        phy->i2cStart();
        ack = phy->i2cWrite(u8(address | 1));
        read = u16(phy->i2cRead() << 8);
        read |= phy->i2cRead();
        (void)phy->i2cRead();
    }
    phy->i2cStop();
    if (!ack)
        return HWA_HARDWARE_FAILURE;
    *value = read;
    return HWA_SUCCESS;
}

inline HWA_STATUS WriteCombined(HWA_ADAPTER_HANDLE, u16 reg, u16 value, u8 address) {
    hwasim::common::CortinaPhy* phy = TheBus().cortina;
    if (phy == nullptr)
        return HWA_HARDWARE_FAILURE;
    const u8 high = u8((reg >> 7) & 0xFE);
    const u8 low = u8(reg);
    phy->i2cStart();
    const bool ack = phy->i2cWrite(address) && phy->i2cWrite(high) && phy->i2cWrite(low) &&
                     phy->i2cWrite(u8(value >> 8)) && phy->i2cWrite(u8(value)) &&
                     phy->i2cWrite(I2cChecksum({high, low, u8(value >> 8), u8(value)}));
    phy->i2cStop();
    return ack ? HWA_SUCCESS : HWA_HARDWARE_FAILURE;
}

inline HWA_STATUS AcquireOwnership(HWA_ADAPTER_HANDLE) {
    TheBus().acquisitions++;
    return HWA_SUCCESS;
}
inline HWA_STATUS ReleaseOwnership(HWA_ADAPTER_HANDLE) {
    TheBus().releases++;
    return HWA_SUCCESS;
}

// ---- the fixture
// -------------------------------------------------------------------------------------------

class ExternalPhyRig : public testing::Test {
  protected:
    void TearDown() override { Close(); }

    // A board whose external PHY is the copper PHY with its flash (JEDEC id `jedec`; a DataFlash part,
    // manufacturer 0x1F, takes its capacity from its density code).
    void OpenAquantia(std::uint32_t jedec = 0xEF4015, bool dataFlashBinaryPages = false) {
        hwasim::common::AqPhyConfig config;
        config.address = kPhyAddress;
        config.jedecId = {std::uint8_t(jedec >> 16), std::uint8_t(jedec >> 8), std::uint8_t(jedec)};
        config.dataFlashBinaryPages = dataFlashBinaryPages;
        if (config.jedecId[0] == 0x1F)
            config.flashBytes = 0x8000u << ((config.jedecId[1] & 0x1F) & 7);
        Start();
        aq_ = std::make_unique<hwasim::common::AqPhy>(
            config, [] { return hwahost::sim::CurrentMachine().clock().nowNs(); });
        aq_->powerOn();
        TheBus().aq = aq_.get();
        TheBus().mdio = aq_.get();
        Open([](HWA_ADAPTER_STRUCTURE* adapter) {
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.AcquirePhyFlashOwnership = _HwaAquantiaPreparePhyFlash;
            f.ReleasePhyFlashOwnership = _HwaAquantiaReleasePhyFlash;
            f.DetectPhyFlash = _HwaAquantiaDetectPhyFlash;
            f.ReadPhyFlash8 = _HwaAquantiaReadPhyFlash8;
            f.WritePhyFlash8 = _HwaAquantiaWritePhyFlash8;
            f.ReadPhyFlash16 = _HwaReadPhyFlash16;
            f.WritePhyFlash16 = _HwaWritePhyFlash16;
            f.ReadPhyFlash32 = _HwaReadPhyFlash32;
            f.WritePhyFlash32 = _HwaWritePhyFlash32;
            f.WritePhyFlashImage = _HwaAquantiaWritePhyFlashImage;
            f.ReadPhyFlashImage = _HwaAquantiaReadPhyFlashImage;
            f.ErasePhyFlash = _HwaAquantiaErasePhyFlash;
            f.GetExternalPhyFirmwareVersion = _HwaAquantiaGetExternalPhyFirmwareVersion;
            f.GetPhyFirmwareVersionEx = _HwaBirrelGetPhyFirmwareVersionEx;
            f.GetPhyFirmwareVersionString = _HwaBirrelGetPhyFirmwareVersionString;
            adapter->ExternalPhyKind = HWA_EXTERNAL_PHY_NVM_FLASH;
            adapter->PhyFlashPageWriter = _HwaAquantiaWritePhyFlashPage;
        });
    }

    // A board whose PHY with an EEPROM answers on I2C (`i2c`) or MDIO (at `address`); without `present`
    // the board has no such PHY.
    void OpenCortina(bool i2c, bool present = true, std::uint8_t i2cAddress = 0xBE,
                     u32 address = kPhyAddress) {
        hwasim::common::CortinaPhyConfig config;
        config.mdioAddress = std::uint8_t(address);
        config.i2cAddress = i2cAddress;
        Start();
        if (present) {
            cortina_ = std::make_unique<hwasim::common::CortinaPhy>(config);
            cortina_->powerOn();
            TheBus().cortina = cortina_.get();
            TheBus().mdio = cortina_.get();
        }
        auto common = [](HWA_ADAPTER_STRUCTURE* adapter) {
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.GetExternalPhyFirmwareVersion = _HwaCortinaGetPhyFirmwareVersion;
            f.GetPhyFirmwareVersionEx = _HwaCortinaGetPhyFirmwareVersionEx;
            f.GetPhyFirmwareVersionString = _HwaCortinaGetPhyFirmwareVersionString;
            f.AcquirePhyFlashOwnership = AcquireOwnership;
            f.ReleasePhyFlashOwnership = ReleaseOwnership;
            f.WritePhyEeprom8 = _HwaCortinaWritePhyEeprom8;
            f.WritePhyEepromImage = _HwaCortinaWritePhyEepromImage;
            f.ReadPhyEeprom8 = _HwaCortinaReadPhyEeprom8;
            f.ReadPhyEepromImage = _HwaCortinaReadPhyEepromImage;
            f.ErasePhyEeprom = _HwaCortinaErasePhyEeprom;
            adapter->ExternalPhyKind = HWA_EXTERNAL_PHY_NVM_EEPROM;
        };
        if (i2c) {
            Open([common](HWA_ADAPTER_STRUCTURE* adapter) {
                common(adapter);
                HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
                f.GetPhyAddress = _HwaCortinaGetPhyAddress;
                f.ReadPhyRegister16 = _HwaCortinaReadPhyRegister16;
                f.ReadPhyRegister16Ex = _HwaCortinaReadPhyRegister16Ex;
                f.WritePhyRegister16 = _HwaCortinaWritePhyRegister16;
                f.WritePhyRegister16Ex = _HwaCortinaWritePhyRegister16Ex;
                f.DetectPhyEeprom = _HwaCortinaDetectI2CPhyEeprom;
            });
        } else {
            Open([common](HWA_ADAPTER_STRUCTURE* adapter) {
                common(adapter);
                HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
                f.ReadPhyRegister16 = _HwaCortinaReadMdioPhyRegister16;
                f.WritePhyRegister16 = _HwaCortinaWriteMdioPhyRegister16;
                f.DetectPhyEeprom = _HwaCortinaDetectMdioPhyEeprom;
            });
        }
        TheBus().address = 0;
    }

    HWA_ADAPTER_STRUCTURE* Adapter() { return _HwaHandleToAdapterStructure(handle_); }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    static constexpr u32 kPhyAddress = 1;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    std::unique_ptr<hwasim::common::AqPhy> aq_;
    std::unique_ptr<hwasim::common::CortinaPhy> cortina_;

  private:
    // A fresh board: the test endpoint claimed by the fake family, every PHY gone.
    void Start() {
        Close();
        TheBus() = Bus{};
        ProgressSeen().clear();
        family_ = std::make_unique<kestrup_test::FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        kestrup_test::BoardFunction board{.address = "0000:03:00.0", .vendorId = 0x6E2B, .deviceId = 0xC93E};
        board.model = "test-endpoint";
        ASSERT_TRUE(session_.Install(kestrup_test::Board{.functions = {board}})) << session_.error();
    }

    // Opens the board with the driver's slots `install` puts in, over the rig's bus.
    void Open(std::function<void(HWA_ADAPTER_STRUCTURE*)> install) {
        family_->fillSlots = [install](HWA_ADAPTER_STRUCTURE* adapter) {
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.ReadPhyRegister16Ex = MdioRead;
            f.WritePhyRegister16Ex = MdioWrite;
            f.SetPhyAddress = SetAddress;
            f.GetPhyAddress = GetAddress;
            f.ReadI2CCombined = ReadCombined;
            f.WriteI2CCombined = WriteCombined;
            install(adapter);
        };
        TheBus().address = kPhyAddress;
        ASSERT_EQ(HwaInitializeAdapter(kestrup_test::BareLocation(3, 0, 0), nullptr, &handle_,
                                       HWA_INIT_FLAGS_UPDATE_TOOL),
                  0u);
    }

    void Close() {
        session_.End();
        handle_ = nullptr;
        family_.reset();
        TheBus() = Bus{};
        aq_.reset();
        cortina_.reset();
    }

    kestrup_test::LibrarySession session_{0, kestrup_test::LibrarySession::Release::WithoutFamily};
    std::unique_ptr<kestrup_test::FakeFamily> family_;
};

} // namespace extphytest
