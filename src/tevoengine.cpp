// Services of the diagnostics test engines that opening, releasing and resetting a node use.
#include "tevoengine.h"

#include <cstdlib>

#include "hwaprim.h"
#include "tevoapi.h"

u64 _TevoGetTime(u64* seconds) {
    const u64 now = _HwaGetCalendarTime();
    if (seconds != NULL) {
        *seconds = now;
    }
    return now;
}

u32 _TevoRand(void) {
    return static_cast<u32>(std::rand()) & 0x7FFFu;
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
