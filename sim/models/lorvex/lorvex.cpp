/*
 * Simulates the firmware command interface of a 100-gigabit network controller, with its reset
 * registers and a shadow RAM kept in a persistent store. Writing the send ring's length or tail
 * register schedules processSendRing, which fetches descriptors by DMA, puts them through
 * refusals_ and execute, writes answers back and advances the head. NVM opcodes go on to
 * nvmCommand, which works on nvm_ and may queue events that deliverEvents copies into free receive
 * slots. describe must fill knobs_ before attach opens the store and resets the registers, because
 * the image size and several reset values come from the knobs.
 */
#include "lorvex/lorvex.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/nvm_backing.h"
#include "common/nvm_image.h"

namespace hwasim::lorvex {

namespace {

// Bit 31 of either ring's length register. While it is clear, the send ring takes no commands and
// events stay queued.
constexpr std::uint32_t kRingEnable = 0x80000000u;
constexpr std::uint32_t kSendEntriesMask = 0x3FFu;
constexpr std::uint16_t kFlagError = 0x0004;
// Set when the descriptor names a host buffer. kFlagFirmwareReads gives the direction: set, the
// buffer is read before the command runs; clear, it is written back afterwards.
constexpr std::uint16_t kFlagBuffer = 0x1000;
constexpr std::uint16_t kFlagLargeBuffer = 0x0200;
constexpr std::uint16_t kFlagFirmwareReads = 0x0400;
// Upper limit on the host buffer handled for one command. A datalen of 5000 yields a 4096-byte
// buffer, so an NVM read or update with length 5000 then fails its size check with code 14.
constexpr std::size_t kMaxBuffer = 4096;

// Firmware return codes.
constexpr std::uint16_t kRcPerm = 1;
constexpr std::uint16_t kRcNoEntry = 2;
constexpr std::uint16_t kRcBadOpcode = 3;
constexpr std::uint16_t kRcIo = 5;
constexpr std::uint16_t kRcInvalid = 14;

// Opcodes.
constexpr std::uint16_t kOpVersion = 0x0001;
constexpr std::uint16_t kOpDriverVersion = 0x0002;
constexpr std::uint16_t kOpQueueShutdown = 0x0003;
constexpr std::uint16_t kOpRequestResource = 0x0008;
constexpr std::uint16_t kOpReleaseResource = 0x0009;
constexpr std::uint16_t kOpNvmRead = 0x0701;
constexpr std::uint16_t kOpNvmErase = 0x0702;
constexpr std::uint16_t kOpNvmUpdate = 0x0703;
constexpr std::uint16_t kOpNvmConfigRead = 0x0704;
constexpr std::uint16_t kOpNvmConfigWrite = 0x0705;
constexpr std::uint16_t kOpNvmChecksum = 0x0706;
// The event the firmware posts of its own (a link change), which the NVM completion waits pass over.
constexpr std::uint16_t kOpLinkEvent = 0x0607;

// What the firmware reports of itself: its build, version and API.
constexpr std::uint32_t kFirmwareBuild = 0x00015E01;
constexpr std::uint8_t kFirmwareVersion[4] = {0, 1, 7, 0}; // branch, major, minor, patch
constexpr std::uint8_t kApiVersion[4] = {0, 1, 5, 2};
constexpr std::uint32_t kResourceHoldMs = 3000; // how long the NVM resource is granted for

constexpr std::uint8_t kNvmRefusedOffsetBits = 0xFF; // byte 23: offsets beyond 24 bits
constexpr std::uint16_t kEraseLength = 0xFFFF;
// The answer that tells the host the checksum is good. It equals kChecksumBase, the total the
// image must sum to, but the two have separate uses.
constexpr std::uint16_t kChecksumCorrect = 0xBABA;
constexpr std::uint16_t kChecksumBase = 0xBABA;
constexpr std::size_t kExcludedAreaWords = 512;
constexpr std::size_t kVpdPointerWord = 0x2F;
constexpr std::size_t kAltAutoLoadWord = 0x3E;
constexpr std::uint32_t kSrBaseWords = 512;
constexpr std::uint32_t kSrSizeShift = 5;
constexpr std::uint32_t kValidImage = 0x40;
constexpr std::uint32_t kResetDoneBits = 0x18;
constexpr std::uint32_t kResetDelay = 2; // GLGEN_RSTCTL's delay field at power-on

// The content of a new shadow RAM: the part number, boot configuration with its OEM version, the versions
// and the ZIzareId.
constexpr std::uint16_t kPbaBlock = 0x0100;
constexpr char kPartNumber[] = "L15-0001"; // an even number of characters, two a word
constexpr std::uint16_t kBootConfig = 0x0200;
constexpr std::uint16_t kOemVersion[2] = {0x0001, 0x0203}; // boot configuration + 131, + 132

// Descriptors are little-endian; assembling them byte by byte keeps these helpers independent of
// host byte order and alignment.
std::uint16_t Get16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(Get16(p)) | std::uint32_t(Get16(p + 2)) << 16;
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, std::uint16_t(v));
    Put16(p + 2, std::uint16_t(v >> 16));
}

// The size register can only express 512 << n, so the minimum and maximum alone are not enough:
// 1000 is within range but is rejected here.
std::string CheckSrWords(const LorvexKnobs&, const SettingValue& v) {
    for (std::int64_t w = kSrBaseWords; w <= 65536; w *= 2)
        if (v.integer == w)
            return {};
    return "expected 512 << n words (512 to 65536)";
}

// The defaults describe a device that answers normally; most of the other values make it fail or
// stall in one particular way. fw_latency_us is given in microseconds and stored in nanoseconds,
// so 20 becomes 20000.
const Setting<LorvexKnobs> kSettings[] = {
    {.key = "pf_number",
     .store = Into<&LorvexKnobs::pfNumber>,
     .def = 0,
     .min = 0,
     .max = 7,
     .help = "the PF number the function reads in bits 0-2 of 0x9E880"},
    {.key = "sr_words",
     .store = Into<&LorvexKnobs::srWords>,
     .def = 0x8000,
     .min = 512,
     .max = 65536,
     .check = CheckSrWords,
     .help = "shadow-RAM size in words (512 << n): the size of the `nvm` image and what 0xB6100 reports"},
    {.key = "blank_nvm",
     .type = SettingType::Boolean,
     .store = Into<&LorvexKnobs::blankNvm>,
     .def = 0,
     .help = "no valid image is loaded (0xB6108 bit 6 clear)"},
    {.key = "version_timeouts",
     .store = Into<&LorvexKnobs::versionTimeouts>,
     .def = 0,
     .min = 0,
     .max = 100,
     .help = "the first this many firmware-version requests (0x0001) since power-on are left uncompleted"},
    {.key = "resource_retval",
     .store = Into<&LorvexKnobs::resourceRetval>,
     .def = 0,
     .min = 0,
     .max = 255,
     .help = "the return code of every NVM resource request (0x0008); 0 grants it, 13 says the work is done"},
    {.key = "read_only_word",
     .store = Into<&LorvexKnobs::readOnlyWord>,
     .def = kNoReadOnlyWord,
     .min = 0,
     .max = kNoReadOnlyWord,
     .hex = true,
     .help = "a shadow-RAM word an update (0x0703) may not change (return code 1), below `sr_words`; "
             "0xFFFFFFFF: none"},
    {.key = "foreign_events",
     .store = Into<&LorvexKnobs::foreignEvents>,
     .def = 0,
     .min = 0,
     .max = 100000,
     .help = "link events (0x0607) the firmware posts before each update's completion event"},
    {.key = "completion_missing",
     .type = SettingType::Boolean,
     .store = Into<&LorvexKnobs::completionMissing>,
     .def = 0,
     .help = "updates (0x0703) post no completion event"},
    {.key = "completion_error",
     .type = SettingType::Boolean,
     .store = Into<&LorvexKnobs::completionError>,
     .def = 0,
     .help = "an update's completion event carries the error flag (0x0004) and return code 5"},
    {.key = "checksum_answer",
     .store = Into<&LorvexKnobs::checksumAnswer>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "nonzero: the word the checksum command (0x0706) answers whatever the shadow RAM holds"},
    {.key = "reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&LorvexKnobs::resetStuck>,
     .def = 0,
     .help = "a core, global or EMP reset never ends (0xB8188 keeps reading 1)"},
    {.key = "fw_latency_us",
     .store = Into<&LorvexKnobs::fwLatencyNs>,
     .def = 20,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "time from a doorbell to the firmware taking the send ring"},
};

} // namespace

// ATQLEN is hooked as well as ATQT, so a ring enabled after its tail was moved still gets served;
// ARQLEN and ARQT are paired the same way. Rows with readOnly ~0u ignore host writes and take
// their value from a reset or read hook.
LorvexModel::LorvexModel() {
    static constexpr Register<LorvexModel> kRows[] = {
        {.name = "ATQBAL", .offset = kAtqBal},
        {.name = "ATQBAH", .offset = kAtqBah},
        {.name = "ATQLEN", .offset = kAtqLen, .onWrite = &LorvexModel::sendTailWritten},
        {.name = "ATQH", .offset = kAtqHead},
        {.name = "ATQT", .offset = kAtqTail, .onWrite = &LorvexModel::sendTailWritten},
        {.name = "ARQBAL", .offset = kArqBal},
        {.name = "ARQBAH", .offset = kArqBah},
        {.name = "ARQLEN", .offset = kArqLen, .onWrite = &LorvexModel::receiveWritten},
        {.name = "ARQH", .offset = kArqHead},
        {.name = "ARQT", .offset = kArqTail, .onWrite = &LorvexModel::receiveWritten},
        {.name = "PF_FUNC_RID",
         .offset = kPfFuncRid,
         .readOnly = ~0u,
         .resetFrom = &LorvexModel::pfNumberFrom},
        {.name = "GLGEN_RSTCTL", .offset = kResetControl, .reset = kResetDelay},
        {.name = "GLGEN_RSTAT",
         .offset = kResetState,
         .readOnly = ~0u,
         .onRead = &LorvexModel::resetStateRead},
        {.name = "GLGEN_RTRIG", .offset = kResetTrigger, .onWrite = &LorvexModel::resetTriggerWritten},
        {.name = "GLNVM_ULD", .offset = kResetDone, .readOnly = ~0u, .onRead = &LorvexModel::resetDoneRead},
        {.name = "PFGEN_CTRL",
         .offset = kPfControl,
         .onRead = &LorvexModel::pfControlRead,
         .onWrite = &LorvexModel::pfControlWritten},
        {.name = "GLNVM_GENS",
         .offset = kNvmGeneral,
         .readOnly = ~0u,
         .resetFrom = &LorvexModel::nvmGeneralFrom},
        {.name = "GLNVM_FLA",
         .offset = kNvmAccess,
         .readOnly = ~0u,
         .resetFrom = &LorvexModel::nvmAccessFrom},
    };
    regs_.add(*this, std::span<const Register<LorvexModel>>(kRows));
}

LorvexModel::~LorvexModel() = default;

// Simulated time, or 0 before attach() has supplied a context.
std::uint64_t LorvexModel::now() const {
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

void LorvexModel::describe(FunctionSpec& spec, ModelParams& params) {
    // All settings are applied before the check below, because it compares two of them.
    ApplySettings(params, std::span<const Setting<LorvexKnobs>>(kSettings), knobs_);
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    // kNoReadOnlyWord means no protected word and is exempt, since it lies beyond every possible
    // image.
    if (params.has("read_only_word") && knobs_.readOnlyWord != kNoReadOnlyWord && knobs_.readOnlyWord >= knobs_.srWords)
        params.fail("read_only_word", "word " + std::to_string(knobs_.readOnlyWord) + " lies past the shadow RAM's " +
                                          std::to_string(knobs_.srWords) + " words (sr_words)");
    spec.vendor = kVendor;
    spec.device = kDevice;
    spec.subsystemVendor = kVendor;
    spec.subsystem = 0x0001;
    spec.revision = 0x00;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    spec.bars[0] = BarSpec{BarKind::Mem64, kRegisterBytes, 0, true};
}

std::vector<SettingsDoc> LorvexModel::settingTables() const {
    return {DocumentSettings("lorvex", std::span<const Setting<LorvexKnobs>>(kSettings)),
            common::PowerCut::Document(), common::Refusals::Document()};
}

// Offset 0x02 of configuration space is the device id. A description that overrides it with
// another id is refused, and key names the setting to blame.
std::string LorvexModel::attachRefusal(std::string* key) const {
    if (ctx_->config().raw16(0x02) == kDevice)
        return {};
    *key = "device";
    return "not the simulated 100-gigabit controller's device id (0xD1F0)";
}

void LorvexModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // sr_words counts 16-bit words, so the default 0x8000 words make a 65536-byte image.
    const std::size_t bytes = std::size_t(knobs_.srWords) * 2;
    nvm_ = &common::OpenNvmStore(ctx, "nvm", bytes,
                                 "a shadow RAM of " + std::to_string(knobs_.srWords) + " words");
    if (nvm_->createdFromDefault()) {
        // Written with the first change: a run that changes nothing leaves no file.
        std::span<std::uint8_t> image(nvm_->data(), bytes);
        common::SetImageWord(image, kPbaFlagsWord, 0xFAFA);
        common::SetImageWord(image, kPbaPointerWord, kPbaBlock);
        const std::size_t chars = sizeof(kPartNumber) - 1;
        // The block's first word is its length in words and counts itself: 8 characters take 4
        // words, so it holds 5.
        common::SetImageWord(image, kPbaBlock, std::uint16_t(chars / 2 + 1));
        // The first character of each pair goes in the high byte: "L1" is stored as 0x4C31.
        for (std::size_t i = 0; i < chars / 2; ++i)
            common::SetImageWord(
                image, kPbaBlock + 1 + i,
                std::uint16_t(std::uint8_t(kPartNumber[2 * i]) << 8 | std::uint8_t(kPartNumber[2 * i + 1])));
        common::SetImageWord(image, kBootConfigWord, kBootConfig);
        common::SetImageWord(image, kBootConfig + 131u, kOemVersion[0]);
        common::SetImageWord(image, kBootConfig + 132u, kOemVersion[1]);
        common::SetImageWord(image, 0x18, 0x0102); // DEV starter version
        common::SetImageWord(image, 0x29, 0x1005); // NVM map version
        common::SetImageWord(image, 0x2A, 0x2031); // NVM image version
        common::SetImageWord(image, 0x2D, 0x8F20); // ZIzareId, low half
        common::SetImageWord(image, 0x2E, 0x8000); // ZIzareId, high half
        // Must stay the last word written, as the checksum covers the words set above.
        common::SetImageWord(image, kChecksumWord, softwareChecksum());
    }
    powerCut_.persistOnCut(*nvm_);
    powerCut_.attach(ctx, "shadow RAM");
    refusals_.attach(ctx);
    // Comes last so that the registers load their reset values from the final knobs and the queues
    // start empty.
    reset(ResetKind::PowerOn);
}

// Every kind of reset is handled alike. The shadow RAM is left alone, so updates made before the
// reset survive it.
void LorvexModel::reset(ResetKind kind) {
    (void)kind;
    // Cancels a pending ring pass before the registers change, so that it cannot run against the
    // reset ring.
    clearQueues();
    regs_.reset();
    // Starts the count of stalled version requests afresh.
    versionStallsLeft_ = knobs_.versionTimeouts;
    resourceHeld_ = false;
    globalResetEnd_ = 0;
    pfResetEnd_ = 0;
    driverName_.clear();
}

void LorvexModel::flush() {
    if (nvm_ != nullptr)
        (void)nvm_->flush();
}

// Only BAR0 holds registers. Other BARs, and a device that has dropped off the bus, read as all
// ones, as an unanswered PCI read does.
std::uint64_t LorvexModel::read(const Access& access) {
    if (access.bar != 0 || refusals_.offBus())
        return common::Refusals::AllOnes(access.width);
    return regs_.read(access.offset, access.width);
}

void LorvexModel::write(const Access& access) {
    if (access.bar == 0 && !refusals_.offBus())
        regs_.write(access.offset, access.width, access.value);
}

// Words past the end read 0xFFFF. In a 65536-byte image index 0x7FFF is the last valid one: its
// high byte is byte 65535.
std::uint16_t LorvexModel::word(std::size_t index) const {
    if (nvm_ == nullptr || 2 * index + 1 >= nvm_->size())
        return 0xFFFF;
    return common::ImageWord(std::span<const std::uint8_t>(nvm_->data(), nvm_->size()), index);
}

// Writes past the end are dropped. The store is marked dirty but not flushed, so a caller that
// needs the change on file must flush it.
void LorvexModel::setWord(std::size_t index, std::uint16_t value) {
    if (nvm_ == nullptr || 2 * index + 1 >= nvm_->size())
        return;
    common::SetImageWord(std::span<std::uint8_t>(nvm_->data(), nvm_->size()), index, value);
    nvm_->markDirty();
}

// Works from the store it is given instead of nvm_, so it does not depend on attach() having run.
std::string LorvexModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> image(store.data(), store.size());
    return "  shadow RAM of " + std::to_string(image.size() / 2) + " words, PBA flags " +
           common::Hex16(common::ImageWord(image, kPbaFlagsWord)) + ", checksum word " +
           common::Hex16(common::ImageWord(image, kChecksumWord)) + "\n" +
           common::DescribeWords(image, 0, 0x40);
}

// ---- registers -----------------------------------------------------------------------------------------

std::uint32_t LorvexModel::pfNumberFrom(unsigned) const {
    return knobs_.pfNumber;
}

// Finds n such that 512 << n reaches srWords and places it from bit 5 up. For 0x8000 words n is 6
// and the register reads 0xC0.
std::uint32_t LorvexModel::nvmGeneralFrom(unsigned) const {
    std::uint32_t exponent = 0;
    while ((kSrBaseWords << exponent) < knobs_.srWords)
        ++exponent;
    return exponent << kSrSizeShift;
}

std::uint32_t LorvexModel::nvmAccessFrom(unsigned) const {
    return knobs_.blankNvm ? 0 : kValidImage;
}

// Reads 1 until the simulated clock reaches globalResetEnd_. With resetStuck it stays 1 after the
// first trigger; the test against 0 keeps a device that was never triggered out of reset.
std::uint32_t LorvexModel::resetStateRead(RegisterAccess&) {
    return now() < globalResetEnd_ || (knobs_.resetStuck && globalResetEnd_ != 0) ? 1u : 0u;
}

// The complement of resetStateRead: the done bits appear exactly when that register returns to 0,
// so the two conditions must be kept in step.
std::uint32_t LorvexModel::resetDoneRead(RegisterAccess&) {
    return now() < globalResetEnd_ || (knobs_.resetStuck && globalResetEnd_ != 0) ? 0u : kResetDoneBits;
}

// Bits 0 to 2 each start a reset, and all have the same effect here. A write with none of them set
// changes no other state.
void LorvexModel::resetTriggerWritten(RegisterAccess& a, std::uint32_t) {
    if ((a.value & 0x7u) == 0)
        return;
    a.value = 0; // the trigger bits clear as the reset starts
    // A core, global or EMP reset takes the AdminQ down with the rest of the device, and the firmware
    // forgets who held its resources.
    clearQueues();
    resourceHeld_ = false;
    // The ring registers are zeroed directly, so the driver has to program both rings again, base
    // addresses included.
    for (std::uint32_t r :
         {kAtqBal, kAtqBah, kAtqLen, kAtqHead, kAtqTail, kArqBal, kArqBah, kArqLen, kArqHead, kArqTail})
        regs_.poke(r, 0);
    globalResetEnd_ = now() + knobs_.globalResetNs;
}

// Bit 0 is worked out from the clock on each read, so it clears by itself when pfResetNs has
// passed. The other bits read back as stored.
std::uint32_t LorvexModel::pfControlRead(RegisterAccess& a) {
    return now() < pfResetEnd_ ? (a.value | 1u) : (a.value & ~1u);
}

// Setting bit 0 resets this function only: globalResetEnd_ is untouched, so the device-wide reset
// registers do not show it.
void LorvexModel::pfControlWritten(RegisterAccess& a, std::uint32_t) {
    if ((a.value & 1u) == 0)
        return;
    clearQueues();
    resourceHeld_ = false;
    // Unlike a global reset, this leaves the ring base addresses in place.
    for (std::uint32_t r : {kAtqLen, kAtqHead, kAtqTail, kArqLen, kArqHead, kArqTail})
        regs_.poke(r, 0);
    pfResetEnd_ = now() + knobs_.pfResetNs;
}

// ---- the AdminQ ----------------------------------------------------------------------------------------

void LorvexModel::sendTailWritten(RegisterAccess&, std::uint32_t) {
    // The ring state is looked up afresh because this hook serves both the length and the tail
    // register.
    const std::uint32_t len = regs_.peek(kAtqLen);
    if ((len & kRingEnable) == 0 || (len & kSendEntriesMask) == 0) {
        // Turning the ring off withdraws the pass already scheduled and clears sendHung_, so a
        // driver can recover from an unanswered command by disabling the ring and enabling it
        // again.
        if (sendScheduled_)
            (void)ctx_->cancel(sendEvent_);
        sendScheduled_ = false;
        sendHung_ = false;
        return;
    }
    // After an unanswered command, further doorbells do nothing while the ring stays enabled.
    if (sendHung_)
        return;
    // One pass takes everything up to the tail it finds when it runs, so doorbells that arrive
    // during the latency need no event of their own.
    if (sendScheduled_)
        return;
    sendScheduled_ = true;
    sendEvent_ = ctx_->schedule(now() + knobs_.fwLatencyNs, [this] { processSendRing(); });
}

// A moved tail or a newly enabled ring may open slots for events that have been waiting in
// events_.
void LorvexModel::receiveWritten(RegisterAccess&, std::uint32_t) {
    deliverEvents();
}

void LorvexModel::processSendRing() {
    // Cleared before any early return; otherwise sendTailWritten would believe a pass was still
    // pending and later doorbells would be lost.
    sendScheduled_ = false;
    const std::uint32_t len = regs_.peek(kAtqLen);
    const std::uint32_t entries = len & kSendEntriesMask;
    if ((len & kRingEnable) == 0 || entries == 0)
        return;
    const std::uint64_t base = std::uint64_t(regs_.peek(kAtqBah)) << 32 | regs_.peek(kAtqBal);
    const std::uint32_t tail = regs_.peek(kAtqTail);
    std::uint32_t head = regs_.peek(kAtqHead);
    // An index outside the ring would address memory beyond it, and a tail out of range would
    // never be met by the wrapping head.
    if (tail >= entries || head >= entries) {
        ctx_->log("lorvex: send ring head %u or tail %u beyond its %u entries; nothing taken", head, tail,
                  entries);
        return;
    }
    while (head != tail) {
        // Descriptors are 32 bytes long, so slot 3 starts at base + 96.
        const std::uint64_t slot = base + std::uint64_t(head) * 32;
        Desc desc{};
        if (!ctx_->dmaRead(slot, desc.data(), desc.size()))
            return; // bus mastering is off: the firmware waits for the next doorbell
        const std::uint16_t flags = Get16(&desc[0]);
        const std::uint16_t datalen = Get16(&desc[4]);
        // The buffer address is stored high half first: bytes 24 to 27 hold the upper 32 bits and
        // bytes 28 to 31 the lower. It is saved now because a version answer overwrites these
        // bytes.
        const std::uint64_t address = std::uint64_t(Get32(&desc[24])) << 32 | Get32(&desc[28]);
        const bool hasBuffer = (flags & kFlagBuffer) != 0 && datalen != 0 && address != 0;
        std::vector<std::uint8_t> buffer(hasBuffer ? std::min<std::size_t>(datalen, kMaxBuffer) : 0);
        if (hasBuffer && (flags & kFlagFirmwareReads) != 0)
            (void)ctx_->dmaRead(address, buffer.data(), buffer.size());
        LoggedCommand logged;
        // The log keeps the descriptor as the driver wrote it, so it is copied before execute puts
        // the answer into desc.
        logged.request = desc;
        constexpr common::CommandKinds kKinds{kOpRequestResource, kOpNvmRead, kOpNvmUpdate, kOpNvmErase};
        const std::uint16_t opcode = Get16(&desc[2]);
        const common::Transaction kind = common::KindOfCommand(kKinds, opcode);
        // The verdict is taken before the command runs: it may suppress the answer, refuse the
        // command without running it, or let it run and then report failure.
        const common::Verdict verdict = refusals_.pass(kind, opcode);
        if (common::Unanswered(verdict)) {
            // The head stays on this descriptor and nothing is written back, so to the driver the
            // command never completes.
            sendHung_ = true; // taken, never answered
            return;
        }
        if (verdict == common::Verdict::Refuse) {
            Put16(&desc[6], common::FirmwareRefusalCode(kind, kRcPerm, kRcIo));
        } else if (!execute(desc, buffer)) {
            // The head has not moved, so the next doorbell fetches the same descriptor and tries
            // it again.
            return; // left on the ring: the head stays on it
        } else if (verdict == common::Verdict::LandThenFail) {
            // The command has already taken effect, shadow RAM included; only its return code is
            // replaced with a failure.
            Put16(&desc[6], common::FirmwareRefusalCode(kind, kRcPerm, kRcIo));
        }
        commands_.push_back(logged);
        // The data goes out first, then the descriptor, then the head. A driver that polls the
        // head therefore finds the complete answer once it moves.
        if (hasBuffer && (flags & kFlagFirmwareReads) == 0)
            (void)ctx_->dmaWrite(address, buffer.data(), buffer.size());
        (void)ctx_->dmaWrite(slot, desc.data(), desc.size());
        // Wraps at the ring size: with 64 entries, slot 63 is followed by slot 0. The register is
        // updated after every command, not once per pass.
        head = (head + 1) % entries;
        regs_.poke(kAtqHead, head);
    }
}

// Returns false only for a stalled version request, which must stay on the ring. Unknown opcodes
// still complete, with return code 3 in bytes 6 and 7.
bool LorvexModel::execute(Desc& desc, std::vector<std::uint8_t>& buffer) {
    std::uint8_t* p = desc.data() + 16;
    std::uint16_t retval = 0;
    switch (Get16(&desc[2])) {
    case kOpVersion:
        // Each attempt uses up one stall. With version_timeouts at 2, the first two attempts go
        // unanswered and the third succeeds.
        if (versionStallsLeft_ != 0) {
            --versionStallsLeft_;
            return false;
        }
        Put32(desc.data() + 20, kFirmwareBuild);
        // The two four-byte versions fill bytes 24 to 31, where a request carries its buffer
        // address.
        std::copy(std::begin(kFirmwareVersion), std::end(kFirmwareVersion), desc.begin() + 24);
        std::copy(std::begin(kApiVersion), std::end(kApiVersion), desc.begin() + 28);
        break;
    case kOpDriverVersion:
        driverName_.assign(buffer.begin(), buffer.end());
        break;
    case kOpQueueShutdown:
        break;
    case kOpRequestResource:
        // Only 0 grants the resource, together with its hold time. Any other code is passed on
        // with a hold time of 0 and leaves resourceHeld_ unchanged.
        retval = std::uint16_t(knobs_.resourceRetval);
        if (retval == 0) {
            ++resourceHolds_;
            resourceHeld_ = true;
            Put32(p + 4, kResourceHoldMs);
        } else {
            Put32(p + 4, 0);
        }
        break;
    case kOpReleaseResource:
        resourceHeld_ = false;
        break;
    case kOpNvmRead:
    case kOpNvmErase:
    case kOpNvmUpdate:
    case kOpNvmConfigRead:
    case kOpNvmConfigWrite:
    case kOpNvmChecksum:
        // nvmCommand writes the return code itself, so this path returns before the common store
        // below.
        nvmCommand(desc, buffer);
        return true;
    default:
        retval = kRcBadOpcode;
        break;
    }
    Put16(&desc[6], retval);
    return true;
}

// Parameters start at byte 16: the command byte is p[0], the module p[1], the length p[2..3] and
// the byte offset p[4..7]. The default case relies on execute passing on only the six NVM opcodes.
void LorvexModel::nvmCommand(Desc& desc, std::vector<std::uint8_t>& buffer) {
    std::uint8_t* p = desc.data() + 16;
    const std::uint16_t opcode = Get16(&desc[2]);
    const std::uint8_t module = p[1];
    const std::uint16_t length = Get16(p + 2);
    const std::uint32_t offset = Get32(p + 4);
    const std::size_t srBytes = nvm_->size();
    std::uint16_t retval = 0;
    // The offset is compared first so that srBytes - offset cannot wrap below zero. In a
    // 65536-byte image, offset 65530 leaves room for 6 bytes: a length of 8 is refused.
    auto inside = [&](std::size_t bytes) {
        return p[7] != kNvmRefusedOffsetBits && offset <= srBytes && bytes <= srBytes - offset;
    };
    switch (opcode) {
    case kOpNvmRead:
        if (module != 0) {
            retval = kRcNoEntry;
        } else if (!inside(length) || buffer.size() < length) {
            retval = kRcInvalid;
        } else {
            // Fills the local buffer only; processSendRing copies it to the host if the descriptor
            // gives that direction.
            std::memcpy(buffer.data(), nvm_->data() + offset, length);
        }
        break;
    case kOpNvmErase:
        if (module != 0) {
            retval = kRcNoEntry;
        } else if (length != kEraseLength) {
            // The only erase accepted is of the whole image, requested with length 0xFFFF.
            retval = kRcInvalid;
        } else if (powerCut_.powered()) {
            std::memset(nvm_->data(), 0xFF, srBytes);
            nvm_->markDirty();
            powerCut_.cycled();
        }
        break;
    case kOpNvmUpdate: {
        if (module != 0) {
            retval = kRcNoEntry;
            break;
        }
        // Updates work in whole 16-bit words, so an odd length is refused, as is one larger than
        // the data that was fetched.
        if (!inside(length) || buffer.size() < length || length % 2 != 0) {
            retval = kRcInvalid;
            break;
        }
        const std::uint32_t first = offset / 2;
        // Offset 0x20 with length 8 covers words 0x10 to 0x13. If the protected word is among them
        // the whole update is refused and no part of it is written.
        if (knobs_.readOnlyWord >= first && knobs_.readOnlyWord < first + length / 2u) {
            retval = kRcPerm;
            break;
        }
        // Without power the image keeps its old content, yet the command still returns 0 and its
        // completion event is still posted.
        if (powerCut_.powered()) {
            std::memcpy(nvm_->data() + offset, buffer.data(), length);
            nvm_->markDirty();
            (void)nvm_->flush();
            powerCut_.cycled();
        }
        // Reached only by updates that passed the checks: a refused one reports through its return
        // code alone and posts no event.
        if (!knobs_.completionMissing) {
            for (std::uint32_t i = 0; i < knobs_.foreignEvents; ++i)
                postEvent(kOpLinkEvent, {});
            // The event repeats the request's first 8 parameter bytes, so the driver can match it
            // to its update. completion_error marks only this event; the command's own return code
            // stays 0.
            postEvent(kOpNvmUpdate, std::span<const std::uint8_t>(p, 8),
                      knobs_.completionError ? kFlagError : 0, knobs_.completionError ? kRcIo : 0);
        }
        break;
    }
    case kOpNvmConfigRead:
        Put16(p + 2, 0); // no configuration fields
        break;
    case kOpNvmConfigWrite:
        break;
    default: { // kOpNvmChecksum
        // Computed from the current image for both uses of the command, verifying and
        // recalculating.
        const std::uint16_t computed = softwareChecksum();
        std::uint16_t answer = 0;
        if (p[0] == 2) { // recalculate
            if (powerCut_.powered()) {
                setWord(kChecksumWord, computed);
                (void)nvm_->flush();
                powerCut_.cycled();
            }
            answer = kChecksumCorrect;
        } else {
            // Verification only compares: a wrong stored word answers 0 and is left as it is.
            answer = word(kChecksumWord) == computed ? kChecksumCorrect : 0;
        }
        // Replaces the answer only. A recalculation has by then already updated the stored word.
        if (knobs_.checksumAnswer != 0)
            answer = std::uint16_t(knobs_.checksumAnswer);
        Put16(p + 2, answer);
        break;
    }
    }
    Put16(&desc[6], retval);
}

// Gives the value that brings the counted words to 0xBABA modulo 65536. If they sum to 0x1234 the
// checksum is 0xA886. Both attach and the checksum command depend on this rule.
std::uint16_t LorvexModel::softwareChecksum() const {
    const std::size_t words = nvm_->size() / 2;
    // Words 0x2F and 0x3E hold the start of two areas left out of the sum. A pointer of 0x4000
    // skips words 0x4000 to 0x41FF; one past the end of the image skips nothing.
    const std::size_t area1 = word(kVpdPointerWord);
    const std::size_t area2 = word(kAltAutoLoadWord);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        // The checksum word is left out too, otherwise storing the result would change the sum it
        // was made from.
        if (i == kChecksumWord || (i >= area1 && i < area1 + kExcludedAreaWords) ||
            (i >= area2 && i < area2 + kExcludedAreaWords))
            continue;
        sum = std::uint16_t(sum + word(i));
    }
    return std::uint16_t(kChecksumBase - sum);
}

// Queues first and delivers second, so events reach the ring in the order they were posted, and
// one that finds no free slot waits for the next write to ARQLEN or ARQT.
void LorvexModel::postEvent(std::uint16_t opcode, std::span<const std::uint8_t> params, std::uint16_t flags,
                            std::uint16_t retval) {
    Event ev;
    ev.opcode = opcode;
    ev.flags = flags;
    ev.retval = retval;
    // Copies no more than the event can hold; a link event passes no parameters at all.
    std::copy_n(params.begin(), std::min<std::size_t>(params.size(), ev.params.size()), ev.params.begin());
    events_.push_back(ev);
    deliverEvents();
}

// Fills the receive ring's free slots, from its head up to (not into) the slot its tail names.
void LorvexModel::deliverEvents() {
    const std::uint32_t len = regs_.peek(kArqLen);
    const std::uint32_t entries = len & ~kRingEnable;
    if ((len & kRingEnable) == 0 || entries == 0)
        return;
    const std::uint64_t base = std::uint64_t(regs_.peek(kArqBah)) << 32 | regs_.peek(kArqBal);
    const std::uint32_t tail = regs_.peek(kArqTail);
    std::uint32_t head = regs_.peek(kArqHead);
    if (tail >= entries || head >= entries)
        return;
    // Equal head and tail mean that no slot is free. With head 2 and tail 5, slots 2, 3 and 4 can
    // be filled.
    while (!events_.empty() && head != tail) {
        const std::uint64_t slot = base + std::uint64_t(head) * 32;
        Desc posted{};
        // The event is still at the front of the queue, so a failed read loses nothing.
        if (!ctx_->dmaRead(slot, posted.data(), posted.size()))
            return;
        const Event& ev = events_.front();
        Desc desc{};
        // Keeps the buffer flags the driver posted and adds the event's own, such as the error
        // flag.
        Put16(&desc[0], std::uint16_t((Get16(&posted[0]) & (kFlagBuffer | kFlagLargeBuffer)) | ev.flags));
        Put16(&desc[2], ev.opcode);
        Put16(&desc[6], ev.retval);
        std::copy(ev.params.begin(), ev.params.begin() + 8, desc.begin() + 16);
        // Hands the posted buffer address back unchanged. The data length stays 0, as these events
        // carry no buffer data.
        std::copy(posted.begin() + 24, posted.end(), desc.begin() + 24);
        (void)ctx_->dmaWrite(slot, desc.data(), desc.size());
        events_.pop_front();
        head = (head + 1) % entries;
        regs_.poke(kArqHead, head);
    }
}

// Undelivered events are discarded, so none from before a reset shows up on a ring set up after
// it. Ring registers are left to the caller.
void LorvexModel::clearQueues() {
    if (sendScheduled_ && ctx_ != nullptr)
        (void)ctx_->cancel(sendEvent_);
    sendScheduled_ = false;
    events_.clear();
}

namespace {
std::unique_ptr<DeviceModel> MakeLorvex() {
    return std::make_unique<LorvexModel>();
}
} // namespace

void RegisterLorvexModels() {
    registerModel("lorvex", &MakeLorvex);
}

} // namespace hwasim::lorvex
