#include "common/dataflash.h"

namespace hwasim::common {

namespace {
constexpr std::uint8_t kReadId = 0x9F;
constexpr std::uint8_t kStatus = 0xD7;
constexpr std::uint8_t kRead = 0x03;
constexpr std::array<std::uint8_t, 4> kPageSize{0x3D, 0x2A, 0x80, 0xA6};
} // namespace

DataFlash::DataFlash(std::span<std::uint8_t> memory, DataFlashConfig config)
    : memory_(memory), config_(config), binary_(config.binaryPages) {}

void DataFlash::select() {
    selected_ = true;
    command_.clear();
}

void DataFlash::deselect() {
    if (selected_ && command_.size() == kPageSize.size() &&
        std::equal(kPageSize.begin(), kPageSize.end(), command_.begin())) {
        binaryPending_ = true;
        pageSizeCommands_++;
    }
    selected_ = false;
    command_.clear();
}

void DataFlash::powerOn() {
    if (binaryPending_) {
        binary_ = true;
        binaryPending_ = false;
    }
    selected_ = false;
    command_.clear();
}

std::uint32_t DataFlash::arrayOffset(std::uint32_t address) const {
    if (binary_) {
        return address;
    }
    return (address >> 10) * 528u + (address & 0x3FFu);
}

std::uint8_t DataFlash::transfer(std::uint8_t in) {
    if (!selected_) {
        return 0xFF;
    }
    const std::size_t index = command_.size();
    command_.push_back(in);
    const std::uint8_t opcode = command_[0];
    if (index == 0) {
        return 0xFF;
    }
    switch (opcode) {
    case kReadId: {
        const std::size_t n = index - 1;
        return n < config_.id.size() ? config_.id[n] : 0x00;
    }
    case kStatus:
        return static_cast<std::uint8_t>(0x80 | (config_.sectorProtection ? 0x02 : 0) | (binary_ ? 0x01 : 0));
    case kRead:
        if (index < 4) {
            if (index == 3) {
                readAt_ = arrayOffset((std::uint32_t(command_[1]) << 16) | (std::uint32_t(command_[2]) << 8) |
                                      command_[3]);
            }
            return 0xFF;
        } else {
            const std::uint8_t value = memory_.empty() ? 0xFF : memory_[readAt_ % memory_.size()];
            readAt_++;
            return value;
        }
    default:
        return 0xFF;
    }
}

} // namespace hwasim::common
