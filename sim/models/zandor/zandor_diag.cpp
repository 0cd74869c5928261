/*
 * Adds register rows whose write hooks freeze a chosen queue-block register or turn a trigger
 * write into a message in host memory. addRows() passes the hooks to the register file and keeps a
 * pointer to it, because triggerWritten() reads the vector's words back from there. describe()
 * fills the fault settings that both hooks consult, and attach() supplies the context for
 * configuration space and DMA. A trigger written before attach() sends nothing.
 */
#include "zandor/zandor_diag.h"

#include <span>

namespace hwasim::zandor {

namespace {

constexpr std::uint32_t W(std::uint32_t word) {
    return word * 4;
}

// Word indexes.
constexpr std::uint32_t kTxBlock = 0x8000;
constexpr std::uint32_t kRxBlock = 0x4000;
constexpr std::uint32_t kVectorTable = 0x11000;
constexpr std::uint32_t kTrigger = 0x12400;
// 64 words of 4 bytes make 256 bytes: TDBAL of queue 0 is at byte 0x20000, that of queue 1 at
// 0x20100.
constexpr std::uint32_t kBlockStride = 64 * 4; // bytes from one queue block to the next

constexpr std::uint32_t kTriggerNow = 0x80000000u;
constexpr std::uint32_t kVectorMasked = 0x1u;
constexpr std::uint16_t kMsixEnable = 0x8000;
constexpr std::uint16_t kMsixFunctionMask = 0x4000;

// The numbers follow the order of the names in the choices of `msix_fault`; keep the two in step.
constexpr std::uint32_t kMsixFaultNone = 0;
constexpr std::uint32_t kMsixFaultIgnoresMask = 1;
constexpr std::uint32_t kMsixFaultSilent = 2;

constexpr Setting<DiagSettings> kDiagSettings[] = {
    {.key = "msix_fault",
     .type = SettingType::Choice,
     .store = Into<&DiagSettings::msixFault>,
     .def = kMsixFaultNone,
     .choices = "none|ignores-mask|silent",
     .docDefault = "`\"none\"`",
     .help = "PF: fault of the register-set vector table: a masked vector sends its message anyway "
             "(`ignores-mask`), or no message ever goes out (`silent`)"},
    {.key = "stuck_register",
     .store = Into<&DiagSettings::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = 0xBFFF,
     .hex = true,
     .help = "PF: fault: this queue-block ring-base, ring-bytes or source-glort register (word index) keeps "
             "its value whatever is written (0: none)"},
};

} // namespace

// The readOnly masks are complements of the writable bits: 0x1234 written to TDLEN keeps 0x1200,
// so ring lengths are multiples of 128 bytes.
void ZandorDiag::addRows(RegisterFile& regs) {
    regs_ = &regs;
    static constexpr Register<ZandorDiag> kRows[] = {
        {.name = "TDBAL",
         .offset = W(kTxBlock + 0),
         .readOnly = ~0xFFFFFF80u,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "TDBAH",
         .offset = W(kTxBlock + 1),
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "TDLEN",
         .offset = W(kTxBlock + 2),
         .readOnly = ~0x000FFF80u,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "TX_SGLORT",
         .offset = W(kTxBlock + 13),
         .readOnly = ~0x0000FFFFu,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "RDBAL",
         .offset = W(kRxBlock + 0),
         .readOnly = ~0xFFFFFF80u,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "RDBAH",
         .offset = W(kRxBlock + 1),
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "RDLEN",
         .offset = W(kRxBlock + 2),
         .readOnly = ~0x000FFF80u,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "RX_SGLORT",
         .offset = W(kRxBlock + 14),
         .readOnly = ~0x0000FFFFu,
         .onWrite = &ZandorDiag::maskedWritten,
         .count = kQueueBlocks,
         .stride = kBlockStride},
        {.name = "VECTOR_TABLE", .offset = W(kVectorTable), .count = 4 * kVectors},
        {.name = "VECTOR_TRIGGER",
         .offset = W(kTrigger),
         .onWrite = &ZandorDiag::triggerWritten,
         .count = kVectors},
    };
    regs.add(*this, std::span<const Register<ZandorDiag>>(kRows));
}

void ZandorDiag::describe(ModelParams& params) {
    ApplySettings(params, kDiagSettings, settings_);
}

std::vector<SettingsDoc> ZandorDiag::settingTables() const {
    return {DocumentSettings("zandor-diag", kDiagSettings)};
}

void ZandorDiag::attach(FunctionContext& ctx, std::uint16_t msixCap) {
    ctx_ = &ctx;
    msixCap_ = msixCap;
}

bool ZandorDiag::msixEnabled() const {
    // Message control is the 16-bit word two bytes into the capability. A value of 0x8000 counts
    // as enabled, 0xC000 does not, because the function mask silences all vectors.
    const std::uint16_t control = ctx_->config().raw16(static_cast<std::uint16_t>(msixCap_ + 2));
    return (control & kMsixEnable) != 0 && (control & kMsixFunctionMask) == 0;
}

// The row's readOnly mask already limits the bits; this hook only puts the old value back for the
// register the fault names. The setting is a word index and a.offset a byte offset, hence W().
void ZandorDiag::maskedWritten(RegisterAccess& a, std::uint32_t old) {
    if (settings_.stuckRegister != 0 && a.offset == W(settings_.stuckRegister)) {
        a.value = old;
    }
}

void ZandorDiag::triggerWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    if ((a.value & kTriggerNow) == 0) {
        return;
    }
    // Cleared ahead of the checks, so the bit reads 0 even when no message goes out.
    a.value &= ~kTriggerNow;
    // The context is tested first because msixEnabled() dereferences it.
    if (ctx_ == nullptr || settings_.msixFault == kMsixFaultSilent || !msixEnabled()) {
        return;
    }
    // Vector 5 has its address at words 0x11014 and 0x11015, its data at 0x11016 and its control
    // at 0x11017.
    const std::uint32_t entry = kVectorTable + 4 * a.index;
    const bool masked = (regs_->peek(W(entry + 3)) & kVectorMasked) != 0;
    if (masked && settings_.msixFault != kMsixFaultIgnoresMask) {
        // The trigger is dropped here, not held until the vector is unmasked.
        return;
    }
    const std::uint64_t address =
        static_cast<std::uint64_t>(regs_->peek(W(entry + 1))) << 32 | regs_->peek(W(entry));
    // An entry whose address was never programmed sends nothing, as with the capability's own table.
    if (address == 0) {
        return;
    }
    const std::uint32_t data = regs_->peek(W(entry + 2));
    // A refused DMA write leaves the count alone, so messagesSent() tells delivered messages from
    // attempted ones.
    if (ctx_->dmaWrite(address, &data, sizeof(data))) {
        messages_++;
    }
}

} // namespace hwasim::zandor
