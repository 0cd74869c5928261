// Fuzz target: the 40-gigabit firmware's answers on the admin queues, as a firmware that misbehaves could
// write them. The board's PF is the 40-gigabit model behind the reply front (aq_reply_front.h) on the PF's
// and the Tools queue; the adapter is opened once, healthy, for transmit/receive and exclusive use. The
// input:
//   byte 0      the operation: the firmware version, the MAC addresses, a capability list, the PHY
//               capabilities, the link information, an NVM read, the switch configuration, the RSS key
//               and lookup table, the alternate RAM, the NVM resource taken and given back, the LLDP MIB,
//               a PHY register, the applied profiles, and the library's NVM word, buffer and link reads
//   byte 1      a size or offset the operation uses
//   the rest    the front's stream: the answers of the commands the operation sends
// Every buffer the library hands the firmware lies on the heap at exactly its size, so that the address
// sanitizer stops an answer copied past it; every wait must end. A run after which the adapter can no
// longer ask the firmware anything with its own answers ends with the board powered on and opened afresh.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aq_reply_front.h"
#include "device_api.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_aq_cmd.h"
#include "module5/shared/quillo_aq_lldp.h"
#include "module5/shared/quillo_aq_misc.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_aq_phy.h"
#include "module5/shared/quillo_aq_switch.h"
#include "module5/shared/quillo_caps.h"
#include "module5/shared/quillo_link.h"
#include "module5/shared/quillo_ovex.h"
#include "module5/shared/quillo_phy.h"
#include "quillo/quillo.h"

namespace {

constexpr const char* kTarget = "quillo_aq_reply";
using Front = kestrup_fuzz::AdminReplyFront<hwasim::quillo::QuilloModel>;

std::vector<kestrup_fuzz::SendRing> Rings() {
    std::vector<kestrup_fuzz::SendRing> rings;
    for (hwasim::quillo::AqSet set : {hwasim::quillo::AqSet::Pf, hwasim::quillo::AqSet::Tools}) {
        const hwasim::quillo::AqRegisterSet& r = hwasim::quillo::RegistersOf(set);
        rings.push_back({r.sqBaseLow, r.sqBaseHigh, r.sqLength, r.sqHead, r.sqTail});
    }
    return rings;
}

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    quillo_hw* hw = nullptr;
    Front* front = nullptr;
};

Board Start() {
    {
        hwasim::registerModel("quillo-reply-front",
                              [] { return std::unique_ptr<hwasim::DeviceModel>(new Front(Rings())); });
        kestrup_fuzz::Boot(kTarget,
                           "[machine]\nname = \"fuzz-quillo-aq\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                           "model = \"quillo-reply-front\"\nvendor = 0x6E2B\ndevice = 0xC940\n"
                           "class = 0x020000\n");
        Board b;
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        if (HwaInitializeAdapter(location, nullptr, &b.handle,
                                 HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAGS_UPDATE_TOOL) !=
            HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the 40-gigabit adapter does not open");
        }
        b.front = dynamic_cast<Front*>(kestrup_fuzz::Machine().model(hwasim::Bdf{0, 3, 0, 0}));
        HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(b.handle);
        if (b.front == nullptr || iface == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no 40-gigabit model behind the reply front");
        }
        b.hw = &iface->head.hw;
        return b;
    }
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

// A run whose answers left the adapter unable to ask the firmware anything with its own answers (a queue the
// library gave up on) would spoil every run after it: the board is powered on and opened afresh.
void KeepHealthy(Board& board) {
    u16 fwMajor = 0, fwMinor = 0, apiMajor = 0, apiMinor = 0;
    u32 build = 0;
    if (quillo_aq_get_firmware_version(board.hw, &fwMajor, &fwMinor, &build, &apiMajor, &apiMinor, nullptr) ==
        QUILLO_STATUS_OK) {
        return;
    }
    (void)HwaReleaseAdapter(board.handle);
    board = Start();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 8192) {
        return 0;
    }
    Board& board = TheBoard();
    quillo_hw* hw = board.hw;
    const u8 argument = data[1];
    board.front->inner().clearCommands();
    board.front->Answer(data + 2, size - 2);
    switch (data[0] % 18) {
    case 0: {
        u16 fwMajor = 0, fwMinor = 0, apiMajor = 0, apiMinor = 0;
        u32 build = 0;
        (void)quillo_aq_get_firmware_version(hw, &fwMajor, &fwMinor, &build, &apiMajor, &apiMinor, nullptr);
        break;
    }
    case 1: {
        u16 flags = 0;
        auto addresses = kestrup_fuzz::ZeroedBuffer<u8>(QUILLO_MAC_ADDRESS_READ_BYTES);
        (void)quillo_aq_mac_address_read(hw, &flags, addresses.get(), nullptr);
        u8 mac[6] = {};
        (void)quillo_get_mac_addr(hw, mac);
        (void)quillo_get_port_mac_addr(hw, mac);
        break;
    }
    case 2: {
        const u16 bytes = static_cast<u16>(32u * (1 + argument % 40));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u16 needed = 0;
        (void)quillo_aq_discover_capabilities(hw, buffer.get(), bytes, &needed,
                                              (argument & 0x80) != 0 ? 0x000B : 0x000A, nullptr);
        break;
    }
    case 3: {
        auto caps = kestrup_fuzz::ZeroedBuffer<quillo_phy_capabilities>(1);
        (void)quillo_aq_get_phy_capabilities(hw, (argument & 1) != 0, (argument & 2) != 0, caps.get(),
                                             nullptr);
        break;
    }
    case 4: {
        auto link = kestrup_fuzz::ZeroedBuffer<quillo_link_status>(1);
        (void)quillo_aq_get_link_info(hw, (argument & 1) != 0, link.get(), nullptr);
        hw->get_link_info = 1;
        u8 up = 0;
        (void)quillo_get_link_status(hw, &up);
        (void)quillo_get_link_speed(hw);
        break;
    }
    case 5: {
        const u16 bytes = static_cast<u16>(2u * (1 + argument));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)quillo_aq_read_nvm(hw, 0, 2u * argument, bytes, buffer.get(), TRUE, nullptr);
        break;
    }
    case 6: {
        const u16 bytes = static_cast<u16>(16u + 16u * (argument % 64));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u16 next = 0;
        (void)quillo_aq_get_switch_config(hw, buffer.get(), bytes, &next, nullptr);
        break;
    }
    case 7: {
        auto key = kestrup_fuzz::ZeroedBuffer<u8>(QUILLO_RSS_KEY_BYTES);
        (void)quillo_aq_get_rss_key(hw, 0, key.get());
        const u16 bytes = static_cast<u16>(64u * (1 + argument % 8));
        auto lut = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)quillo_aq_get_rss_lut(hw, 0, (argument & 0x80) != 0, lut.get(), bytes);
        break;
    }
    case 8: {
        u32 first = 0, second = 0;
        (void)quillo_aq_alternate_read(hw, argument, &first, argument + 1u, &second);
        const u32 count = 1u + argument % 32;
        auto buffer = kestrup_fuzz::ZeroedBuffer<u32>(count);
        (void)quillo_aq_alternate_read_indirect(hw, argument, count, buffer.get());
        break;
    }
    case 9: {
        u64 timeout = 0;
        if (quillo_aq_request_resource(hw, 1, 1, 0, &timeout, nullptr) == QUILLO_STATUS_OK) {
            (void)quillo_aq_release_resource(hw, 1, 0, nullptr);
        }
        break;
    }
    case 10: {
        const u16 bytes = static_cast<u16>(64u * (1 + argument % 24));
        auto mib = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)quillo_aq_cmd_0a00(hw, argument & 3, (argument >> 2) & 3, mib.get(), bytes, nullptr, nullptr,
                                 nullptr);
        break;
    }
    case 11: {
        u32 value = 0;
        (void)quillo_aq_get_phy_register(hw, 0, 1, FALSE, FALSE, 0, argument, &value, nullptr);
        u64 debug = 0;
        (void)quillo_aq_debug_read_register(hw, 4u * argument, &debug, nullptr);
        (void)quillo_aq_rx_ctl_read(hw, 4u * argument, &value, nullptr);
        break;
    }
    case 12: {
        const u16 bytes = static_cast<u16>(16u * (1 + argument % 16));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)quillo_aq_read_applied_profiles(hw, buffer.get(), bytes, 0, nullptr);
        break;
    }
    case 13: {
        const u16 bytes = static_cast<u16>(8u * (1 + argument % 32));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u16 count = 0;
        (void)quillo_aq_read_nvm_config(hw, 0, argument, buffer.get(), bytes, &count, nullptr);
        u8 progress = 0;
        (void)quillo_aq_nvm_progress(hw, &progress, nullptr);
        break;
    }
    case 14: {
        u16 word = 0;
        (void)HwaReadEeprom16(board.handle, argument, &word);
        break;
    }
    case 15: {
        const u32 words = 1u + argument % 64;
        auto buffer = kestrup_fuzz::ZeroedBuffer<u16>(words);
        (void)HwaReadEepromBuffer16(board.handle, argument, words, buffer.get());
        break;
    }
    case 16: {
        HWA_LINK_STATE state{};
        (void)HwaGetLinkState(board.handle, &state);
        break;
    }
    default: {
        u32 first = 0, second = 0;
        (void)quillo_aq_get_fw_counter_pair(hw, &first, &second);
        break;
    }
    }
    board.front->Quiet();
    KeepHealthy(board);
    return 0;
}
