// Fuzz target: the register-script interpreter on script files a user wrote. The input is the file; it is
// parsed into a node that has no adapter and, when the parse took it, run: with no driver connected the
// accesses and delays reach nothing, so the run shows how the executor treats every line the parser
// let through. The parse must keep its promises: a failing parse names a line of the file, every line
// in the list carries a known operation and memory type, and a delay never asks for more than the most
// a script may wait.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    std::FILE* file = text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        return 0;
    }
    auto node = std::make_unique<TEVO_ADAPTER_NODE>();
    u32 failingLine = 0;
    const HWA_STATUS status = _TevoParseRegisterScript(node.get(), file, &failingLine);
    std::fclose(file);
    if (status != 0 && status != TEVO_STATUS_SCRIPT_SYNTAX_ERROR &&
        status != HWA_RESOURCE_ALLOCATION_FAILED) {
        std::abort();
    }
    // Line numbers count every line read; a file of n bytes holds at most n + 1 lines.
    if (status != 0 && (failingLine == 0 || failingLine > size + 1)) {
        std::abort();
    }
    u32 lastLine = 0;
    for (const TEVO_SCRIPT_LINE* line = node->ScriptLines; line != nullptr; line = line->Next) {
        const bool knownOperation =
            line->Operation >= TEVO_SCRIPT_OP_READ && line->Operation <= TEVO_SCRIPT_OP_DELAY;
        const bool knownType =
            line->MemoryType >= TEVO_SCRIPT_MEM_CSR && line->MemoryType <= TEVO_SCRIPT_MEM_MSIX;
        if (!knownOperation || !knownType || line->Line <= lastLine ||
            (line->Operation == TEVO_SCRIPT_OP_DELAY && line->Value > TEVO_SCRIPT_MAX_DELAY_US)) {
            std::abort();
        }
        lastLine = line->Line;
    }
    if (status == 0) {
        u32 offset = 0;
        u32 value = 0;
        u32 line = 0;
        (void)_TevoExecuteRegisterScript(node.get(), &offset, &value, &line);
    }
    _TevoFreeScriptLines(node.get());
    return 0;
}
