// A switch-host PF ("zandor-pf") and, when asked, a VF ("zandor-vf") sharing its mailbox, on a simulated
// machine, opened through the device layer as the tool opens adapters.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "module6/shared/zandor_api.h"
#include "module6/shared/zandor_mbx.h"
#include "module6/shared/zandor_osdep.h"
#include "module6/shared/zandor_regs.h"
#include "module6/shared/zandor_tlv.h"
#include "module6/zandor_i.h"
#include "test_machine.h"
#include "trace_query.h"
#include "zandor/zandor.h"
#include "zandor/zandor_switch_manager.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {

inline const hwasim::Bdf kPfBdf{0, 3, 0, 0};
inline const hwasim::Bdf kVfBdf{0, 3, 0, 1};
inline constexpr u32 kUpdateToolFlags = 0x60000000;
inline constexpr u32 kTxRxFlags = kUpdateToolFlags | HWA_INIT_FLAG_TXRX;

// An update file of a layout: another version, other bank contents, other MAC addresses than the image
// maker's defaults.
inline hwasim::zandor::NvmImageSpec UpdateFileSpec(hwasim::zandor::NvmImageSpec spec) {
    spec.version = {0x00, 0x34, 0x02, 0x07};
    spec.mac = 0x001B21000000;
    spec.bankASeed = 0x11;
    spec.bankBSeed = 0x22;
    return spec;
}

// The smallest layout: every module one sector, so that an update takes few cycles.
inline hwasim::zandor::NvmImageSpec TinyLayout() {
    hwasim::zandor::NvmImageSpec spec;
    spec.bytes = 0x5000;
    spec.macModule = {0x1000, 1};
    spec.module24 = {0x2000, 1};
    spec.bankA = {0x3000, 1};
    spec.bankB = {0x4000, 1};
    return spec;
}

// A board's 1 MB flash holding the smallest layout's image.
inline std::vector<std::uint8_t> TinyBoardFlash() {
    std::vector<std::uint8_t> flash = hwasim::zandor::MakeNvmImage(TinyLayout());
    flash.resize(1u << 20, 0xFF);
    return flash;
}

// Where module 23's MAC record areas end, and the areas of a module 23 (empty when it is shorter).
inline constexpr u32 kMacRecordsEnd = 124;
inline std::vector<std::uint8_t> MacRecordAreas(const std::vector<std::uint8_t>& module) {
    if (module.size() < kMacRecordsEnd) {
        return {};
    }
    std::vector<std::uint8_t> records(module.begin() + 8, module.begin() + 80);
    records.insert(records.end(), module.begin() + 92, module.begin() + kMacRecordsEnd);
    return records;
}

inline HWA_DEVICE_LOCATION At(const hwasim::Bdf& bdf) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, bdf.bus, bdf.device, bdf.function);
    return location;
}

class ZandorTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    // A PF with its model keys; `vfKeys` non-empty adds a VF linked to it.
    // `flash` non-empty: the PF's flash image.
    void Boot(const std::string& pfKeys = "", const std::string& vfKeys = "", u16 pfDevice = 0x7C00,
              const std::vector<std::uint8_t>& flash = {}) {
        kestrup_test::Board board{"zandor", "", {}};
        kestrup_test::BoardFunction pf = kestrup_test::ModelFunction("zandor-pf", "0000:03:00.0", pfKeys);
        pf.deviceId = pfDevice;
        if (!flash.empty()) {
            pf.nvm = flash;
            pf.nvmFile = "flash.bin";
        }
        board.functions.push_back(pf);
        if (!vfKeys.empty()) {
            board.functions.push_back(kestrup_test::ModelFunction("zandor-vf", "0000:03:00.1", vfKeys));
        }
        Stop();
        ASSERT_TRUE(session_.Install(board)) << session_.error();
    }

    void Stop() {
        session_.End();
        pf_ = nullptr;
        vf_ = nullptr;
    }

    HWA_STATUS Open(u32 flags = kUpdateToolFlags) {
        return HwaInitializeAdapter(At(kPfBdf), nullptr, &pf_, flags);
    }
    HWA_STATUS OpenVf(u32 flags = kUpdateToolFlags) {
        return HwaInitializeAdapter(At(kVfBdf), nullptr, &vf_, flags);
    }

    static HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE h) { return _HwaHandleToAdapterStructure(h); }
    static HWA_ZANDOR_ADAPTER_INTERFACE* Interface(HWA_ADAPTER_HANDLE h) {
        return _HwaZandorGetInterface(Adapter(h));
    }
    static zandor_hw* Hw(HWA_ADAPTER_HANDLE h) { return &Interface(h)->Hw; }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static hwasim::zandor::ZandorModel& Model(const hwasim::Bdf& bdf = kPfBdf) {
        return dynamic_cast<hwasim::zandor::ZandorModel&>(*Machine().model(bdf));
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE pf_ = nullptr;
    HWA_ADAPTER_HANDLE vf_ = nullptr;
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

} // namespace zandortest
