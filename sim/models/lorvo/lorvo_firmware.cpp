// The firmware core of the 100-gigabit model: the checks every command passes, the commands it answers and
// the knobs that make it answer otherwise. Both transports (the rings, the register mailbox) come here.
#include <algorithm>
#include <cstring>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

// What a command does with its buffer.
enum class BufferUse : std::uint8_t {
    None,  // the command takes no buffer
    Reads, // the firmware reads it (the command sets 0x0400)
    Writes // the firmware writes its answer into it
};

struct CommandRow {
    std::uint16_t opcode;
    BufferUse buffer;
};

// The commands the firmware core answers; every other opcode is refused with "bad opcode".
constexpr CommandRow kCommands[] = {
    {kOpGetVersion, BufferUse::None},          {kOpQueueShutdown, BufferUse::None},
    {kOpSetPfContext, BufferUse::None},        {kOpDriverVersion, BufferUse::Reads},
    {kOpFetchMacAddresses, BufferUse::Writes},
};

} // namespace

bool LorvoModel::execute(Transport t, Desc& desc, std::vector<std::uint8_t>& buffer, bool unaddressed) {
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
    else if ((row->buffer == BufferUse::None && hasBuffer) ||
             (row->buffer == BufferUse::Reads && (!hasBuffer || (flags & kFlagFirmwareReads) == 0)) ||
             (row->buffer == BufferUse::Writes && (!hasBuffer || (flags & kFlagFirmwareReads) != 0)))
        retval = kRetInvalidArgument;
    else if (knobs_.fwReturnCode != 0 && (knobs_.fwReturnOpcode == 0 || knobs_.fwReturnOpcode == opcode))
        retval = std::uint16_t(knobs_.fwReturnCode);
    else {
        const std::uint16_t code = runCommand(desc, buffer, out) ? kRetOk : kRetInvalidArgument;
        retval = code;
        writesBack = code == kRetOk && row->buffer == BufferUse::Writes;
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

// Runs a command that passed the checks: `in` is the buffer it read, `out` what it writes back. False
// refuses it as an invalid argument.
bool LorvoModel::runCommand(Desc& desc, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    switch (DescGet16(desc, 2)) {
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
        return true;
    case kOpQueueShutdown:
        return true;
    case kOpSetPfContext:
        if (desc[16] >= kPfCount)
            return false;
        pfContext_ = desc[16];
        return true;
    case kOpDriverVersion:
        driverName_.assign(in.begin(), std::find(in.begin(), in.end(), std::uint8_t{0}));
        return true;
    case kOpFetchMacAddresses: {
        // The PF's own LAN address; byte 19 set asks for every port's.
        const std::size_t room = DescGet16(desc, 4) / kMacEntryBytes;
        const unsigned wanted = desc[19] == 1 ? knobs_.ports : 1;
        if (room == 0)
            return false;
        const unsigned ownPort = pf() % knobs_.ports;
        std::uint8_t count = 0;
        for (unsigned i = 0; i < wanted && count < room; ++i, ++count) {
            const unsigned port = wanted == 1 ? ownPort : i;
            const std::array<std::uint8_t, 6> mac = lanAddress(port);
            out.push_back(std::uint8_t(port));
            out.push_back(0); // a LAN address
            out.insert(out.end(), mac.begin(), mac.end());
        }
        DescPut16(desc, 16, kMacAddressesLanValid);
        desc[20] = count;
        return true;
    }
    default:
        return false;
    }
}

std::array<std::uint8_t, 6> LorvoModel::lanAddress(unsigned port) const {
    const std::uint16_t device = ctx_->config().raw16(0x02);
    return {0x00, 0xAA, 0x00, std::uint8_t(device >> 8), std::uint8_t(device), std::uint8_t(port + 1)};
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
