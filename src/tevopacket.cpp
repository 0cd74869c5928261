// The packet header stack of a diagnostics adapter node.
#include "tevopacket.h"

#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"

HWA_STATUS _TevoAllocateHeaderStack(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return 0;
    }
    // The allocator hands out zero-filled memory: every record is free and the state is cleared.
    node->HeaderStack = static_cast<TEVO_HEADER_STACK*>(
        HwaAllocateMemory(static_cast<u32>(sizeof(TEVO_HEADER_STACK)), __FILE__, __LINE__));
    if (node->HeaderStack == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    node->HeaderStack->PacketSequenceNumber = 1;
    return 0;
}
