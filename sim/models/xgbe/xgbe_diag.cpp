// The registers the diagnostics register test writes and reads back, with the bits each generation keeps
// (the rest read 0): the transmit and receive ring base-low registers of the generation's queues
// (128-byte aligned), the packet
// buffer sizes (1 KB units up to 1 MB), and the t101's LED control and receive control, and the control
// register at 0x11010 of the first three generations. Every other register the test checks is plain
// storage. A device or link reset puts the rows back to 0.
#include <algorithm>

#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kLedCtl = 0x00200;
constexpr std::uint32_t kRdbal = 0x01000;      // queues 0-63, 64 bytes apart
constexpr std::uint32_t kRdbalHigh = 0x0D000;  // queues 64-127 (t102 on)
constexpr std::uint32_t kTdbal = 0x06000;      // queues 0-127
constexpr std::uint32_t kRxpb = 0x03C00;
constexpr std::uint32_t kTxpb = 0x0CC00;
constexpr std::uint32_t kRxCtrlT101 = 0x05008;
constexpr std::uint32_t kControl11010 = 0x11010;
constexpr std::uint32_t kQueueStride = 0x40;
constexpr std::uint32_t kTdbalSharedQueue = 72;

constexpr std::uint32_t kRingBaseBits = 0xFFFFFF80u;
constexpr std::uint32_t kPacketBufferBits = 0x000FFC00u;

enum Generation : std::uint8_t {
    kT101 = 1,
    kT102 = 2,
    kT104On = 4,
    kT102On = kT102 | kT104On,
    kAll = kT101 | kT102 | kT104On
};

// The bits a register keeps on the generations named.
struct Mask {
    std::uint32_t offset;
    std::uint32_t count;
    std::uint8_t generations;
    std::uint32_t bits;
};

constexpr Mask kMasks[] = {
    {kLedCtl, 1, kT101, 0xCFCFCFEFu},
    {kRxCtrlT101, 1, kT101, 0x00034FFFu},
    {kControl11010, 1, kT101, 0xF800000Fu},
    {kControl11010, 1, kT102 | kT104On, 0xF80000FFu},
    {kTdbal, 32, kAll, kRingBaseBits},
    // The t101 has 32 transmit and 64 receive queues, the t102 on 128 of each (what a virtual function's
    // register test reaches on its parent).
    {kTdbal + 32 * kQueueStride, 96, kT102On, kRingBaseBits},
    {kRdbal, 64, kAll, kRingBaseBits},
    {kRdbalHigh, 64, kT102On, kRingBaseBits},
    {kRxpb, 8, kAll, kPacketBufferBits},
    {kTxpb, 8, kAll, kPacketBufferBits},
};

Generation GenerationOf(Chip chip) {
    switch (chip) {
    case Chip::T101:
        return kT101;
    case Chip::T102:
    case Chip::T102Vf:
        return kT102;
    default:
        return kT104On;
    }
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::diagRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "LEDCTL", .offset = kLedCtl, .onWrite = &XgbeModel::diagMaskedWritten},
        {.name = "RXCTRL_T101", .offset = kRxCtrlT101, .onWrite = &XgbeModel::diagMaskedWritten},
        {.name = "CONTROL_11010", .offset = kControl11010, .onWrite = &XgbeModel::diagMaskedWritten},
        // Queue 72's register is the t101's first transmit queue control (xgbe_gen1.cpp), whose row hooks
        // the same mask.
        {.name = "TDBAL",
         .offset = kTdbal,
         .onWrite = &XgbeModel::diagMaskedWritten,
         .count = kTdbalSharedQueue,
         .stride = kQueueStride},
        {.name = "TDBAL_73",
         .offset = kTdbal + (kTdbalSharedQueue + 1) * kQueueStride,
         .onWrite = &XgbeModel::diagMaskedWritten,
         .count = 128 - kTdbalSharedQueue - 1,
         .stride = kQueueStride},
        {.name = "RDBAL", .offset = kRdbal, .onWrite = &XgbeModel::diagMaskedWritten, .count = 64, .stride = kQueueStride},
        {.name = "RDBAL_HIGH",
         .offset = kRdbalHigh,
         .onWrite = &XgbeModel::diagMaskedWritten,
         .count = 64,
         .stride = kQueueStride},
        {.name = "RXPB", .offset = kRxpb, .onWrite = &XgbeModel::diagMaskedWritten, .count = 8},
        {.name = "TXPB", .offset = kTxpb, .onWrite = &XgbeModel::diagMaskedWritten, .count = 8},
    };
    return kRows;
}

void XgbeModel::diagMaskedWritten(RegisterAccess& a, std::uint32_t) {
    const Generation generation = GenerationOf(settings_.chip);
    for (const Mask& m : kMasks) {
        const std::uint32_t stride = m.offset == kRxpb || m.offset == kTxpb ? 4 : kQueueStride;
        if ((m.generations & generation) != 0 && a.offset >= m.offset &&
            a.offset < m.offset + m.count * stride && (a.offset - m.offset) % stride == 0) {
            a.value &= m.bits;
            break;
        }
    }
    if (settings_.stuckRegister != 0 && a.offset == std::uint32_t(settings_.stuckRegister))
        a.value &= ~std::uint32_t(settings_.stuckBits);
}

void XgbeModel::armEecPresenceLate(std::uint32_t word) {
    if (word == 0)
        eecPresenceLateReads_ = settings_.eecPresentLateReads;
}

std::uint32_t XgbeModel::eecPresenceLate(std::uint32_t eec) {
    constexpr std::uint32_t kPresent = 1u << 8;
    if (eecPresenceLateReads_ > 0) {
        --eecPresenceLateReads_;
        return eec & ~kPresent;
    }
    return eec;
}

void XgbeModel::resetDiagRegisters() {
    for (const Register<XgbeModel>& row : diagRegisterRows())
        for (std::uint32_t i = 0; i < row.count; i++)
            regs_.poke(row.offset + i * row.stride, row.reset);
}

} // namespace hwasim::xgbe
