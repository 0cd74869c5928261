// Mailbox transport: FIFOs, mailbox memory copies, headers, the PF/VF and switch-manager state
// machines.
#include "zandor_mbx.h"

#include <cstring>

#include "zandor_osdep.h"
#include "zandor_regs.h"
#include "zandor_tlv.h"

namespace {

constexpr u32 kConnectTimeout = 2000;
constexpr u32 kRetryDelayUs = 500;
constexpr u16 kMaxMessageWords = 127;
// Spent in steps of 19, this allows 27 polls: 26 polls use 494 and leave 6, so one more is made.
constexpr s32 kDisconnectBudgetUs = 500;
constexpr u32 kDisconnectPollUs = 19;

// ---- FIFO primitives
// ---------------------------------------------------------------------------------------

u16 FifoUsed(const zandor_mbx_fifo* fifo) {
    // Head and tail run freely and wrap at 16 bits; only FifoPos reduces them to a buffer
    // position. Head 0xFFFE and tail 3 give 5 words used.
    return static_cast<u16>(fifo->tail - fifo->head);
}
u16 FifoUnused(const zandor_mbx_fifo* fifo) {
    return static_cast<u16>(fifo->size + fifo->head - fifo->tail);
}
bool FifoEmpty(const zandor_mbx_fifo* fifo) {
    return fifo->head == fifo->tail;
}
// The mask replaces a modulo and needs a size that is a power of two.
u16 FifoPos(const zandor_mbx_fifo* fifo, u16 offset) {
    return static_cast<u16>(offset & (fifo->size - 1));
}
u32* FifoHeadPtr(const zandor_mbx_fifo* fifo, u16 offset) {
    return fifo->buffer + FifoPos(fifo, static_cast<u16>(fifo->head + offset));
}
u32* FifoTailPtr(const zandor_mbx_fifo* fifo, u16 offset) {
    return fifo->buffer + FifoPos(fifo, static_cast<u16>(fifo->tail + offset));
}

// The top 12 bits of a message header are its length in bytes. It is rounded up to words and one
// is added for the header itself: 5 bytes take (5 + 3) / 4 + 1 = 3 words, an empty message 1.
u16 MsgWords(u32 header) {
    return static_cast<u16>((header >> 20) + 3) / 4 + 1;
}

u16 FifoHeadLen(const zandor_mbx_fifo* fifo) {
    return FifoEmpty(fifo) ? 0 : MsgWords(*FifoHeadPtr(fifo, 0));
}

// Removes one whole message and returns its length in words. On an empty FIFO it returns 0 and
// moves nothing.
u16 FifoHeadDrop(zandor_mbx_fifo* fifo) {
    const u16 len = FifoHeadLen(fifo);
    fifo->head = static_cast<u16>(fifo->head + len);
    return len;
}

void FifoDropAll(zandor_mbx_fifo* fifo) {
    fifo->head = fifo->tail;
}

void FifoWriteCopy(zandor_mbx_fifo* fifo, const u32* msg, u16 tail_offset, u16 len) {
    for (u16 i = 0; i < len; i++) {
        *FifoTailPtr(fifo, static_cast<u16>(tail_offset + i)) = msg[i];
    }
}

// Takes a message whole or not at all, and moves the tail only after the words are in place. A
// size error means the message can never fit; a space error may clear once the peer has read.
s32 FifoEnqueue(zandor_mbx_fifo* fifo, const u32* msg) {
    const u16 len = MsgWords(*msg);
    if (len > fifo->size) {
        return ZANDOR_MBX_ERR_SIZE;
    }
    if (len > FifoUnused(fifo)) {
        return ZANDOR_MBX_ERR_NO_SPACE;
    }
    FifoWriteCopy(fifo, msg, 0, len);
    fifo->tail = static_cast<u16>(fifo->tail + len);
    return ZANDOR_SUCCESS;
}

// Goes word by word because the range may wrap around the end of the buffer. The length passed on
// is 2 since zandor_crc_16b counts 16-bit halves. Feeding the result back as the next seed
// continues the same checksum.
u16 FifoCrc(const zandor_mbx_fifo* fifo, u16 offset, u16 len, u16 seed) {
    u16 crc = seed;
    for (u16 i = 0; i < len; i++) {
        crc = zandor_crc_16b(fifo->buffer + FifoPos(fifo, static_cast<u16>(offset + i)), crc, 2);
    }
    return crc;
}

// ---- header fields
// -------------------------------------------------------------------------------------------

u32 HdrType(u32 hdr) {
    return hdr & ZANDOR_MSG_TYPE_MASK;
}
u16 HdrTail(u32 hdr) {
    return static_cast<u16>((hdr >> ZANDOR_MSG_TAIL_SHIFT) & ZANDOR_MSG_INDEX_MASK);
}
u16 HdrHead(u32 hdr) {
    return static_cast<u16>((hdr >> ZANDOR_MSG_HEAD_SHIFT) & ZANDOR_MSG_INDEX_MASK);
}
u16 HdrHigh(u32 hdr) {
    return static_cast<u16>(hdr >> ZANDOR_MSG_HIGH_SHIFT);
}
u16 SmHdrTail(u32 hdr) {
    return static_cast<u16>(hdr & ZANDOR_SM_TAIL_MASK);
}
u16 SmHdrHead(u32 hdr) {
    return static_cast<u16>((hdr >> ZANDOR_SM_HEAD_SHIFT) & ZANDOR_SM_TAIL_MASK);
}
u32 SmHdrVersion(u32 hdr) {
    return (hdr >> ZANDOR_SM_VER_SHIFT) & ZANDOR_SM_VER_MASK;
}

// The two directions of a mailbox lie mem_len words apart, so flipping that one bit turns the
// address of our half into the peer's.
u32 PeerMem(const zandor_mbx_info* mbx) {
    return mbx->mem_reg ^ mbx->mem_len;
}

bool IsSmMailbox(const zandor_mbx_info* mbx) {
    return mbx->mem_reg == ZANDOR_SMMBMEM_OUT;
}

// ---- operations that need no hardware
// ------------------------------------------------------------------------

bool RxReady(zandor_mbx_info* mbx) {
    // A message counts as ready once all of its words, as told by its header, are in the FIFO.
    const u16 len = FifoHeadLen(&mbx->rx);
    return len != 0 && FifoUsed(&mbx->rx) >= len;
}

bool TxReady(zandor_mbx_info* mbx, u16 len) {
    return mbx->state == ZANDOR_STATE_OPEN && FifoUnused(&mbx->tx) >= len;
}

bool TxComplete(zandor_mbx_info* mbx) {
    return FifoEmpty(&mbx->tx);
}

// The table is kept by pointer and must outlive its use by the mailbox. A table that fails the
// check leaves the previous one in force.
s32 RegisterHandlers(zandor_mbx_info* mbx, const zandor_msg_handler* msg_data) {
    if (zandor_mbx_validate_handlers(msg_data) != ZANDOR_SUCCESS) {
        return ZANDOR_ERR_PARAM;
    }
    mbx->msg_data = msg_data;
    return ZANDOR_SUCCESS;
}

// ---- receive side
// ----------------------------------------------------------------------------------------------

void ReadCopy(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 len = mbx->head_len;
    // PushTail has already moved head past the new words, so stepping back by len finds the first
    // of them.
    u16 index = zandor_mbx_head_sub(mbx, len);
    // Indexes run over two laps of the memory, and slot 0 is left out of both. The extra one makes
    // up for the slot skipped between laps: with mem_len 16, index 15 is slot 15 and index 16
    // becomes 17, which masks to slot 1.
    if (index > mbx->mem_len - 1) {
        index++;
    }
    u32* const base = mbx->rx.buffer;
    // New words go behind the unfinished message from earlier reads, which lies past the FIFO tail
    // and is counted in pushed.
    const u16 start = static_cast<u16>(mbx->rx.tail + mbx->pushed);
    for (u16 i = 0; i < len; i++) {
        index &= static_cast<u16>(mbx->mem_len - 1);
        // Slot 0 holds the mailbox header, never message data.
        if (index == 0) {
            index++;
        }
        base[FifoPos(&mbx->rx, static_cast<u16>(start + i))] = zandor_read_reg(hw, PeerMem(mbx) + index);
        index++;
        mbx->rx_mem_pushed++;
    }
}

// Runs before PushTail adds len to pushed or moves the tail, so the walk starts at the first
// unfinished message. Just the last message can overshoot, and it alone is held to max_size: with
// 7 words present and messages of 4 and 6 words, the totals are 4 and 10, so the 6 is checked.
s32 ValidateMsgSize(zandor_mbx_info* mbx, u16 len) {
    const zandor_mbx_fifo* fifo = &mbx->rx;
    const u16 total_len = static_cast<u16>(len + mbx->pushed);
    u16 total = 0;
    u16 msg_len = 0;
    // Each header walked here lies within the words just read (total stays below total_len).
    do {
        msg_len = MsgWords(*FifoTailPtr(fifo, total));
        total = static_cast<u16>(total + msg_len);
    } while (total < total_len);
    if (total_len < total && msg_len > mbx->max_size) {
        return ZANDOR_MBX_ERR_SIZE;
    }
    return ZANDOR_SUCCESS;
}

// Takes in the words between our head and the peer's tail, as far as the FIFO has room. Words left
// out are not lost: head advances by what was taken, so the reply acknowledges no more than that
// and the peer keeps the rest.
s32 PushTail(zandor_hw* hw, zandor_mbx_info* mbx, u16 tail) {
    u16 len = zandor_mbx_index_len(mbx, mbx->head, tail);
    const u16 room = static_cast<u16>(FifoUnused(&mbx->rx) - mbx->pushed);
    if (len > room) {
        len = room;
    }
    // Head and head_len are set before the copy because ReadCopy works backwards from them.
    // VerifyRemoteCrc uses head_len later to find the same words.
    mbx->head = zandor_mbx_head_add(mbx, len);
    mbx->head_len = len;
    if (len == 0) {
        return ZANDOR_SUCCESS;
    }
    ReadCopy(hw, mbx);
    const s32 err = ValidateMsgSize(mbx, len);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    mbx->pushed = static_cast<u16>(mbx->pushed + len);
    zandor_mbx_fifo* fifo = &mbx->rx;
    // Only complete messages move the tail and become visible to DequeueRx. With 9 words pushed
    // and messages of 4 and 6, the tail moves by 4 and 5 words stay pushed.
    while (mbx->pushed != 0) {
        const u16 msg_len = MsgWords(*FifoTailPtr(fifo, 0));
        if (mbx->pushed < msg_len) {
            break;
        }
        fifo->tail = static_cast<u16>(fifo->tail + msg_len);
        mbx->pushed = static_cast<u16>(mbx->pushed - msg_len);
        mbx->rx_messages++;
        mbx->rx_dwords += msg_len;
    }
    return ZANDOR_SUCCESS;
}

// Hands each complete message to the parser and then drops it. A parse failure is counted but does
// not hold up the messages behind it.
void DequeueRx(zandor_hw* hw, zandor_mbx_info* mbx) {
    zandor_mbx_fifo* fifo = &mbx->rx;
    while (!FifoEmpty(fifo)) {
        const s32 err = zandor_tlv_msg_parse(hw, FifoHeadPtr(fifo, 0), mbx, mbx->msg_data);
        if (err < 0) {
            mbx->rx_parse_err++;
        }
        (void)FifoHeadDrop(fifo);
    }
    // The words of an unfinished message move to the start of the buffer, so that every message is
    // contiguous there when it is parsed.
    u32 partial[ZANDOR_MBX_RX_BUFFER_SIZE];
    // The detour through a local array is needed because the words may wrap around the buffer end
    // and overlap the place they move to.
    for (u16 i = 0; i < mbx->pushed; i++) {
        partial[i] = *FifoTailPtr(fifo, i);
    }
    std::memcpy(fifo->buffer, partial, mbx->pushed * sizeof(u32));
    // The loop above left head equal to tail, so this sets the tail to 0 and FifoTailPtr finds the
    // moved words again.
    fifo->tail = static_cast<u16>(fifo->tail - fifo->head);
    fifo->head = 0;
}

// ---- transmit side
// ---------------------------------------------------------------------------------------------

void WriteCopy(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 len = mbx->tail_len;
    // The tail already stands behind the whole window of unacknowledged words. Stepping back by
    // tail_len starts at the oldest, so words sent before are written again to the slots they had.
    u16 index = zandor_mbx_tail_sub(mbx, len);
    if (index > mbx->mem_len - 1) {
        index++;
    }
    for (u16 i = 0; i < len; i++) {
        index &= static_cast<u16>(mbx->mem_len - 1);
        if (index == 0) {
            index++;
        }
        zandor_write_reg(hw, mbx->mem_reg + index, *FifoHeadPtr(&mbx->tx, static_cast<u16>(mbx->pulled + i)));
        index++;
        mbx->tx_mem_pulled++;
    }
}

// Works out from the peer's head how much it has read, then refills the window. With tail_len 10
// and 4 words still unread, pulled grows by 6; if the FIFO holds 20 words, the new window is 14
// and the tail moves by 14 - 4 = 10.
void PullHead(zandor_hw* hw, zandor_mbx_info* mbx, u16 head) {
    const u16 ack = zandor_mbx_index_len(mbx, head, mbx->tail);
    mbx->pulled = static_cast<u16>(mbx->pulled + mbx->tail_len - ack);
    u16 len = static_cast<u16>(FifoUsed(&mbx->tx) - mbx->pulled);
    // One slot of the memory belongs to the header, so at most mem_len - 1 words can be in flight.
    if (len > mbx->mem_len - 1) {
        len = static_cast<u16>(mbx->mem_len - 1);
    }
    mbx->tail = zandor_mbx_tail_add(mbx, static_cast<u16>(len - ack));
    mbx->tail_len = len;
    // A message leaves the FIFO only when the peer has read all of it. What stays in pulled is the
    // part already read of the message now at the front.
    for (u16 msg_len = FifoHeadLen(&mbx->tx); msg_len != 0 && mbx->pulled >= msg_len;
         msg_len = FifoHeadLen(&mbx->tx)) {
        mbx->pulled = static_cast<u16>(mbx->pulled - msg_len);
        (void)FifoHeadDrop(&mbx->tx);
        mbx->tx_messages++;
        mbx->tx_dwords += msg_len;
    }
    WriteCopy(hw, mbx);
}

// ---- register side
// ---------------------------------------------------------------------------------------------

s32 MbxRead(zandor_hw* hw, zandor_mbx_info* mbx) {
    // A header still held here means an earlier pass has not reached MbxWrite. This stops a
    // process call made from within message handling from starting a second pass.
    if (mbx->mbx_hdr != 0) {
        return ZANDOR_MBX_ERR_BUSY;
    }
    const u32 control = zandor_read_reg(hw, mbx->mbx_reg);
    // A function that stopped answering reads all ones: that is no header and no request from the peer,
    // and the mailbox is gone with it.
    if (control == 0xFFFFFFFFu && !zandor_device_answers(hw)) {
        return ZANDOR_MBX_ERR_NO_MBX;
    }
    // Remembered so that MbxWrite acknowledges the peer's request together with the reply.
    if ((control & ZANDOR_MBX_REQ_INTERRUPT) != 0) {
        mbx->mbx_lock = ZANDOR_MBX_ACK;
    }
    // Interrupts are cleared before the header is read, so a header that arrives after the read
    // raises a new one.
    zandor_write_reg(hw, mbx->mbx_reg, ZANDOR_MBX_CLEAR_INTERRUPTS);
    mbx->mbx_hdr = zandor_read_reg(hw, PeerMem(mbx));
    return ZANDOR_SUCCESS;
}

// The PF answers its own switch-manager messages when the switch manager is emulated: the switch
// manager's header acknowledges everything we wrote.
void EmulateSmHeader(zandor_hw* hw, zandor_mbx_info* mbx) {
    // The version is echoed from our own outgoing header. The tail is kept as it stands, so the
    // emulated side never announces data; for version 0 it starts at 1.
    const u32 version = SmHdrVersion(mbx->mbx_hdr);
    const u32 current = zandor_read_reg(hw, PeerMem(mbx));
    const u32 tail = version == 0 ? 1u : SmHdrTail(current);
    const u32 hdr = (version << ZANDOR_SM_VER_SHIFT) | tail |
                    ((static_cast<u32>(mbx->tail) & ZANDOR_SM_TAIL_MASK) << ZANDOR_SM_HEAD_SHIFT);
    zandor_write_reg(hw, PeerMem(mbx), hdr);
    // The interrupt stands in for the manager's answer and is raised just when our header asked
    // for one.
    if ((mbx->mbx_lock & ZANDOR_MBX_REQ) != 0) {
        zandor_write_reg(hw, mbx->mbx_reg, ZANDOR_MBX_SM_INTERRUPT);
    }
}

// The header goes out after the data words it announces and before the lock bits that alert the
// peer; the other order could show the peer a stale header. Clearing mbx_hdr lets the next MbxRead
// through.
void MbxWrite(zandor_hw* hw, zandor_mbx_info* mbx) {
    if (hw->emulate_switch_manager != 0 && IsSmMailbox(mbx)) {
        EmulateSmHeader(hw, mbx);
    }
    zandor_write_reg(hw, mbx->mem_reg, mbx->mbx_hdr);
    if (mbx->mbx_lock != 0) {
        zandor_write_reg(hw, mbx->mbx_reg, mbx->mbx_lock);
    }
    mbx->mbx_hdr = 0;
    mbx->mbx_lock = 0;
}

// ---- PF/VF headers
// ---------------------------------------------------------------------------------------------

u32 IndexBits(u16 head, u16 tail) {
    return (static_cast<u32>(head & ZANDOR_MSG_INDEX_MASK) << ZANDOR_MSG_HEAD_SHIFT) |
           (static_cast<u32>(tail & ZANDOR_MSG_INDEX_MASK) << ZANDOR_MSG_TAIL_SHIFT);
}

// The checksum of the low half goes into the high half. Running the same checksum over the
// finished header from the same seed then gives 0, which is what VerifyRemoteCrc tests.
u32 WithCrc(u32 low, u16 seed) {
    const u16 crc = zandor_crc_16b(&low, seed, 1);
    return low | (static_cast<u32>(crc) << ZANDOR_MSG_HIGH_SHIFT);
}

// The tail field is 0, as ValidateMsgHdr demands of a connect. The high half offers our receive
// FIFO size less one, which the peer takes as its largest message.
void CreateConnectHdr(zandor_mbx_info* mbx) {
    mbx->mbx_lock |= ZANDOR_MBX_REQ;
    mbx->mbx_hdr = IndexBits(mbx->head, 0) | ZANDOR_MSG_CONNECT |
                   (static_cast<u32>(mbx->rx.size - 1) << ZANDOR_MSG_HIGH_SHIFT);
}

void CreateDataHdr(zandor_mbx_info* mbx) {
    const u32 low = IndexBits(mbx->head, mbx->tail) | ZANDOR_MSG_DATA;
    // The checksum covers the words in flight and then the header, starting from local, which
    // covers the words already acknowledged. local itself does not move here, because the window
    // may be sent again.
    const u16 seed =
        FifoCrc(&mbx->tx, static_cast<u16>(mbx->tx.head + mbx->pulled), mbx->tail_len, mbx->local);
    // A header that merely acknowledges makes no request, so two idle ends do not keep waking each
    // other.
    if (mbx->tail_len != 0) {
        mbx->mbx_lock |= ZANDOR_MBX_REQ;
    }
    mbx->mbx_hdr = WithCrc(low, seed);
}

void CreateDisconnectHdr(zandor_mbx_info* mbx) {
    mbx->mbx_lock |= ZANDOR_MBX_ACK;
    mbx->mbx_hdr = WithCrc(IndexBits(mbx->head, mbx->tail) | ZANDOR_MSG_DISCONNECT, mbx->local);
}

// A disconnect as if from the peer, acknowledging everything: what we read when the peer never answers.
u32 FakeDisconnectHdr(const zandor_mbx_info* mbx) {
    // Head and tail are swapped because the header is written from the peer's point of view. The
    // checksum holds up when read back because local and remote both start at 0xFFFF.
    return WithCrc(IndexBits(mbx->tail, mbx->head) | ZANDOR_MSG_DISCONNECT, mbx->local);
}

// Only faults found in the peer's header or data are reported to it; for another code the function
// leaves header and lock alone. The negative code is cast to unsigned so that the shift keeps its
// low bits.
void CreateErrorHdr(zandor_mbx_info* mbx, s32 err) {
    switch (err) {
    case ZANDOR_MBX_ERR_TAIL:
    case ZANDOR_MBX_ERR_HEAD:
    case ZANDOR_MBX_ERR_TYPE:
    case ZANDOR_MBX_ERR_SIZE:
    case ZANDOR_MBX_ERR_RSVD0:
    case ZANDOR_MBX_ERR_CRC:
        break;
    default:
        return;
    }
    mbx->mbx_lock |= ZANDOR_MBX_REQ;
    mbx->mbx_hdr =
        ((static_cast<u32>(err) << ZANDOR_MSG_HIGH_SHIFT) + ZANDOR_MSG_ERROR) | IndexBits(mbx->head, 0);
}

// Valid indexes span two laps of mem_len - 1 slots: 1 to 30 for mem_len 16. Two laps let a full
// window be told from an empty one.
bool ValidIndex(const zandor_mbx_info* mbx, u16 index) {
    return index != 0 && index <= 2 * mbx->mem_len - 2;
}

// Checks a received header against our indexes without changing any state, so a refused header
// leaves the connection as it was for the error reply.
s32 ValidateMsgHdr(zandor_mbx_info* mbx) {
    const u32 hdr = mbx->mbx_hdr;
    if ((hdr & ZANDOR_MSG_RSVD0_MASK) != 0) {
        return ZANDOR_MBX_ERR_RSVD0;
    }
    const u16 head = HdrHead(hdr);
    const u16 tail = HdrTail(hdr);
    switch (HdrType(hdr)) {
    case ZANDOR_MSG_DISCONNECT:
        // A disconnect must not announce words we have not read yet.
        if (tail != mbx->head) {
            return ZANDOR_MBX_ERR_TAIL;
        }
        [[fallthrough]];
    case ZANDOR_MSG_DATA:
        // The peer cannot leave more words unread than we have in flight. With mem_len 16, our
        // tail at 9 and 5 words in flight, a head of 3 would mean 6 and is refused.
        if (!ValidIndex(mbx, head) || zandor_mbx_index_len(mbx, head, mbx->tail) > mbx->tail_len) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        if (!ValidIndex(mbx, tail) || zandor_mbx_index_len(mbx, mbx->head, tail) >= mbx->mem_len) {
            return ZANDOR_MBX_ERR_TAIL;
        }
        return ZANDOR_SUCCESS;
    case ZANDOR_MSG_CONNECT: {
        const u16 size = HdrHigh(hdr);
        // The size must be one less than a power of two and at least 7: 7, 15 and 127 pass, 8
        // fails because 9 & 8 is not 0.
        if (size < 7 || ((size + 1u) & size) != 0) {
            return ZANDOR_MBX_ERR_SIZE;
        }
        if (!ValidIndex(mbx, head)) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        return tail == 0 ? ZANDOR_SUCCESS : ZANDOR_MBX_ERR_TAIL;
    }
    case ZANDOR_MSG_ERROR:
        if (!ValidIndex(mbx, head)) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        return tail == 0 ? ZANDOR_SUCCESS : ZANDOR_MBX_ERR_TAIL;
    default:
        return ZANDOR_MBX_ERR_TYPE;
    }
}

// ---- PF/VF state machine
// -----------------------------------------------------------------------------------------

void ResetWork(zandor_mbx_info* mbx) {
    mbx->max_size = static_cast<u16>(mbx->rx.size - 1);
    // Messages that the head field in mbx_hdr shows as fully read are removed and counted as
    // dropped. One read in part stays, and with pulled back at 0 it is sent again from its first
    // word.
    const u16 head = HdrHead(mbx->mbx_hdr);
    mbx->pulled = static_cast<u16>(mbx->pulled + mbx->tail_len - zandor_mbx_index_len(mbx, head, mbx->tail));
    for (u16 len = FifoHeadLen(&mbx->tx); len != 0 && mbx->pulled >= len; len = FifoHeadLen(&mbx->tx)) {
        mbx->pulled = static_cast<u16>(mbx->pulled - len);
        (void)FifoHeadDrop(&mbx->tx);
        mbx->tx_dropped++;
    }
    mbx->pushed = 0;
    mbx->pulled = 0;
    mbx->tail_len = 0;
    mbx->head_len = 0;
    // Everything in the receive FIFO goes, complete messages included.
    mbx->rx.head = 0;
    mbx->rx.tail = 0;
}

// An open mailbox falls back to connecting so that it can negotiate anew; from the other states it
// becomes closed, which is what the wait in MbxDisconnect looks for. 0xFFFF is the starting seed
// of both checksums.
void ConnectReset(zandor_mbx_info* mbx) {
    ResetWork(mbx);
    mbx->local = 0xFFFF;
    mbx->remote = 0xFFFF;
    mbx->state = mbx->state == ZANDOR_STATE_OPEN ? ZANDOR_STATE_CONNECT : ZANDOR_STATE_CLOSED;
}

void UpdateMaxSize(zandor_mbx_info* mbx, u16 size) {
    mbx->max_size = size;
    // Messages at the front that exceed the agreed size are discarded. An empty FIFO reports
    // length 0, which ends the loop.
    for (u16 len = FifoHeadLen(&mbx->tx); len > size; len = FifoHeadLen(&mbx->tx)) {
        (void)FifoHeadDrop(&mbx->tx);
        mbx->tx_dropped++;
    }
}

// Extends local over the words the peer has just acknowledged. It must run before PullHead, which
// changes the pulled and tail_len values used to find them.
void UpdateLocalCrc(zandor_mbx_info* mbx, u16 head) {
    const u16 len = static_cast<u16>(mbx->tail_len - zandor_mbx_index_len(mbx, head, mbx->tail));
    mbx->local = FifoCrc(&mbx->tx, static_cast<u16>(mbx->tx.head + mbx->pulled), len, mbx->local);
}

s32 VerifyRemoteCrc(zandor_mbx_info* mbx) {
    if (mbx->head_len != 0) {
        // Tail plus pushed still marks the end of the words just read, even after PushTail moved
        // some of them from one to the other: 9 words read at tail 0 may leave tail 4 and pushed
        // 5, and 4 + 5 - 9 is 0 again. DequeueRx would destroy this, so it runs later.
        const u16 offset = static_cast<u16>(mbx->rx.tail + mbx->pushed - mbx->head_len);
        mbx->remote = FifoCrc(&mbx->rx, offset, mbx->head_len, mbx->remote);
    }
    return zandor_crc_16b(&mbx->mbx_hdr, mbx->remote, 1) == 0 ? ZANDOR_SUCCESS : ZANDOR_MBX_ERR_CRC;
}

s32 CreateReply(zandor_hw* hw, zandor_mbx_info* mbx, u16 head) {
    switch (mbx->state) {
    case ZANDOR_STATE_CONNECT:
        CreateConnectHdr(mbx);
        break;
    case ZANDOR_STATE_OPEN:
    case ZANDOR_STATE_DISCONNECT:
        UpdateLocalCrc(mbx, head);
        PullHead(hw, mbx, head);
        // A closing mailbox keeps sending data headers until nothing is in flight, and only then
        // answers with a disconnect.
        if (mbx->tail_len != 0 || mbx->state == ZANDOR_STATE_OPEN) {
            CreateDataHdr(mbx);
        } else {
            CreateDisconnectHdr(mbx);
        }
        break;
    default:
        CreateDisconnectHdr(mbx);
        break;
    }
    return ZANDOR_SUCCESS;
}

s32 ProcessConnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 size = HdrHigh(mbx->mbx_hdr);
    const u16 head = HdrHead(mbx->mbx_hdr);
    switch (mbx->state) {
    case ZANDOR_STATE_CONNECT:
        // A size above our own FIFO's is not accepted: the mailbox stays in the connect state and
        // repeats its offer.
        if (size > mbx->rx.size) {
            mbx->max_size = static_cast<u16>(mbx->rx.size - 1);
            break;
        }
        mbx->state = ZANDOR_STATE_OPEN;
        UpdateMaxSize(mbx, size);
        break;
    case ZANDOR_STATE_OPEN:
    case ZANDOR_STATE_DISCONNECT:
        ConnectReset(mbx);
        break;
    default:
        break;
    }
    // The peer's head is the index it expects next, so our tail starts there. Setting it before
    // the reply makes the count of unread words 0.
    mbx->tail = head;
    return CreateReply(hw, mbx, head);
}

s32 ProcessData(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 head = HdrHead(mbx->mbx_hdr);
    const u16 tail = HdrTail(mbx->mbx_hdr);
    // Data while we are still connecting shows that the peer has accepted our connect, so the
    // mailbox opens without waiting for a connect header.
    if (mbx->state == ZANDOR_STATE_CONNECT) {
        mbx->tail = head;
        mbx->state = ZANDOR_STATE_OPEN;
    }
    // The words must be copied before the checksum can cover them, and the checksum must hold
    // before DequeueRx parses them.
    s32 err = PushTail(hw, mbx, tail);
    if (err < 0) {
        return err;
    }
    err = VerifyRemoteCrc(mbx);
    if (err != ZANDOR_SUCCESS) {
        // Words the CRC does not vouch for are never parsed: what was received is dropped, as the peer's
        // reset after our error header would drop it.
        mbx->rx.head = 0;
        mbx->rx.tail = 0;
        mbx->pushed = 0;
        return err;
    }
    DequeueRx(hw, mbx);
    return CreateReply(hw, mbx, head);
}

s32 ProcessDisconnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 head = HdrHead(mbx->mbx_hdr);
    // Words of an unfinished message are still waiting for their rest, so the peer may not end
    // here.
    if (mbx->pushed != 0) {
        return ZANDOR_MBX_ERR_TAIL;
    }
    // No data comes with a disconnect; with head_len at 0 the checksum covers just the header.
    mbx->head_len = 0;
    const s32 err = VerifyRemoteCrc(mbx);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    // The connection is reset only once our own messages have drained. Until then the reply goes
    // on carrying data. With nothing left to send, the peer's head has to match our tail.
    if ((mbx->state == ZANDOR_STATE_OPEN || mbx->state == ZANDOR_STATE_DISCONNECT) && TxComplete(mbx)) {
        if (head != mbx->tail) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        ConnectReset(mbx);
    }
    return CreateReply(hw, mbx, head);
}

s32 ProcessError(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 head = HdrHead(mbx->mbx_hdr);
    switch (mbx->state) {
    case ZANDOR_STATE_OPEN:
    case ZANDOR_STATE_DISCONNECT: {
        const bool open = mbx->state == ZANDOR_STATE_OPEN;
        ResetWork(mbx);
        mbx->local = 0xFFFF;
        mbx->remote = 0xFFFF;
        mbx->tail = head;
        // A mailbox that was closing answers with a connect header but keeps its state, so the
        // wait in MbxDisconnect goes on.
        if (!open) {
            CreateConnectHdr(mbx);
            return ZANDOR_SUCCESS;
        }
        mbx->state = ZANDOR_STATE_CONNECT;
        break;
    }
    default:
        break;
    }
    return CreateReply(hw, mbx, head);
}

// One pass: read the peer's header, check it, act on it, write the reply. A failed read returns
// without writing, but after a good read MbxWrite runs on success and error alike, because it
// empties mbx_hdr for the next pass.
s32 MbxProcess(zandor_hw* hw, zandor_mbx_info* mbx) {
    if (mbx->state == ZANDOR_STATE_CLOSED) {
        return ZANDOR_SUCCESS;
    }
    s32 err = MbxRead(hw, mbx);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    err = ValidateMsgHdr(mbx);
    if (err == ZANDOR_SUCCESS) {
        switch (HdrType(mbx->mbx_hdr)) {
        case ZANDOR_MSG_CONNECT:
            err = ProcessConnect(hw, mbx);
            break;
        case ZANDOR_MSG_DATA:
            err = ProcessData(hw, mbx);
            break;
        case ZANDOR_MSG_DISCONNECT:
            err = ProcessDisconnect(hw, mbx);
            break;
        default:
            err = ProcessError(hw, mbx);
            break;
        }
    }
    if (err < 0) {
        CreateErrorHdr(mbx, err);
    }
    MbxWrite(hw, mbx);
    return err;
}

s32 MbxConnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    if (mbx->rx.buffer == NULL) {
        return ZANDOR_MBX_ERR_NO_SPACE;
    }
    if (mbx->state != ZANDOR_STATE_CLOSED) {
        return ZANDOR_MBX_ERR_BUSY;
    }
    // The budget counts retries of kRetryDelayUs each: 2000 times 500 microseconds is about one
    // second of waiting in EnqueueTx.
    mbx->timeout = kConnectTimeout;
    mbx->state = ZANDOR_STATE_CONNECT;
    ResetWork(mbx);
    // Until the peer answers, MbxProcess reads this header from the peer's half. It passes the
    // checks, and in the connect state the reply to it is our connect header again.
    zandor_write_reg(hw, PeerMem(mbx), FakeDisconnectHdr(mbx));
    mbx->mbx_lock = ZANDOR_MBX_CONNECT_LOCK;
    CreateConnectHdr(mbx);
    MbxWrite(hw, mbx);
    return ZANDOR_SUCCESS;
}

void MbxDisconnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    // A timeout of 0 marks a mailbox that already failed to drain; it gets a single poll instead
    // of the full wait.
    s32 budget = mbx->timeout != 0 ? kDisconnectBudgetUs : 0;
    mbx->state = ZANDOR_STATE_DISCONNECT;
    zandor_write_reg(hw, mbx->mbx_reg, ZANDOR_MBX_DISCONNECT_LOCK);
    do {
        zandor_udelay(kDisconnectPollUs);
        (void)mbx->ops.process(hw, mbx);
        budget -= static_cast<s32>(kDisconnectPollUs);
    } while (budget > 0 && mbx->state != ZANDOR_STATE_CLOSED);
    // Closes the mailbox whether or not the peer answered in time, and discards messages that were
    // not sent.
    ConnectReset(mbx);
    FifoDropAll(&mbx->tx);
    zandor_write_reg(hw, mbx->mem_reg, 0);
}

// A message that still finds no room once the budget is spent is dropped, and the caller is told:
// -500 after waiting, -509 without, -501 for a message larger than the FIFO. A function that no longer
// answers has no mailbox (-511): the message cannot go, and waiting for room would not bring it back.
s32 EnqueueTx(zandor_hw* hw, zandor_mbx_info* mbx, const u32* msg) {
    u32 budget = mbx->timeout;
    if (mbx->state == ZANDOR_STATE_CLOSED || mbx->state == ZANDOR_STATE_DISCONNECT) {
        return ZANDOR_MBX_ERR_NO_MBX;
    }
    s32 err = FifoEnqueue(&mbx->tx, msg);
    // Each wait is followed by a process call, since the peer's acknowledgements free room only
    // when they are read.
    while (err != ZANDOR_SUCCESS && budget != 0) {
        zandor_udelay(mbx->udelay);
        if (mbx->ops.process(hw, mbx) == ZANDOR_MBX_ERR_NO_MBX) {
            return ZANDOR_MBX_ERR_NO_MBX;
        }
        budget--;
        err = FifoEnqueue(&mbx->tx, msg);
    }
    if (err != ZANDOR_SUCCESS) {
        // A full FIFO that did not drain while we waited is reported as busy.
        if (err == ZANDOR_MBX_ERR_NO_SPACE && mbx->timeout != 0) {
            err = ZANDOR_MBX_ERR_BUSY;
        }
        // Later messages no longer wait, and zandor_get_host_state_generic reads the 0 as a reason
        // to ask for a reset. A new connect restores the budget.
        mbx->timeout = 0;
        mbx->tx_busy++;
    }
    // With nothing in flight, no acknowledgement is due that would start the transfer, so it is
    // started here. Otherwise a later process call takes the message along.
    if (mbx->tail_len == 0 && mbx->ops.process(hw, mbx) == ZANDOR_MBX_ERR_NO_MBX) {
        return ZANDOR_MBX_ERR_NO_MBX;
    }
    return err;
}

// ---- switch-manager mailbox
// ------------------------------------------------------------------------------------

void SmCreateDataHdr(zandor_mbx_info* mbx) {
    if (mbx->tail_len != 0) {
        mbx->mbx_lock |= ZANDOR_MBX_REQ;
    }
    // This header carries a version and no checksum. remote holds the agreed version here, not a
    // checksum as on the PF/VF mailbox.
    mbx->mbx_hdr = ((static_cast<u32>(mbx->remote) << ZANDOR_SM_VER_SHIFT) & 0xF000u) |
                   (mbx->tail & ZANDOR_SM_TAIL_MASK) |
                   ((static_cast<u32>(mbx->head) << ZANDOR_SM_HEAD_SHIFT) & 0x0FFF0000u);
}

void SmCreateConnectHdr(zandor_mbx_info* mbx, u32 err) {
    // SmProcessReset sets local to 0 when it closes the mailbox, so the last header goes out
    // without a request.
    if (mbx->local != 0) {
        mbx->mbx_lock |= ZANDOR_MBX_REQ;
    }
    mbx->mbx_hdr = ((static_cast<u32>(mbx->remote) << ZANDOR_SM_VER_SHIFT) & 0xF000u) |
                   (mbx->tail & ZANDOR_SM_TAIL_MASK) |
                   ((static_cast<u32>(mbx->head) << ZANDOR_SM_HEAD_SHIFT) & 0x0FFF0000u) |
                   (err << ZANDOR_SM_ERR_SHIFT);
}

// ResetWork still counts with the old tail, so the indexes are set after it. local becomes the
// version we offer, and 0 in remote means none is agreed yet.
void SmConnectReset(zandor_mbx_info* mbx) {
    ResetWork(mbx);
    mbx->local = ZANDOR_SM_VERSION;
    mbx->remote = 0;
    mbx->tail = 1;
    mbx->head = 1;
    mbx->state = ZANDOR_STATE_CONNECT;
}

s32 SmConnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    if (mbx->rx.buffer == NULL) {
        return ZANDOR_MBX_ERR_NO_SPACE;
    }
    if (mbx->state != ZANDOR_STATE_CLOSED) {
        return ZANDOR_MBX_ERR_BUSY;
    }
    mbx->timeout = kConnectTimeout;
    mbx->state = ZANDOR_STATE_CONNECT;
    mbx->max_size = kMaxMessageWords;
    SmConnectReset(mbx);
    mbx->mbx_lock = ZANDOR_MBX_CONNECT_LOCK;
    // remote is still 0, so this first header carries version 0, which opens the handshake.
    SmCreateConnectHdr(mbx, 0);
    MbxWrite(hw, mbx);
    return ZANDOR_SUCCESS;
}

void SmDisconnect(zandor_hw* hw, zandor_mbx_info* mbx) {
    s32 budget = mbx->timeout != 0 ? kDisconnectBudgetUs : 0;
    mbx->state = ZANDOR_STATE_DISCONNECT;
    zandor_write_reg(hw, mbx->mbx_reg, ZANDOR_MBX_DISCONNECT_LOCK);
    do {
        zandor_udelay(kDisconnectPollUs);
        (void)mbx->ops.process(hw, mbx);
        // The wait ends early when SmProcessReset sees the manager's version 0 and sets the closed
        // state. If that does not come, the lines below close the mailbox anyway.
        budget -= static_cast<s32>(kDisconnectPollUs);
    } while (budget > 0 && mbx->state != ZANDOR_STATE_CLOSED);
    mbx->state = ZANDOR_STATE_CLOSED;
    mbx->remote = 0;
    ResetWork(mbx);
    FifoDropAll(&mbx->tx);
    zandor_write_reg(hw, mbx->mem_reg, 0);
}

// Indexes of the switch-manager mailbox live in 1 .. mem_len - 1. A peer index that has wrapped
// relative to ours is brought into the same lap before the two are compared.
u16 SmUnwrapTail(const zandor_mbx_info* mbx, u16 tail) {
    // With mem_len 16, our head at 14 and a peer tail of 3, the tail becomes 18 and the distance
    // is 4 words: slots 14, 15, 1 and 2.
    return tail < mbx->head ? static_cast<u16>(tail + mbx->mem_len - 1) : tail;
}
// The mirror case: our tail at 3 and a peer head of 14 raise the head to 29, and
// zandor_mbx_index_len gives 4 again.
u16 SmUnwrapHead(const zandor_mbx_info* mbx, u16 head) {
    return head > mbx->tail ? static_cast<u16>(head + mbx->mem_len - 1) : head;
}
// Brings a second-lap index back to the single lap used in this mailbox's headers: 18 becomes 3
// with mem_len 16.
u16 SmLower(const zandor_mbx_info* mbx, u16 index) {
    return index > mbx->mem_len - 1 ? static_cast<u16>(index - (mbx->mem_len - 1)) : index;
}

// A header of version 0 passes with its indexes unchecked. For ZANDOR_SM_VERSION they must lie
// within one lap and agree with what is in flight; any other version is a source error.
s32 SmValidateFifoHdr(zandor_mbx_info* mbx) {
    const u32 hdr = mbx->mbx_hdr;
    u16 tail = SmHdrTail(hdr);
    u16 head = SmHdrHead(hdr);
    switch (SmHdrVersion(hdr)) {
    case 0:
        return ZANDOR_SUCCESS;
    case ZANDOR_SM_VERSION:
        if (head == 0 || head > mbx->mem_len - 1) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        if (tail == 0 || tail > mbx->mem_len - 1) {
            return ZANDOR_MBX_ERR_TAIL;
        }
        head = SmUnwrapHead(mbx, head);
        tail = SmUnwrapTail(mbx, tail);
        if (zandor_mbx_index_len(mbx, head, mbx->tail) > mbx->tail_len) {
            return ZANDOR_MBX_ERR_HEAD;
        }
        if (zandor_mbx_index_len(mbx, mbx->head, tail) >= mbx->mem_len) {
            return ZANDOR_MBX_ERR_TAIL;
        }
        return ZANDOR_SUCCESS;
    default:
        return ZANDOR_MBX_ERR_SRC;
    }
}

void SmTransmit(zandor_hw* hw, zandor_mbx_info* mbx, u16 head) {
    // PullHead fills the memory without regard to message ends. The code below takes the tail back
    // to the last whole message; the surplus words lie beyond the announced tail and are written
    // again in a later pass.
    PullHead(hw, mbx, SmUnwrapHead(mbx, head));
    // Only whole messages go out on this mailbox.
    const u16 used = static_cast<u16>(FifoUsed(&mbx->tx) - mbx->pulled);
    u16 total = 0;
    while (total < used) {
        const u16 len = MsgWords(*FifoHeadPtr(&mbx->tx, static_cast<u16>(mbx->pulled + total)));
        const u16 next = static_cast<u16>(total + len);
        // The second test keeps one data slot free: with a single lap of indexes, a full memory
        // would bring the tail round to the head and look empty.
        if (next > mbx->tail_len || next >= mbx->mem_len - 1) {
            break;
        }
        total = next;
    }
    // With 10 words pulled in and messages of 4 and 8, only the 4 fit whole, so the tail steps
    // back by 6.
    if (total < mbx->tail_len) {
        mbx->tail = zandor_mbx_tail_sub(mbx, static_cast<u16>(mbx->tail_len - total));
        mbx->tail_len = total;
    }
    mbx->tail = SmLower(mbx, mbx->tail);
}

s32 SmCreateReply(zandor_hw* hw, zandor_mbx_info* mbx, u16 head) {
    switch (mbx->state) {
    case ZANDOR_STATE_OPEN:
    case ZANDOR_STATE_DISCONNECT:
        SmTransmit(hw, mbx, head);
        if (mbx->tail_len != 0 || mbx->state == ZANDOR_STATE_OPEN) {
            SmCreateDataHdr(mbx);
        } else {
            // Once nothing is left in flight, version 0 tells the manager that our side is ending
            // the connection.
            mbx->remote = 0;
            SmCreateConnectHdr(mbx, 0);
        }
        break;
    default:
        SmCreateConnectHdr(mbx, 0);
        break;
    }
    return ZANDOR_SUCCESS;
}

s32 SmReceive(zandor_hw* hw, zandor_mbx_info* mbx, u16 tail) {
    const s32 err = PushTail(hw, mbx, SmUnwrapTail(mbx, tail));
    if (err < 0) {
        return err;
    }
    DequeueRx(hw, mbx);
    // Words of an unfinished message are read again with the rest of it.
    mbx->head = SmLower(mbx, zandor_mbx_head_sub(mbx, mbx->pushed));
    mbx->pushed = 0;
    return ZANDOR_SUCCESS;
}

void SmProcessError(zandor_mbx_info* mbx) {
    switch (mbx->state) {
    case ZANDOR_STATE_CONNECT:
        // The agreed version is forgotten, so the handshake has to start again from version 0.
        if (mbx->remote != 0) {
            mbx->local = ZANDOR_SM_VERSION;
            mbx->remote = 0;
        }
        break;
    case ZANDOR_STATE_OPEN:
        SmConnectReset(mbx);
        break;
    case ZANDOR_STATE_DISCONNECT:
        mbx->remote = 0;
        break;
    default:
        break;
    }
    SmCreateConnectHdr(mbx, 0);
}

// Handles a header of version 0, by which the manager starts or ends a connection. While
// connecting, our version becomes the agreed one and goes out in the reply; on an open mailbox the
// connection starts over and the caller learns of it through the return value; while
// disconnecting, it completes the close.
s32 SmProcessReset(zandor_hw* hw, zandor_mbx_info* mbx) {
    s32 err = ZANDOR_SUCCESS;
    switch (mbx->state) {
    case ZANDOR_STATE_CONNECT:
        mbx->remote = mbx->local;
        break;
    case ZANDOR_STATE_OPEN:
        SmConnectReset(mbx);
        err = ZANDOR_ERR_RESET_REQUESTED;
        break;
    case ZANDOR_STATE_DISCONNECT:
        mbx->state = ZANDOR_STATE_CLOSED;
        mbx->remote = 0;
        mbx->local = 0;
        break;
    default:
        break;
    }
    (void)SmCreateReply(hw, mbx, mbx->tail);
    return err;
}

s32 SmProcessVersion1(zandor_hw* hw, zandor_mbx_info* mbx) {
    const u16 head = SmHdrHead(mbx->mbx_hdr);
    const u16 tail = SmHdrTail(mbx->mbx_hdr);
    if (mbx->state == ZANDOR_STATE_CONNECT) {
        // No version 0 has come from the manager since our connect, so this header does not belong
        // to the new connection. Its data is not read, and our version 0 header is repeated.
        if (mbx->remote == 0) {
            (void)SmCreateReply(hw, mbx, head);
            return ZANDOR_SUCCESS;
        }
        if (mbx->remote != ZANDOR_SM_VERSION) {
            return ZANDOR_MBX_ERR_SRC;
        }
    }
    // Reached with an agreed version or in a later state. A disconnecting mailbox becomes open
    // again here.
    mbx->state = ZANDOR_STATE_OPEN;
    const s32 err = SmReceive(hw, mbx, tail);
    if (err < 0) {
        return err;
    }
    (void)SmCreateReply(hw, mbx, head);
    return ZANDOR_SUCCESS;
}

s32 SmProcess(zandor_hw* hw, zandor_mbx_info* mbx) {
    if (mbx->state == ZANDOR_STATE_CLOSED) {
        return ZANDOR_SUCCESS;
    }
    s32 err = MbxRead(hw, mbx);
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    err = SmValidateFifoHdr(mbx);
    if (err == ZANDOR_SUCCESS) {
        // The error bits are looked at before the version, since an error header may carry either
        // version.
        if ((mbx->mbx_hdr >> ZANDOR_SM_ERR_SHIFT) != 0) {
            SmProcessError(mbx);
        } else if (SmHdrVersion(mbx->mbx_hdr) == 0) {
            err = SmProcessReset(hw, mbx);
        } else {
            err = SmProcessVersion1(hw, mbx);
        }
    }
    switch (err) {
    case ZANDOR_MBX_ERR_TAIL:
    case ZANDOR_MBX_ERR_HEAD:
    case ZANDOR_MBX_ERR_SRC:
    case ZANDOR_MBX_ERR_SIZE:
    case ZANDOR_MBX_ERR_RSVD0:
        // The state falls back first, then the header is built a second time with the error bit
        // set. A reset request is not in this list, so its normal reply stands.
        SmProcessError(mbx);
        SmCreateConnectHdr(mbx, 1);
        break;
    default:
        break;
    }
    MbxWrite(hw, mbx);
    return err;
}

void InitCommon(zandor_mbx_info* mbx, const zandor_msg_handler* msg_data, u16 mem_len) {
    mbx->msg_data = msg_data;
    mbx->timeout = 0;
    mbx->udelay = kRetryDelayUs;
    mbx->max_size = kMaxMessageWords;
    mbx->mem_len = mem_len;
    // Both FIFOs share one buffer, transmit words first and receive words behind them.
    mbx->tx = {mbx->buffer, 0, 0, ZANDOR_MBX_TX_BUFFER_SIZE};
    mbx->rx = {mbx->buffer + ZANDOR_MBX_TX_BUFFER_SIZE, 0, 0, ZANDOR_MBX_RX_BUFFER_SIZE};
    mbx->ops.rx_ready = RxReady;
    mbx->ops.tx_ready = TxReady;
    mbx->ops.tx_complete = TxComplete;
    mbx->ops.enqueue_tx = EnqueueTx;
    mbx->ops.register_handlers = RegisterHandlers;
}

} // namespace

// ---- index arithmetic and CRC
// ------------------------------------------------------------------------------------

u16 zandor_mbx_index_len(const zandor_mbx_info* mbx, u16 head, u16 tail) {
    // Counts the words from head to tail over two laps. Index values 0 and 2 * mem_len - 1 are not
    // used, so a wrap takes off two: with mem_len 16, head 29 and tail 3 give 4, for indexes 29,
    // 30, 1 and 2.
    u16 len = static_cast<u16>(tail - head);
    if (len > tail) {
        len = static_cast<u16>(len - 2);
    }
    return static_cast<u16>(len & (2 * mbx->mem_len - 1));
}

namespace {
// Adding one too many shows whether the two unused values were crossed. With mem_len 16, 5 plus 4
// gives 10 and then 9; 29 plus 4 wraps to 2 and then goes up to 3.
u16 IndexAdd(const zandor_mbx_info* mbx, u16 index, u16 offset) {
    const u16 t = static_cast<u16>((index + offset + 1) & (2 * mbx->mem_len - 1));
    return static_cast<u16>(t > index ? t - 1 : t + 1);
}
// The reverse of IndexAdd: with mem_len 16, 3 minus 4 wraps to 30 and then goes down to 29.
u16 IndexSub(const zandor_mbx_info* mbx, u16 index, u16 offset) {
    const u16 t = static_cast<u16>((index - offset - 1) & (2 * mbx->mem_len - 1));
    return static_cast<u16>(t < index ? t + 1 : t - 1);
}
} // namespace

u16 zandor_mbx_tail_add(const zandor_mbx_info* mbx, u16 offset) {
    return IndexAdd(mbx, mbx->tail, offset);
}
u16 zandor_mbx_tail_sub(const zandor_mbx_info* mbx, u16 offset) {
    return IndexSub(mbx, mbx->tail, offset);
}
u16 zandor_mbx_head_add(const zandor_mbx_info* mbx, u16 offset) {
    return IndexAdd(mbx, mbx->head, offset);
}
u16 zandor_mbx_head_sub(const zandor_mbx_info* mbx, u16 offset) {
    return IndexSub(mbx, mbx->head, offset);
}

u16 zandor_mbx_index_slot(const zandor_mbx_info* mbx, u16 index) {
    // Uses the same mapping as ReadCopy and WriteCopy: with mem_len 16, indexes 1 and 16 both give
    // slot 1.
    const u16 slot = static_cast<u16>((index > mbx->mem_len - 1 ? index + 1 : index) & (mbx->mem_len - 1));
    return slot == 0 ? 1 : slot;
}

namespace {
// The reflected CRC-16 with polynomial 0xAC9A.
struct CrcTable {
    u16 entries[256];
    constexpr CrcTable() : entries() {
        for (u32 i = 0; i < 256; i++) {
            u32 v = i;
            for (int bit = 0; bit < 8; bit++) {
                // Each entry is the remainder of one byte taken low bit first; the table is built
                // at compile time.
                v = (v & 1) != 0 ? (v >> 1) ^ 0xAC9Au : v >> 1;
            }
            entries[i] = static_cast<u16>(v);
        }
    }
};
constexpr CrcTable kCrcTable;

// The higher bytes of v move down unharmed, so a word mixed in at once can be consumed one byte
// per step.
u32 ByteStep(u32 v) {
    return (v >> 8) ^ kCrcTable.entries[v & 0xFF];
}
} // namespace

// len counts 16-bit halves, so a full word is 2. With an odd len only the low half of the last
// word is stepped through; its high half stays mixed into the result, which is why a header that
// carries its own checksum there comes out as 0.
u16 zandor_crc_16b(const u32* data, u16 seed, u16 len) {
    u32 result = seed;
    while (len != 0) {
        result ^= *data++;
        result = ByteStep(ByteStep(result));
        len--;
        if (len == 0) {
            break;
        }
        result = ByteStep(ByteStep(result));
        len--;
    }
    return static_cast<u16>(result);
}

// Accepts a null table. Otherwise handler ids must rise strictly, so 1, 3, 3 is refused, and the
// table must end with ZANDOR_TLV_TABLE_END, since nothing else stops the walk over valid entries.
s32 zandor_mbx_validate_handlers(const zandor_msg_handler* msg_data) {
    if (msg_data == NULL) {
        return ZANDOR_SUCCESS;
    }
    u32 previous_id = 0;
    for (bool first = true;; first = false, msg_data++) {
        // Tested before the end of the table is recognised, so the closing entry needs a function
        // too.
        if (msg_data->func == NULL) {
            return ZANDOR_ERR_PARAM;
        }
        if (!first && msg_data->id <= previous_id) {
            return ZANDOR_ERR_PARAM;
        }
        previous_id = msg_data->id;
        if (msg_data->attr != NULL) {
            u32 previous_attr = 0;
            // Attribute tables follow the same rising order, with an upper limit on the ids; their
            // end entry is not checked.
            for (const zandor_tlv_attr* attr = msg_data->attr; attr->id != ZANDOR_TLV_TABLE_END; attr++) {
                if (attr->id > ZANDOR_TLV_MAX_ATTR_ID ||
                    (attr != msg_data->attr && attr->id <= previous_attr)) {
                    return ZANDOR_ERR_PARAM;
                }
                previous_attr = attr->id;
            }
        }
        if (msg_data->id == ZANDOR_TLV_TABLE_END) {
            return ZANDOR_SUCCESS;
        }
    }
}

s32 zandor_pfvf_mbx_init(zandor_hw* hw, zandor_mbx_info* mbx, const zandor_msg_handler* msg_data, u16 id) {
    switch (hw->mac.type) {
    case zandor_mac_pf:
        if (id >= ZANDOR_PFVF_MAX) {
            return ZANDOR_MBX_ERR_NO_MBX;
        }
        mbx->mbx_reg = ZANDOR_PFVFMBX(id);
        mbx->mem_reg = ZANDOR_PFVFMBMEM(id);
        break;
    case zandor_mac_vf:
        mbx->mbx_reg = ZANDOR_VFMBX;
        mbx->mem_reg = ZANDOR_VFMBMEM_OUT;
        break;
    default:
        return ZANDOR_MBX_ERR_NO_MBX;
    }
    // Set before the table is checked: after a refused table the mailbox is closed.
    mbx->state = ZANDOR_STATE_CLOSED;
    if (zandor_mbx_validate_handlers(msg_data) != ZANDOR_SUCCESS) {
        return ZANDOR_ERR_PARAM;
    }
    InitCommon(mbx, msg_data, ZANDOR_PFVF_MEM_LEN);
    // 0 is not a valid index, so both ends start at 1, and both checksums start from the seed that
    // ConnectReset restores.
    mbx->tail = 1;
    mbx->head = 1;
    mbx->local = 0xFFFF;
    mbx->remote = 0xFFFF;
    mbx->ops.connect = MbxConnect;
    mbx->ops.disconnect = MbxDisconnect;
    mbx->ops.process = MbxProcess;
    return ZANDOR_SUCCESS;
}

s32 zandor_sm_mbx_init(zandor_hw* hw, zandor_mbx_info* mbx, const zandor_msg_handler* msg_data) {
    (void)hw;
    mbx->mbx_reg = ZANDOR_SMMBX;
    mbx->mem_reg = ZANDOR_SMMBMEM_OUT;
    mbx->state = ZANDOR_STATE_CLOSED;
    if (zandor_mbx_validate_handlers(msg_data) != ZANDOR_SUCCESS) {
        return ZANDOR_ERR_PARAM;
    }
    // Indexes and versions are not set here; SmConnectReset does that when the mailbox connects.
    InitCommon(mbx, msg_data, ZANDOR_SM_MEM_LEN);
    mbx->ops.connect = SmConnect;
    mbx->ops.disconnect = SmDisconnect;
    mbx->ops.process = SmProcess;
    return ZANDOR_SUCCESS;
}
