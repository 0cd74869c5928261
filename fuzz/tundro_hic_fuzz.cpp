// Fuzz target: replies of the 10-gigabit firmware's host interface. A reply is what the device writes into
// the command window, so the fuzzer plays the device: the board's t105 is the 10-gigabit model behind a
// front that, once a command has run, answers every read of the window with the input's bytes (dword n
// from bytes 4n to 4n + 3 of the reply; the model's own dwords past them). The firmware still carries out
// each command, only its answer is the fuzzer's.
// The input:
//   byte 0      the operation: the transport with a caller's buffer, the shadow-RAM word and buffer reads,
//               a word written back with its own value and the checksum update, flash reads, the driver
//               version, module authentication and the update behaviour, receive disable
//   byte 1      a word or dword offset, or the transport's buffer length in dwords (1-16)
//   byte 2      the command code the transport sends
//   the rest    the reply
// Buffers the library hands to the transport lie on the stack or the heap at exactly their length, so that
// the address sanitizer stops a reply that is copied past them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module3/shared/tundro_hic.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t105_mac.h"
#include "module3/tundro_flash_hostif.h"
#include "module3/tundro_i.h"
#include "xgbe/xgbe.h"
#include "xgbe_flash.h"

namespace {

constexpr const char* kTarget = "tundro_hic";
constexpr hwasim::Bdf kAt{0, 3, 0, 0};
constexpr u32 kTimeoutMs = 10;
constexpr u32 kModuleFirmware = 20;

// The reply every command of the run gets.
std::vector<uint8_t>& Reply() {
    static std::vector<uint8_t> reply;
    return reply;
}

// The 10-gigabit model with the fuzzer's answers in its command window.
class ReplyFront final : public hwasim::DeviceModel {
  public:
    void describe(hwasim::FunctionSpec& spec, hwasim::ModelParams& params) override {
        inner_.describe(spec, params);
    }
    void attach(hwasim::FunctionContext& ctx) override { inner_.attach(ctx); }
    std::uint64_t read(const hwasim::Access& access) override {
        const std::uint64_t own = inner_.read(access);
        if (!answering_ || access.space != hwasim::Space::Memory || access.bar != 0 || access.width != 4 ||
            access.offset < TUNDRO_HI_WINDOW ||
            access.offset >= TUNDRO_HI_WINDOW + TUNDRO_HI_MAX_BLOCK_BYTES) {
            return own;
        }
        const size_t at = static_cast<size_t>(access.offset - TUNDRO_HI_WINDOW);
        const std::vector<uint8_t>& reply = Reply();
        if (at >= reply.size()) {
            return own;
        }
        std::uint32_t value = static_cast<std::uint32_t>(own);
        for (size_t i = 0; i < 4 && at + i < reply.size(); i++) {
            value = (value & ~(0xFFu << (8 * i))) | static_cast<std::uint32_t>(reply[at + i]) << (8 * i);
        }
        return value;
    }
    void write(const hwasim::Access& access) override {
        if (access.space == hwasim::Space::Memory && access.bar == 0) {
            if (access.offset >= TUNDRO_HI_WINDOW &&
                access.offset < TUNDRO_HI_WINDOW + TUNDRO_HI_MAX_BLOCK_BYTES) {
                answering_ = false; // a new command is being written
            } else if (access.offset == TUNDRO_HICR && (access.value & TUNDRO_HICR_C) != 0) {
                answering_ = true;
                commands_++;
            }
        }
        inner_.write(access);
    }
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override {
        return inner_.configRead(offset, width, value);
    }
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override {
        inner_.configWritten(offset, width, oldValue, newValue);
    }
    void reset(hwasim::ResetKind kind) override {
        answering_ = false;
        inner_.reset(kind);
    }
    void flush() override { inner_.flush(); }
    std::vector<hwasim::SettingsDoc> settingTables() const override { return inner_.settingTables(); }
    std::vector<hwasim::PlatformWindow> platformWindows() const override { return inner_.platformWindows(); }

    hwasim::xgbe::XgbeModel& inner() { return inner_; }
    void quiet() { answering_ = false; }
    // Commands started since power-on.
    unsigned commands() const { return commands_; }

  private:
    hwasim::xgbe::XgbeModel inner_;
    bool answering_ = false;
    unsigned commands_ = 0;
};

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    tundro_hw* hw = nullptr;
    ReplyFront* front = nullptr;
};

Board Start() {
    hwasim::registerModel("xgbe-reply-front",
                          [] { return std::unique_ptr<hwasim::DeviceModel>(new ReplyFront); });
    const std::vector<u8> flash = kestrup_fuzz::XgbeFlash(hwasim::xgbe::image::NvmClass::T105);
    kestrup_fuzz::Boot(kTarget,
                       "[machine]\nname = \"fuzz-hic\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                       "model = \"xgbe-reply-front\"\nchip = \"t105\"\nnvm = \"t105.nvm\"\n",
                       {{"t105.nvm", flash}});
    Board board;
    board.handle = kestrup_fuzz::Open(kTarget, 3, 0, 0);
    board.front = dynamic_cast<ReplyFront*>(kestrup_fuzz::Machine().model(kAt));
    HWA_TUNDRO_ADAPTER_INTERFACE* iface =
        _HwaTundroGetInterface(static_cast<HWA_ADAPTER_STRUCTURE*>(board.handle));
    if (board.front == nullptr || iface == nullptr) {
        kestrup_fuzz::Fail(kTarget, "no 10-gigabit function behind the reply front");
    }
    board.hw = &iface->hw;
    return board;
}

Board& TheBoard() {
    static Board board = Start();
    return board;
}

// The transport with a buffer of `dwords` dwords holding a command record of the code.
void Transport(const Board& board, u32 dwords, u8 command) {
    std::unique_ptr<u32[]> buffer(new u32[dwords]);
    buffer[0] = command | 0xFFu << 24;
    for (u32 i = 1; i < dwords; i++) {
        buffer[i] = 0;
    }
    (void)tundro_host_interface_command(board.hw, buffer.get(), 4 * dwords, kTimeoutMs, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > TUNDRO_HI_MAX_BLOCK_BYTES + 3) {
        return 0;
    }
    Board& board = TheBoard();
    Reply().assign(data + 3, data + size);
    const u8 argument = data[1];
    switch (data[0] % 9) {
    case 0:
        Transport(board, 1 + argument % 16, data[2]);
        break;
    case 1: {
        // A read the firmware answered with another status than success has no words to give.
        const unsigned before = board.front->commands();
        u16 value = 0;
        const HWA_STATUS status = HwaReadEeprom16(board.handle, argument, &value);
        const std::vector<uint8_t>& reply = Reply();
        if (status == HWA_SUCCESS && board.front->commands() != before && reply.size() >= 4 &&
            reply[0] == TUNDRO_HI_CMD_SHADOW_RAM_READ && (reply[2] & 0x0F) != TUNDRO_HI_STATUS_SUCCESS) {
            kestrup_fuzz::Violated(kTarget, "a refused shadow-RAM read reported success");
        }
        break;
    }
    case 2: {
        u16 words[8] = {};
        (void)HwaReadEepromBuffer16(board.handle, argument, 1 + data[2] % 8, words);
        break;
    }
    case 3: {
        // The word as the NVM holds it goes back unchanged, so that the board stays as it was.
        const u16 value = board.front->inner().nvm().word(argument);
        (void)HwaWriteEeprom16(board.handle, argument, value);
        (void)HwaUpdateEepromChecksum(board.handle);
        break;
    }
    case 4: {
        u32 value = 0;
        (void)_HwaTundroHostIfReadFlash32(board.handle, 4u * argument, &value);
        u8 bytes[24] = {};
        (void)_HwaTundroHostIfReadFlashData(board.handle, 4u * argument, 1 + data[2] % sizeof(bytes), bytes,
                                            nullptr);
        break;
    }
    case 5:
        if (board.hw->mac.ops.set_fw_drv_ver != nullptr) {
            (void)board.hw->mac.ops.set_fw_drv_ver(board.hw, 1, 2, 3, 4, 0, nullptr);
        }
        (void)tundro_set_fw_drv_ver_generic(board.hw, 1, 2, 3, 4, 0, nullptr);
        break;
    case 6:
        (void)_HwaTundroHostIfAuthenticateModule(board.handle, kModuleFirmware);
        break;
    case 7:
        (void)_HwaTundroHostIfReadUpdateBehavior(board.handle);
        break;
    default:
        tundro_disable_rx_t105(board.hw);
        break;
    }
    board.front->quiet();
    return 0;
}
