// The 10-gigabit model's interrupt causes and their delivery by MSI or MSI-X.
//
//   EICR 0x800   the causes: set by EICS, cleared by a read and by written ones
//   EICS 0x808   a write sets the written causes in EICR (reads 0)
//   EIAC 0x810   auto-clear: a vector's message clears the causes of that vector named here (storage)
//   EIMS 0x880   a write unmasks the written causes (reads the mask); a cause set in EICR and EIMS
//                signals the host, when it is set or when it is unmasked while set
//   EIMC 0x888   a write masks the written causes (reads 0)
//   GPIE 0x898   storage; bit 4 (MSI-X mode) gives EICR bit n to vector n, else every cause belongs to
//                vector 0; bit 31 (PBA support) shows the pending vectors in PBACL
//   0x900 + 4n   the interrupt throttles the diagnostics clear (64, storage)
//   PBACL 0x11068  t102 on: the pending bits of vectors 0-31 while GPIE bit 31 is set (read only)
//
// With MSI-X enabled in configuration space a cause fires its vector (pending while the vector or the
// function is masked, sim/models/common/msix_vectors.h); otherwise it signals MSI when that is enabled
// (the machine writes the MSI message), else INTx. The PFs have an MSI capability (64-bit, one message)
// at 0xD0, above the configuration window, unless `msi` is false.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kEicr = 0x00800;
constexpr std::uint32_t kEics = 0x00808;
constexpr std::uint32_t kEiac = 0x00810;
constexpr std::uint32_t kEims = 0x00880;
constexpr std::uint32_t kEimc = 0x00888;
constexpr std::uint32_t kGpie = 0x00898;
constexpr std::uint32_t kEitrDiag = 0x00900;
constexpr std::uint32_t kEitrDiagCount = 64;
constexpr std::uint32_t kPbacl = 0x11068;

constexpr std::uint32_t kGpieMsixMode = 1u << 4;
constexpr std::uint32_t kGpiePbaSupport = 1u << 31;
constexpr unsigned kCauseBits = 32;
constexpr std::uint16_t kMsiPlace = 0xD0;

constexpr Setting<XgbeSettings> kInterruptSettings[] = {
    {.key = "msi",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::msi>,
     .def = true,
     .help = "the PF has an MSI capability (64-bit, one message) at 0xD0"},
    {.key = "msix_vectors",
     .store = Into<&XgbeSettings::msixVectors>,
     .def = 64,
     .min = 1,
     .max = 64,
     .help = "MSI-X table entries (the capability's table size plus one, also at the fixed place 0x72, 0x62 "
             "on the t101)"},
    {.key = "msix_lost_vector",
     .store = Into<&XgbeSettings::msixLostVector>,
     .def = -1,
     .min = -1,
     .max = 63,
     .help = "an MSI-X vector whose messages never leave the chip: nothing is written, nothing pends, no "
             "cause is auto-cleared; `-1`: none"},
};

bool IsVirtualFunction(Chip chip) {
    switch (chip) {
    case Chip::T102Vf:
    case Chip::T104Vf:
    case Chip::T105Vf:
    case Chip::T106XVf:
    case Chip::T106AVf:
        return true;
    default:
        return false;
    }
}

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::interruptSettings() {
    return kInterruptSettings;
}

std::span<const Register<XgbeModel>> XgbeModel::interruptRegisterRows() {
    using M = XgbeModel;
    static constexpr Register<M> kRows[] = {
        {.name = "EICR", .offset = kEicr, .writeOneToClear = ~0u, .clearOnRead = true},
        {.name = "EICS", .offset = kEics, .onWrite = &M::eicsWritten},
        {.name = "EIAC", .offset = kEiac},
        {.name = "EIMS", .offset = kEims, .onWrite = &M::eimsWritten},
        {.name = "EIMC", .offset = kEimc, .onWrite = &M::eimcWritten},
        {.name = "GPIE", .offset = kGpie},
        {.name = "EITR_900", .offset = kEitrDiag, .count = kEitrDiagCount},
        {.name = "PBACL", .offset = kPbacl, .readOnly = ~0u, .onRead = &M::pbaclRead},
    };
    return kRows;
}

void XgbeModel::describeInterrupts(FunctionSpec& spec) {
    if (!settings_.msi || IsVirtualFunction(settings_.chip))
        return;
    CapSpec msi = CapSpec::Of(CapSpec::Kind::Msi);
    msi.msiAt = kMsiPlace;
    spec.caps.push_back(msi);
}

void XgbeModel::attachInterrupts() {
    msix_.lostVector = settings_.msixLostVector;
    msix_.onSent = [this](unsigned v) { regs_.stored(kEicr) &= ~(vectorCauses(v) & regs_.peek(kEiac)); };
}

void XgbeModel::eicsWritten(RegisterAccess& a, std::uint32_t) {
    a.value = 0;
    raiseCauses(a.written);
}

void XgbeModel::raiseCauses(std::uint32_t causes) {
    regs_.stored(kEicr) |= causes;
    signalCauses(causes & regs_.peek(kEims));
}

void XgbeModel::eimsWritten(RegisterAccess& a, std::uint32_t old) {
    a.value = old | a.written;
    signalCauses(regs_.peek(kEicr) & a.written & ~old);
}

void XgbeModel::eimcWritten(RegisterAccess& a, std::uint32_t) {
    regs_.stored(kEims) &= ~a.written;
    a.value = 0;
}

std::uint32_t XgbeModel::pbaclRead(RegisterAccess&) {
    if (settings_.chip == Chip::T101 || !(regs_.peek(kGpie) & kGpiePbaSupport))
        return 0;
    return std::uint32_t(msix_.pending());
}

std::uint32_t XgbeModel::vectorCauses(unsigned vector) const {
    if (regs_.peek(kGpie) & kGpieMsixMode)
        return vector < kCauseBits ? 1u << vector : 0;
    return vector == 0 ? ~0u : 0;
}

void XgbeModel::signalCauses(std::uint32_t causes) {
    if (causes == 0 || ctx_ == nullptr)
        return;
    if (!msix_.enabled()) {
        ctx_->raiseInterrupt(0); // MSI or INTx, as configuration space has it
        return;
    }
    for (unsigned v = 0; v < msix_.table().vectors(); ++v)
        if (vectorCauses(v) & causes)
            msix_.fire(v);
}

} // namespace hwasim::xgbe
