// The firmware core of the 100-gigabit model: the checks every command passes, the commands it answers and
// the knobs that make it answer otherwise. Both transports (the rings, the register mailbox) come here.
#include <algorithm>
#include <cstring>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

// What a command does with its buffer.
enum class BufferUse : std::uint8_t {
    None,           // the command takes no buffer
    Reads,          // the firmware reads it (the command sets 0x0400)
    Writes,         // the firmware writes its answer into it
    ReadsWrites,    // the firmware reads it (0x0400) and writes its answer back into it
    ReadsErrorBack, // the firmware reads it (0x0400) and, refusing it, writes its error into it
    OptionalReads   // the command may come without a buffer; with one, the firmware reads it
};

struct CommandRow {
    std::uint16_t opcode;
    BufferUse buffer;
};

// The commands the firmware core answers; every other opcode is refused with "bad opcode".
constexpr CommandRow kCommands[] = {
    {kOpGetVersion, BufferUse::None},
    {kOpQueueShutdown, BufferUse::None},
    {kOpSetPfContext, BufferUse::None},
    {kOpDriverVersion, BufferUse::Reads},
    {kOpRequestResource, BufferUse::None},
    {kOpReleaseResource, BufferUse::None},
    {kOpFunctionCaps, BufferUse::Writes},
    {kOpDeviceCaps, BufferUse::Writes},
    {kOpFetchMacAddresses, BufferUse::Writes},
    {kOpStoreMacAddress, BufferUse::None},
    {kOpGetSwitchConfig, BufferUse::Writes},
    {kOpPortSettings, BufferUse::None},
    {kOpAllocResources, BufferUse::ReadsWrites},
    {kOpFreeResources, BufferUse::ReadsWrites},
    {kOpAddVsi, BufferUse::Reads},
    {kOpUpdateVsi, BufferUse::Reads},
    {kOpGetVsiParams, BufferUse::Writes},
    {kOpFreeVsi, BufferUse::None},
    {kOp02A4, BufferUse::None},
    {kOpAddRecipes, BufferUse::Reads},
    {kOpAssocRecipes, BufferUse::None},
    {kOpGetRecipes, BufferUse::Writes},
    {kOpGetProfileRecipes, BufferUse::None},
    {kOpPhyAbilities, BufferUse::Writes},
    {kOpSetPhyConfig, BufferUse::Reads},
    {kOpSetMacConfig, BufferUse::None},
    {kOpRestartLink, BufferUse::None},
    {kOpLinkInfo, BufferUse::Writes},
    {kOpPortWord, BufferUse::None},
    {kOpMacLoopback, BufferUse::None},
    {kOpPhyDebug, BufferUse::None},
    {kOpPhyRegRead, BufferUse::None},
    {kOpPhyRegWrite, BufferUse::None},
    {kOpIdentifyLed, BufferUse::None},
    {kOpReadNvm, BufferUse::Writes},
    {kOpEraseNvm, BufferUse::None},
    {kOpUpdateNvm, BufferUse::Reads},
    {kOpNvmChecksum, BufferUse::None},
    {kOpWriteActivate, BufferUse::None},
    {kOpSaveFactorySettings, BufferUse::None},
    {kOpFirmwareLog, BufferUse::Writes},
    {kOpReadNvmConfig, BufferUse::Writes},
    {kOpWriteNvmConfig, BufferUse::Reads},
    {kOpAltRamWrite, BufferUse::None},
    {kOpAltRamRead, BufferUse::None},
    {kOpAltRam0904, BufferUse::None},
    {kOpAltRam0906, BufferUse::None},
    {kOpRssKeySet, BufferUse::Reads},
    {kOpRssLutSet, BufferUse::Reads},
    {kOpRssKeyGet, BufferUse::Writes},
    {kOpRssLutGet, BufferUse::Writes},
    {kOpSidebandAccess, BufferUse::ReadsWrites},
    {kOpDebugData, BufferUse::Writes},
    {kOpDefaultTopology, BufferUse::Writes},
    {kOpSchedAdd, BufferUse::ReadsWrites},
    {kOpSchedConfig, BufferUse::Reads},
    {kOpQuerySchedElements, BufferUse::ReadsWrites},
    {kOpSchedMove, BufferUse::Reads},
    {kOpSchedSuspend, BufferUse::Reads},
    {kOpSchedResume, BufferUse::Reads},
    {kOpPortEts, BufferUse::Writes},
    {kOpSchedDelete, BufferUse::Reads},
    {kOpRlProfileAdd, BufferUse::ReadsWrites},
    {kOpRlProfileQuery, BufferUse::ReadsWrites},
    {kOpRlProfileRemove, BufferUse::Reads},
    {kOpAddTxQueues, BufferUse::ReadsWrites},
    {kOpDisableTxQueues, BufferUse::OptionalReads},
    {kOpDownloadPackage, BufferUse::ReadsErrorBack},
    {kOpUploadSection, BufferUse::ReadsWrites},
    {kOpUpdatePackage, BufferUse::ReadsErrorBack},
    {kOpPackageList, BufferUse::Writes},
    {kOpAddRules, BufferUse::ReadsWrites},
    {kOpUpdateRules, BufferUse::ReadsWrites},
    {kOpRemoveRules, BufferUse::ReadsWrites},
    {kOpVsiSetRule, BufferUse::OptionalReads},
    {kOpDeleteVsiSetRule, BufferUse::None},
    {kOpSetSwitchThresholds, BufferUse::None},
    {kOpGetSwitchThresholds, BufferUse::None},
    {kOpDcb0301, BufferUse::None},
    {kOpGetDcbMode, BufferUse::None},
    {kOpSetDcbMode, BufferUse::None},
    {kOpLldpGetMib, BufferUse::Writes},
    {kOpLldpMibEvents, BufferUse::None},
    {kOpLldpStop, BufferUse::None},
    {kOpLldpStart, BufferUse::None},
    {kOpCeeDcbConfig, BufferUse::Writes},
    {kOpLldpSetLocalMib, BufferUse::Reads},
    {kOpLldpAgentMode, BufferUse::None},
};

// A buffer where the command takes none, none where it needs one, or the firmware-reads flag other than the
// command's use of its buffer.
// The commands that are grants and NVM cycles to the refusals, and the code a refused one is answered with.
constexpr common::CommandKinds kCommandKinds{kOpRequestResource, kOpReadNvm, kOpUpdateNvm, kOpEraseNvm};
std::uint16_t RefusalCode(std::uint16_t opcode) {
    return common::FirmwareRefusalCode(common::KindOfCommand(kCommandKinds, opcode), kRetNotPermitted, kRetIoError);
}

bool BufferMisused(BufferUse use, bool hasBuffer, bool firmwareReads) {
    if (!hasBuffer)
        return use != BufferUse::None && use != BufferUse::OptionalReads;
    const bool reads = use == BufferUse::Reads || use == BufferUse::ReadsWrites ||
                       use == BufferUse::ReadsErrorBack || use == BufferUse::OptionalReads;
    return use == BufferUse::None || firmwareReads != reads;
}

} // namespace

bool LorvoModel::execute(Transport t, Desc& desc, std::vector<std::uint8_t>& buffer, bool unaddressed,
                         common::Verdict verdict) {
    const Desc request = desc;
    const std::uint16_t flags = DescGet16(desc, 0);
    const std::uint16_t opcode = DescGet16(desc, 2);
    const std::uint16_t datalen = DescGet16(desc, 4);
    const bool hasBuffer = (flags & kFlagBuffer) != 0;
    const CommandRow* row = nullptr;
    for (const CommandRow& r : kCommands)
        if (r.opcode == opcode)
            row = &r;

    std::uint16_t retval = kRetOk;
    std::vector<std::uint8_t> out;
    bool writesBack = false;
    // The flag says a buffer exactly when there is one; the large-buffer flag exactly when it is longer than
    // 512 bytes.
    if (hasBuffer != (datalen != 0) || (hasBuffer && unaddressed) || datalen > kMaxBuffer ||
        ((flags & kFlagLargeBuffer) != 0) != (datalen > kLargeBufferOver))
        retval = kRetInvalidArgument;
    else if (!row)
        retval = kRetBadOpcode;
    else if (BufferMisused(row->buffer, hasBuffer, (flags & kFlagFirmwareReads) != 0))
        retval = kRetInvalidArgument;
    else if (refusedByKnob(opcode))
        retval = std::uint16_t(knobs_.fwReturnCode);
    else if (verdict == common::Verdict::Refuse)
        retval = RefusalCode(opcode);
    else {
        retval = runCommand(t, desc, buffer, out);
        writesBack = (retval == kRetOk &&
                      (row->buffer == BufferUse::Writes || row->buffer == BufferUse::ReadsWrites)) ||
                     (retval != kRetOk && row->buffer == BufferUse::ReadsErrorBack && !out.empty());
        if (verdict == common::Verdict::LandThenFail) {
            retval = RefusalCode(opcode);
            writesBack = false;
        }
    }

    const std::vector<std::uint8_t> read =
        (flags & kFlagFirmwareReads) != 0 ? buffer : std::vector<std::uint8_t>{};
    std::uint16_t replyLength = datalen;
    if (writesBack) {
        out.resize(std::min<std::size_t>(out.size(), datalen));
        buffer = out;
        replyLength = std::uint16_t(out.size());
    }
    if (hasBuffer)
        replyLength = std::uint16_t(std::min<std::uint32_t>(replyLength + knobs_.datalenBeyond, 0xFFFF));
    DescPut16(desc, 0, std::uint16_t(retval != kRetOk ? flags | kFlagError : flags));
    DescPut16(desc, 2, knobs_.replyOpcode != 0 ? std::uint16_t(knobs_.replyOpcode) : opcode);
    DescPut16(desc, 4, replyLength);
    DescPut16(desc, 6, retval);
    record(t, request, desc, read);
    return writesBack;
}

// Runs a command that passed the checks: `in` is the buffer it read, `out` what it writes back. Returns
// the command's return code.
std::uint16_t LorvoModel::runCommand(Transport t, Desc& desc, const std::vector<std::uint8_t>& in,
                                     std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    switch (opcode) {
    case kOpGetVersion:
        DescPut32(desc, 20, knobs_.fwBuild);
        desc[24] = 0;
        desc[25] = std::uint8_t(knobs_.fwMajor);
        desc[26] = std::uint8_t(knobs_.fwMinor);
        desc[27] = std::uint8_t(knobs_.fwPatch);
        desc[28] = 0;
        desc[29] = std::uint8_t(knobs_.apiMajor);
        desc[30] = std::uint8_t(knobs_.apiMinor);
        desc[31] = std::uint8_t(knobs_.apiPatch);
        return kRetOk;
    case kOpQueueShutdown:
        return kRetOk;
    case kOpSetPfContext:
        if (desc[16] >= kPfCount)
            return kRetInvalidArgument;
        pfContext_ = desc[16];
        return kRetOk;
    case kOpDriverVersion:
        driverName_.assign(in.begin(), std::find(in.begin(), in.end(), std::uint8_t{0}));
        return kRetOk;
    case kOpRequestResource:
        return requestResource(desc);
    case kOpReleaseResource:
        return releaseResource(desc);
    case kOpAllocResources:
    case kOpFreeResources:
        out = in;
        return allocFreeIds(desc, out, opcode == kOpAllocResources);
    case kOpFunctionCaps:
    case kOpDeviceCaps:
        return capsCommand(desc, out);
    case kOpSidebandAccess:
        return sidebandCommand(t, in, out);
    case kOpGetSwitchConfig:
    case kOpAddVsi:
    case kOpUpdateVsi:
    case kOpGetVsiParams:
    case kOpFreeVsi:
        return switchCommand(desc, in, out);
    case kOpAddRules:
    case kOpUpdateRules:
    case kOpRemoveRules:
        return ruleCommand(desc, in, out);
    case kOpAddRecipes:
    case kOpAssocRecipes:
    case kOpGetRecipes:
    case kOpGetProfileRecipes:
        return recipeCommand(desc, in, out);
    case kOpVsiSetRule:
    case kOpDeleteVsiSetRule:
        return vsiSetCommand(desc, in);
    case kOpSetSwitchThresholds:
    case kOpGetSwitchThresholds:
        return thresholdCommand(desc);
    case kOpDefaultTopology:
    case kOpSchedAdd:
    case kOpSchedConfig:
    case kOpQuerySchedElements:
    case kOpSchedMove:
    case kOpSchedSuspend:
    case kOpSchedResume:
    case kOpPortEts:
    case kOpSchedDelete:
    case kOpRlProfileAdd:
    case kOpRlProfileQuery:
    case kOpRlProfileRemove:
        return schedCommand(desc, in, out);
    case kOpAddTxQueues:
    case kOpDisableTxQueues:
        return txQueueCommand(desc, in, out);
    case kOpDownloadPackage:
    case kOpUploadSection:
    case kOpUpdatePackage:
    case kOpPackageList:
        return packageCommand(desc, in, out);
    case kOpReadNvm:
    case kOpEraseNvm:
    case kOpUpdateNvm:
    case kOpNvmChecksum:
    case kOpWriteActivate:
    case kOpSaveFactorySettings:
    case kOpFirmwareLog:
        return nvmCommand(t, desc, in, out);
    case kOpReadNvmConfig:
    case kOpWriteNvmConfig:
        return nvmConfigCommand(desc, in, out);
    case kOpPhyAbilities:
    case kOpSetPhyConfig:
    case kOpSetMacConfig:
    case kOpRestartLink:
    case kOpLinkInfo:
        return linkCommand(t, desc, in, out);
    case kOpDcb0301:
    case kOpGetDcbMode:
    case kOpSetDcbMode:
    case kOpLldpGetMib:
    case kOpLldpMibEvents:
    case kOpLldpStop:
    case kOpLldpStart:
    case kOpCeeDcbConfig:
    case kOpLldpSetLocalMib:
    case kOpLldpAgentMode:
        return dcbCommand(desc, in, out);
    default:
        return otherCommand(desc, in, out);
    }
}

// What a command is to the refusals: the resource request a grant, the NVM commands NVM and flash cycles,
// every other a command.
common::Verdict LorvoModel::passCommand(std::uint16_t opcode) {
    return refusals_.pass(common::KindOfCommand(kCommandKinds, opcode), opcode);
}

// `fw_return_code` refuses the command, once `fw_return_skip` of those it would refuse went through.
bool LorvoModel::refusedByKnob(std::uint16_t opcode) {
    if (knobs_.fwReturnCode == 0 || (knobs_.fwReturnOpcode != 0 && knobs_.fwReturnOpcode != opcode))
        return false;
    if (knobs_.fwReturnSkip != 0) {
        --knobs_.fwReturnSkip;
        return false;
    }
    return true;
}

bool LorvoModel::stalls(std::uint16_t opcode) {
    if (knobs_.fwStallCount == 0 || (knobs_.fwStallOpcode != 0 && knobs_.fwStallOpcode != opcode))
        return false;
    --knobs_.fwStallCount;
    return true;
}

void LorvoModel::record(Transport t, const Desc& request, const Desc& reply,
                        std::vector<std::uint8_t> buffer) {
    LoggedCommand c;
    c.transport = t;
    c.request = request;
    c.reply = reply;
    c.buffer = std::move(buffer);
    c.atNs = ctx_->nowNs();
    log_[std::size_t(t)].push_back(std::move(c));
}

} // namespace hwasim::lorvo
