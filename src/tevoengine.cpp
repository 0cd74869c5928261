// Services of the diagnostics test engines that opening, releasing and resetting a node use.
#include "tevoengine.h"

#include <cstdlib>

#include "hwaprim.h"
#include "tevoapi.h"

namespace {

bool g_RandomSeeded = false;

} // namespace

u64 _TevoGetTime(u64* seconds) {
    const u64 now = _HwaGetCalendarTime();
    if (seconds != NULL) {
        *seconds = now;
    }
    return now;
}

void _TevoSeedRandom(void) {
    if (g_RandomSeeded) {
        return;
    }
    std::srand(static_cast<unsigned>(_TevoGetTime(NULL)));
    g_RandomSeeded = true;
}

u32 _TevoRand(void) {
    return static_cast<u32>(std::rand()) & 0x7FFFu;
}

void _TevoShuffleRandomTable(TEVO_ADAPTER_NODE* node, BOOLEAN reset) {
    if (node == NULL) {
        return;
    }
    if (reset) {
        for (u32 i = 0; i < sizeof(node->RandomTable); i++) {
            node->RandomTable[i] = static_cast<u8>(i);
        }
    }
    _TevoSeedRandom();
    for (int swap = 0; swap < 1024; swap++) {
        const u32 a = static_cast<u32>(std::rand()) & 0xFFu;
        const u32 b = static_cast<u32>(std::rand()) & 0xFFu;
        const u8 kept = node->RandomTable[a];
        node->RandomTable[a] = node->RandomTable[b];
        node->RandomTable[b] = kept;
    }
}

HWA_STATUS _TevoFreeScriptLines(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return 0;
    }
    while (node->ScriptLines != NULL) {
        TEVO_SCRIPT_LINE* line = node->ScriptLines;
        node->ScriptLines = line->Next;
        HwaFreeMemory(line, __FILE__, __LINE__);
    }
    return 0;
}

HWA_STATUS _TevoClearQueueStatistics(TEVO_ADAPTER_NODE* node) {
    if (node == NULL || node->QueueReceive == NULL) {
        return 0;
    }
    u32 queues = _TevoGetReceiveQueueCount(node->AdapterHandle);
    if (queues > node->QueueReceiveCount) {
        queues = node->QueueReceiveCount;
    }
    for (u32 i = 0; i < queues; i++) {
        node->QueueReceive[i].ReceivedPackets = 0;
    }
    return 0;
}
