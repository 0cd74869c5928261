// Fuzz target: the 100-gigabit firmware's answers on the control queues, as a firmware that misbehaves
// could write them. The board's PF is the 100-gigabit model behind the reply front (aq_reply_front.h) on
// the PF's AdminQ, the Tools AdminQ and the sideband queue; the adapter is opened once, healthy, for
// exclusive transmit/receive and NVM use and started. The input:
//   byte 0      the operation: the capability lists, the PHY abilities, the link status, an NVM read, the
//               shadow-RAM word and buffer reads, the MAC addresses, the alternate RAM, the debug data,
//               the firmware log, a scheduling element, the default topology, the DCB configuration (the
//               CEE record and the LLDP MIBs), the port's ETS record and TC nodes, the firmware's checksum
//               check, a PHY register, a sideband register, and the library's NVM word, buffer and link
//               reads
//   byte 1      a size or offset the operation uses
//   the rest    the front's stream: the answers of the commands the operation sends
// Every buffer the library hands the firmware lies on the heap at exactly its size, so that the address
// sanitizer stops an answer copied past it; every wait must end. A run after which the adapter no longer
// reads its NVM with the firmware's own answers ends with the board powered on and opened afresh.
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
#include "lorvo/lorvo.h"
#include "lorvo/lorvo_regs.h"
#include "module7/lorvo_i.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_caps.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_dcb.h"
#include "module7/shared/lorvo_nvm.h"
#include "module7/shared/lorvo_sched.h"

namespace {

constexpr const char* kTarget = "lorvo_cq_reply";
using Front = kestrup_fuzz::AdminReplyFront<hwasim::lorvo::LorvoModel>;

std::vector<kestrup_fuzz::SendRing> Rings() {
    std::vector<kestrup_fuzz::SendRing> rings;
    for (hwasim::lorvo::Transport t :
         {hwasim::lorvo::Transport::PfAdminq, hwasim::lorvo::Transport::ToolsAdminq,
          hwasim::lorvo::Transport::Sideband}) {
        const hwasim::lorvo::RingRegs& r = hwasim::lorvo::kQueueRegs[std::size_t(t)].send;
        rings.push_back({r.baseLow, r.baseHigh, r.length, r.head, r.tail});
    }
    return rings;
}

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    lorvo_hw* hw = nullptr;
    Front* front = nullptr;
};

Board Start() {
    {
        hwasim::registerModel("lorvo-reply-front",
                              [] { return std::unique_ptr<hwasim::DeviceModel>(new Front(Rings())); });
        kestrup_fuzz::Boot(kTarget,
                           "[machine]\nname = \"fuzz-lorvo-cq\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                           "model = \"lorvo-reply-front\"\nvendor = 0x6E2B\ndevice = 0xD120\n"
                           "revision = 0x02\nclass = 0x020000\n");
        Board b;
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        if (HwaInitializeAdapter(location, nullptr, &b.handle,
                                 HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAGS_UPDATE_TOOL) !=
            HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the 100-gigabit adapter does not open");
        }
        if (HwaStartAdapter(b.handle) != HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the 100-gigabit adapter does not start");
        }
        b.front = dynamic_cast<Front*>(kestrup_fuzz::Machine().model(hwasim::Bdf{0, 3, 0, 0}));
        HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(b.handle);
        if (b.front == nullptr || iface == nullptr || iface->Hw.port_info == nullptr ||
            iface->Hw.port_info->root == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no started 100-gigabit port behind the reply front");
        }
        b.hw = &iface->Hw;
        return b;
    }
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

// A run whose answers left the adapter unable to read its NVM with the firmware's own answers (a queue the
// library gave up on) would spoil every run after it: the board is powered on and opened afresh. So is one
// that left the firmware holding one of its resources for the host after the library gave it up (a grant
// answered as a refusal): the next request would wait the firmware's hold out, minutes of polling.
void KeepHealthy(Board& board) {
    bool held = false;
    for (const std::uint16_t id : {hwasim::lorvo::kResourceNvm, hwasim::lorvo::kResourceChangeLock,
                                   hwasim::lorvo::kResourceGlobalConfig}) {
        held = held || board.front->inner().hostHolds(id, 1);
    }
    u16 word = 0;
    if (!held && HwaReadEeprom16(board.handle, 0, &word) == HWA_SUCCESS) {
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
    lorvo_hw* hw = board.hw;
    lorvo_port_info* pi = hw->port_info;
    const u8 argument = data[1];
    board.front->inner().clearCommands();
    board.front->Answer(data + 2, size - 2);
    switch (data[0] % 20) {
    case 0:
        (void)lorvo_read_all_caps(hw);
        break;
    case 1: {
        const u16 bytes = static_cast<u16>(32u * (1 + argument % 64));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u32 count = 0;
        (void)lorvo_aq_get_caps_list(hw, buffer.get(), bytes, &count,
                                     (argument & 0x80) != 0 ? 0x000B : 0x000A, nullptr);
        break;
    }
    case 2: {
        auto caps = kestrup_fuzz::ZeroedBuffer<u8>(LORVO_PHY_CAPS_BYTES);
        (void)lorvo_aq_get_phy_abilities(pi, (argument & 1) != 0, argument >> 1 & 3, caps.get(), nullptr);
        break;
    }
    case 3: {
        auto link = kestrup_fuzz::ZeroedBuffer<lorvo_link_status>(1);
        (void)lorvo_aq_read_link_status(pi, (argument & 1) != 0, link.get(), nullptr);
        (void)lorvo_refresh_link(pi);
        BOOLEAN up = FALSE;
        (void)lorvo_link_is_up(pi, &up);
        break;
    }
    case 4: {
        const u16 bytes = static_cast<u16>(2u * (1 + argument));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)lorvo_aq_read_nvm(hw, 0, 2u * argument, bytes, buffer.get(), TRUE, nullptr);
        break;
    }
    case 5: {
        u16 word = 0;
        (void)lorvo_read_sr_word(hw, argument, &word);
        u16 words = static_cast<u16>(1 + argument % 64);
        auto buffer = kestrup_fuzz::ZeroedBuffer<u16>(words);
        (void)lorvo_read_sr_buf(hw, argument, &words, buffer.get());
        break;
    }
    case 6: {
        const u16 bytes = static_cast<u16>(12u * (1 + argument % 8));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)lorvo_aq_fetch_mac_addrs(hw, buffer.get(), bytes, nullptr);
        break;
    }
    case 7: {
        u32 first = 0, second = 0;
        (void)lorvo_aq_altram_read(hw, argument, &first, argument + 1u, &second);
        break;
    }
    case 8: {
        const u16 bytes = static_cast<u16>(64u * (1 + argument % 64));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u16 length = 0, next = 0;
        u32 position = 0;
        (void)lorvo_aq_debug_data_read(hw, argument, 0, 0, buffer.get(), bytes, &length, &next, &position,
                                       nullptr);
        break;
    }
    case 9: {
        const u16 bytes = static_cast<u16>(64u * (1 + argument % 64));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)lorvo_aq_get_fw_log(hw, bytes, buffer.get(), nullptr);
        break;
    }
    case 10: {
        auto element = kestrup_fuzz::ZeroedBuffer<u8>(sizeof(lorvo_sched_elem));
        (void)lorvo_sched_query_element(hw, pi->root->info.node_teid + argument % 4, element.get());
        break;
    }
    case 11: {
        const u16 bytes = static_cast<u16>(64u * (1 + argument % 64));
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        u8 branches = 0;
        (void)lorvo_aq_get_default_topology(hw, pi->virt_port, buffer.get(), bytes, &branches, nullptr);
        break;
    }
    case 12:
        (void)lorvo_dcb_config_fetch(pi);
        break;
    case 13: {
        const u16 bytes = static_cast<u16>(LORVO_PORT_ETS_MIN_BYTES + argument);
        auto buffer = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)lorvo_port_ets_refresh(pi, buffer.get(), bytes, nullptr);
        break;
    }
    case 14:
        (void)lorvo_aq_nvm_checksum(hw, FALSE, nullptr);
        break;
    case 15: {
        const u8 address[6] = {0, 0, 0, 0, 0, 0};
        const u8 bytes = static_cast<u8>(1 + argument % 4);
        auto value = kestrup_fuzz::ZeroedBuffer<u8>(bytes);
        (void)lorvo_aq_phy_reg_read(hw, address, argument, bytes, value.get(), nullptr);
        break;
    }
    case 16: {
        lorvo_sbq_reg_req request{};
        request.opcode = LORVO_SBQ_OPC_READ;
        request.msg_addr_low = static_cast<u16>(4u * argument);
        (void)lorvo_sb_reg_access(hw, &request);
        break;
    }
    case 17: {
        u16 word = 0;
        (void)HwaReadEeprom16(board.handle, argument, &word);
        break;
    }
    case 18: {
        const u32 words = 1u + argument % 64;
        auto buffer = kestrup_fuzz::ZeroedBuffer<u16>(words);
        (void)HwaReadEepromBuffer16(board.handle, argument, words, buffer.get());
        break;
    }
    default: {
        HWA_LINK_STATE state{};
        (void)HwaGetLinkState(board.handle, &state);
        break;
    }
    }
    board.front->Quiet();
    KeepHealthy(board);
    return 0;
}
