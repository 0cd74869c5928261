// MSI-X of the gigabit controllers and the interrupt-cause settings (gbe_msix.h).
#include "gbe/gbe_msix.h"

namespace hwasim::gbe {

namespace {

constexpr std::int64_t kU32 = 0xFFFFFFFF;

constexpr Setting<InterruptKnobs> kInterruptSettings[] = {
    {.key = "interrupt_causes",
     .store = Into<&InterruptKnobs::causes>,
     .min = 0,
     .max = kU32,
     .hex = true,
     .docDefault = "the chip's (`gbe_msix.h`)",
     .help = "the ICR causes a write of ICS can latch; other bits written to ICS are dropped"},
};

// Presence and vector count have no fixed default: left unset, they fall back to the chip values
// passed to describe.
constexpr Setting<MsixKnobs> kMsixSettings[] = {
    {.key = "msix",
     .type = SettingType::Boolean,
     .store = Into<&MsixKnobs::present>,
     .docDefault = "`true` on the g112, g113, g124 class and g129 class; `false` on the g109 to g111",
     .help = "the port has the MSI-X capability and its table behind BAR3"},
    {.key = "msix_vectors",
     .store = Into<&MsixKnobs::vectors>,
     .min = 1,
     .max = GbeMsix::kMaxVectors,
     .docDefault = "g112 class and g129 class `5`, g124 `10`, g125 to g128 `25`",
     .help = "MSI-X table entries (the capability's table size plus one)"},
    {.key = "msix_lost_vector",
     .store = Into<&MsixKnobs::lostVector>,
     .def = -1,
     .min = -1,
     .max = GbeMsix::kMaxVectors - 1,
     .help =
         "a vector whose messages never leave the chip: nothing is written, nothing pends, no EICR bit is "
         "auto-cleared; `-1`: none"},
};

// IVAR: five fields of four bits; bit 3 of a field makes it valid, bits 2:0 name the vector.
constexpr unsigned kIvarFields = 5;
// ICR causes 20 to 24 own IVAR fields 0 to 4 in order; see causesRaised for the rest.
constexpr unsigned kIvarFirstCause = 20;
constexpr std::uint32_t kIvarValid = 0x8;
// Both the number of MSIXBM registers and the bound bitsOf checks before it reads one.
constexpr unsigned kG124Vectors = 10;

} // namespace

std::span<const Setting<InterruptKnobs>> InterruptSettingRows() {
    return kInterruptSettings;
}

std::span<const Setting<MsixKnobs>> MsixSettingRows() {
    return kMsixSettings;
}

// The register rows come in separate tables so that describe adds just those its flavour has.
std::span<const Register<GbeMsix>> GbeMsix::ivarRows() {
    static constexpr Register<GbeMsix> kRows[] = {
        {.name = "IVAR", .offset = reg::kIvar},
    };
    return kRows;
}

std::span<const Register<GbeMsix>> GbeMsix::extendedRows() {
    using M = GbeMsix;
    // EICS, EIMS and EIMC work by side effect: their hooks change EICR or EIMS and may fire
    // vectors. EICR needs no hook, as the register file's write-one-to-clear and clear-on-read
    // cover it.
    static constexpr Register<M> kRows[] = {
        {.name = "GPIE", .offset = reg::kGpie},
        {.name = "EICS", .offset = reg::kEics, .onWrite = &M::eicsWritten},
        {.name = "EIMS", .offset = reg::kEims, .onWrite = &M::eimsWritten},
        {.name = "EIMC", .offset = reg::kEimc, .onWrite = &M::eimcWritten},
        {.name = "EIAC", .offset = reg::kEiac},
        {.name = "EICR", .offset = reg::kEicr, .writeOneToClear = ~0u, .clearOnRead = true},
        {.name = "PBACL", .offset = reg::kPbacl, .onRead = &M::pbaclRead, .onWrite = &M::pbaclWritten},
    };
    return kRows;
}

std::span<const Register<GbeMsix>> GbeMsix::bitmapRows() {
    static constexpr Register<GbeMsix> kRows[] = {
        {.name = "MSIXBM", .offset = reg::kMsixBitmap, .count = kG124Vectors},
    };
    return kRows;
}

void GbeMsix::describe(FunctionSpec& spec, ModelParams& params, MsixFlavour flavour, bool chipHasMsix,
                       unsigned chipVectors) {
    // Must come first, since the presence test and the vector count below read the knobs it fills.
    ApplySettings(params, kMsixSettings, knobs_);
    flavour_ = flavour;
    // The flavour has the last word: with None, even an explicit `true` in the settings adds no
    // capability, BAR or registers.
    present_ = flavour != MsixFlavour::None && knobs_.present.value_or(chipHasMsix);
    if (!present_)
        return;
    CapSpec msix = CapSpec::Of(CapSpec::Kind::Msix);
    msix.msix.vectors = knobs_.vectors.value_or(chipVectors);
    msix.msix.tableBar = kBar;
    msix.msix.tableOffset = 0;
    msix.msix.pbaBar = kBar;
    msix.msix.pbaOffset = kPbaOffset;
    spec.caps.push_back(msix);
    // The table at offset 0 and the pending-bit array at kPbaOffset share this BAR, so kBarBytes
    // has to span both.
    spec.bars[kBar] = BarSpec{BarKind::Mem32, kBarBytes, 0, false};
    if (flavour == MsixFlavour::G112) {
        regs_.add(*this, ivarRows());
        return;
    }
    regs_.add(*this, extendedRows());
    if (flavour == MsixFlavour::G124)
        regs_.add(*this, bitmapRows());
}

void GbeMsix::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    if (!present_)
        return;
    vectors_.attach(ctx);
    // Auto-clear: the vector's EICR bits that EIAC names (no EICR on the g112 class).
    vectors_.onSent = [this](unsigned v) {
        // Only bits in both masks clear: with bitsOf(v) 0x6 and EIAC 0x2, bit 1 is cleared and bit
        // 2 stays latched until the host clears it.
        if (flavour_ != MsixFlavour::G112)
            regs_.stored(reg::kEicr) &= ~(bitsOf(v) & regs_.peek(reg::kEiac));
    };
}

void GbeMsix::reset() {
    vectors_.reset();
}

bool GbeMsix::covers(const Access& a) const {
    // The whole access must fit, so one that starts inside the BAR but runs past its end is not
    // claimed.
    return present_ && a.vf < 0 && a.space == Space::Memory && a.bar == kBar &&
           a.offset + a.width <= kBarBytes;
}

std::uint64_t GbeMsix::read(const Access& a) const {
    // The table and the pending-bit array; the rest of the BAR reads 0.
    return vectors_.covers(a.bar, a.offset, a.width) ? vectors_.read(a.bar, a.offset, a.width) : 0;
}

void GbeMsix::write(const Access& a) {
    if (a.offset >= kPbaOffset)
        return; // the pending-bit array is read only; the rest of the BAR is reserved
    vectors_.write(a.bar, a.offset, a.width, a.value);
}

void GbeMsix::configWritten() {
    // A configuration write may have enabled MSI-X or lifted the function mask, so messages held
    // back until now get their chance to go out.
    if (present_)
        vectors_.deliverPending();
}

bool GbeMsix::enabled() const {
    return present_ && vectors_.enabled();
}

void GbeMsix::causesRaised(std::uint32_t causes) {
    if (causes == 0)
        return;
    // These flavours fold all ICR causes into a single EICR bit, which then follows the usual EIMS
    // masking and vector mapping.
    if (flavour_ != MsixFlavour::G112) {
        raiseExtended(reg::kEicrOtherCauses);
        return;
    }
    const std::uint32_t ivar = regs_.stored(reg::kIvar);
    // Vectors are collected in a bitmap first, so several causes that share a vector fire it once.
    std::uint32_t vectors = 0;
    for (unsigned b = 0; b < 32; ++b) {
        if (!(causes & (1u << b)))
            continue;
        // Causes without a field of their own share the last one: cause 21 uses field 1, cause 2
        // uses field 4.
        const unsigned field =
            b >= kIvarFirstCause && b < kIvarFirstCause + kIvarFields ? b - kIvarFirstCause : kIvarFields - 1;
        // With IVAR 0xA0, field 1 holds 0xA: the valid bit is set and the low bits name vector 2.
        // A cause whose field is not valid fires nothing.
        const std::uint32_t entry = (ivar >> (4 * field)) & 0xF;
        if (entry & kIvarValid)
            vectors |= 1u << (entry & 0x7);
    }
    for (unsigned v = 0; v < kMaxVectors; ++v)
        if (vectors & (1u << v))
            fire(v);
}

void GbeMsix::eicsWritten(RegisterAccess& a, std::uint32_t) {
    // Takes the raw written bits, so software can raise causes exactly as the hardware would,
    // masked ones included.
    raiseExtended(a.written);
}

void GbeMsix::eimsWritten(RegisterAccess& a, std::uint32_t old) {
    // Writing ones sets mask bits and zeros change nothing. Bits that were already enabled are
    // left out of the firing below: with EICR 0x5, EIMS 0x1 and a write of 0x5, only 0x4 fires.
    a.value = old | a.written;
    // Causes already latched fire as they are unmasked.
    fireBits(regs_.stored(reg::kEicr) & a.written & ~old);
}

void GbeMsix::eimcWritten(RegisterAccess& a, std::uint32_t) {
    // Masking leaves EICR alone, so a latched cause can still fire when EIMS enables it again.
    regs_.stored(reg::kEims) &= ~a.written;
}

std::uint32_t GbeMsix::pbaclRead(RegisterAccess&) {
    // Built from the live pending state on each read, so no stored copy has to be kept in step.
    return std::uint32_t(vectors_.pending());
}

void GbeMsix::raiseExtended(std::uint32_t bits) {
    // Latched before firing, and even when masked. In the reverse order, a bit auto-cleared as its
    // message went out would be set again afterwards.
    regs_.stored(reg::kEicr) |= bits;
    fireBits(bits & regs_.stored(reg::kEims));
}

void GbeMsix::fireBits(std::uint32_t bits) {
    if (bits == 0 || !ctx_)
        return;
    // Without MSI-X in use there is no vector to choose, so the causes collapse into one ordinary
    // interrupt.
    if (!enabled()) {
        ctx_->raiseInterrupt(0); // MSI or INTx, as the function is set up
        return;
    }
    // Each vector is matched on its own, so a bit mapped to two vectors fires both, and several
    // bits on one vector fire it once.
    for (unsigned v = 0; v < vectors_.table().vectors() && v < kMaxVectors; ++v)
        if (bitsOf(v) & bits)
            fire(v);
}

// The EICR bits a vector stands for, used both to pick the vectors to fire and to auto-clear after
// sending. On G124 they come from the vector's MSIXBM register. On G125 vector v owns bit v in
// multiple-vector mode; otherwise vector 0 carries all bits and the others none.
std::uint32_t GbeMsix::bitsOf(unsigned v) const {
    switch (flavour_) {
    case MsixFlavour::G124:
        return v < kG124Vectors ? regs_.peek(reg::kMsixBitmap + 4 * v) : 0;
    case MsixFlavour::G125:
        if (regs_.peek(reg::kGpie) & reg::kGpieMultipleVectors)
            return 1u << v;
        return v == 0 ? ~0u : 0;
    default:
        return 0;
    }
}

void GbeMsix::fire(unsigned v) {
    if (v >= kMaxVectors)
        return;
    // Copied on each call so that a changed knob applies from the next message on.
    vectors_.lostVector = knobs_.lostVector; // tests may change it at any time
    vectors_.fire(v);
}

} // namespace hwasim::gbe
