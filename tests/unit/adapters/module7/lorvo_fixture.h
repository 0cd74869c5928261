// A 100-gigabit controller ("lorvo") on the family test board, opened through the device layer as the tool
// opens adapters, and reached directly where a test drives the shared code.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api_nvm.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "lorvo/lorvo.h"
#include "lorvo_board.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_toolsq.h"
#include "module7/shared/lorvo_controlq.h"
#include "module7/shared/lorvo_regs.h"
#include "test_machine.h"

namespace lorvotest {

inline const hwasim::Bdf kPortBdf{0, 3, 0, 0};
inline constexpr u32 kUpdateToolFlags = 0x60000000;
// Commands the simulated firmware answers with a buffer: one it reads, one it writes back.
inline constexpr u16 kOpDriverVersion = 0x0002;
inline constexpr u16 kOpFetchMac = 0x0107;

// The tools queue's ring registers: length, head and tail of its send and receive rings.
inline constexpr u32 kToolsRingRegisters[] = {
    LORVO_TOOLS_ATQLEN,
    LORVO_TOOLS_ATQLEN + LORVO_AQ_BAH_STEP,
    LORVO_TOOLS_ATQLEN + 2 * LORVO_AQ_BAH_STEP,
    LORVO_TOOLS_ATQLEN + (LORVO_AQ_RECV_BAL - LORVO_AQ_SEND_BAL),
    LORVO_TOOLS_ATQLEN + (LORVO_AQ_RECV_BAL - LORVO_AQ_SEND_BAL) + LORVO_AQ_BAH_STEP,
    LORVO_TOOLS_ATQLEN + (LORVO_AQ_RECV_BAL - LORVO_AQ_SEND_BAL) + 2 * LORVO_AQ_BAH_STEP,
};

// Parameter fields of a logged request (descriptor bytes 16 to 31), and the 24-bit byte offset an NVM
// command carries in its first three.
inline u8 Param8(const hwasim::lorvo::LoggedCommand& c, std::size_t at) {
    return c.request[16 + at];
}
inline u16 Param16(const hwasim::lorvo::LoggedCommand& c, std::size_t at) {
    return static_cast<u16>(c.request[16 + at] | c.request[17 + at] << 8);
}
inline u32 NvmOffset(const hwasim::lorvo::LoggedCommand& c) {
    return Param16(c, 0) | static_cast<u32>(Param8(c, 2)) << 16;
}

// The valid-bank rule, whichever way word 0 of each bank is read: only bits 7:6 reading 01 mark a bank,
// and exactly one bank must be marked.
struct ValidBankRow {
    u16 bank0, bank1;
    HWA_STATUS status;
    u32 offset;
    const char* message;
};
inline constexpr ValidBankRow kValidBankRows[] = {
    {0x0040, 0xFFFF, HWA_SUCCESS, 0, nullptr},
    {0x00C0, 0x4040, HWA_SUCCESS, 0x10000, nullptr},
    {0x4040, 0x4040, HWA_FLASH_INDEX_BAD, 0, "ERROR: both banks marked valid"},
    {0xFFFF, 0x0000, HWA_FLASH_INDEX_BAD, 0, "ERROR: both banks marked not valid"},
};

inline HWA_DEVICE_LOCATION PortLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, kPortBdf.bus, kPortBdf.device, kPortBdf.function);
    return location;
}

class LorvoTest : public testing::Test {
  protected:
    void TearDown() override {
        ShutdownQueues();
        Stop();
    }

    // Every control queue a test brought up goes down again, so that its rings go back to the heap.
    void ShutdownQueues() {
        if (_HwaAdapterOf(handle_) == nullptr) {
            return;
        }
        Hw()->recovery_mode = 0;
        for (u32 kind = LORVO_CTL_Q_ADMIN; kind < LORVO_CTL_Q_KIND_LIMIT; kind++) {
            lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(Hw(), kind);
            if (cq->sq.count != 0 || cq->rq.count != 0) {
                lorvo_shutdown_ctrlq(Hw(), cq->qtype);
            }
        }
    }

    // The port with the model's keys; `revision` 0 answers on rings only, any other also on the mailbox.
    void Boot(const std::string& keys = "", u8 revision = 2, u16 device = 0) {
        kestrup_test::BoardFunction port = kestrup_test::LorvoPort("lorvo", keys);
        port.revision = revision;
        if (device != 0) {
            port.deviceId = device;
        }
        Stop();
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"lorvo", "", {port}})) << session_.error();
    }
    // Boot and an open with init flags 0, the one that brings no firmware up.
    void BootOpen(const std::string& keys = "", u8 revision = 2) {
        Boot(keys, revision);
        ASSERT_EQ(Open(0), HWA_SUCCESS);
    }

    void Stop() {
        session_.End();
        handle_ = nullptr;
    }

    HWA_STATUS Open(u32 flags) { return HwaInitializeAdapter(PortLocation(), nullptr, &handle_, flags); }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_LORVO_ADAPTER_INTERFACE* Interface() const { return _HwaLorvoGetInterface(Adapter()); }
    lorvo_hw* Hw() const { return &Interface()->Hw; }

    static hwasim::lorvo::LorvoModel& Model() {
        return dynamic_cast<hwasim::lorvo::LorvoModel&>(*hwahost::sim::CurrentMachine().model(kPortBdf));
    }
    static hwasim::lorvo::LorvoKnobs& Knobs() { return Model().knobs(); }
    static std::size_t Commands(hwasim::lorvo::Transport t) { return Model().commands(t).size(); }
    // Every command the firmware took on any transport.
    static std::size_t AllCommands() {
        std::size_t total = 0;
        for (std::size_t t = 0; t < hwasim::lorvo::kTransports; t++) {
            total += Model().commands(static_cast<hwasim::lorvo::Transport>(t)).size();
        }
        return total;
    }
    // Every command of one opcode (0: all) the firmware took, transport by transport, oldest first in each.
    static std::vector<hwasim::lorvo::LoggedCommand> Logged(u16 opcode = 0) {
        std::vector<hwasim::lorvo::LoggedCommand> out;
        for (std::size_t t = 0; t < hwasim::lorvo::kTransports; t++) {
            for (const auto& c : Model().commands(static_cast<hwasim::lorvo::Transport>(t))) {
                if (opcode == 0 || c.opcode() == opcode) {
                    out.push_back(c);
                }
            }
        }
        return out;
    }
    static std::vector<u16> LoggedOpcodes() {
        std::vector<u16> out;
        for (const auto& c : Logged()) {
            out.push_back(c.opcode());
        }
        return out;
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

} // namespace lorvotest
