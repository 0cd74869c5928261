// The register-script interpreter: small lists of read, compare, write and delay operations on one
// adapter's registers and memories (device registers, PHY registers, packet-buffer memory, EEPROM,
// flash and PCI configuration space).
//
// A script reaches a node in two ways: as a text file that the diagnostics API opens and hands to
// _TevoParseRegisterScript, or line by line from the family diagnostics through _TevoAddScriptLine.
// Either way the lines live in the node's ScriptLines list (TEVO_SCRIPT_LINE, tevoengine.h) until
// _TevoFreeScriptLines empties it; _TevoExecuteRegisterScript runs them and changes nothing in them.
//
// Script file lines, one operation each (words at most 8 characters, numbers hexadecimal):
//
//   write csr 0x5800 0x12345678
//   compare csr 0x5800 0x00005678 mask 0x0000FFFF
//   read phy 0x00000001 0
//   delay 1000                       (decimal microseconds, 0 to TEVO_SCRIPT_MAX_DELAY_US)
//
// A line starting with '#', a space, a carriage return or a line feed is skipped. A line longer than
// TEVO_SCRIPT_MAX_LINE characters is a syntax error, and so is a delay that is negative or longer than
// TEVO_SCRIPT_MAX_DELAY_US (ten seconds). A delay's number ends at its first character that is no digit
// ("delay 0x10" waits 0 microseconds).
#pragma once
#include <cstdio>

#include "hwatypes.h"
#include "tevodiag.h"
#include "tevoengine.h" // TEVO_SCRIPT_LINE and _TevoFreeScriptLines

struct TEVO_ADAPTER_NODE;

// Operations of a script line.
#define TEVO_SCRIPT_OP_READ 1u
#define TEVO_SCRIPT_OP_COMPARE 2u
#define TEVO_SCRIPT_OP_WRITE 3u
#define TEVO_SCRIPT_OP_DELAY 4u

// Memory types of a script line, and the offset each takes.
#define TEVO_SCRIPT_MEM_CSR 1u    // device register offset, 32 bits
#define TEVO_SCRIPT_MEM_PHY 2u    // page (or MMD device) in bits 16-31, register in bits 0-15; 16 bits
#define TEVO_SCRIPT_MEM_FIFO 3u   // packet-buffer dword index, 32 bits
#define TEVO_SCRIPT_MEM_EEPROM 4u // EEPROM word address, 16 bits
#define TEVO_SCRIPT_MEM_FLASH 5u  // flash byte address, 8 bits
#define TEVO_SCRIPT_MEM_PCI 6u    // configuration-space dword index 0-63 of the node's location, 32 bits
#define TEVO_SCRIPT_MEM_MSIX 7u   // accepted, reaches nothing

// A compare or write mask that masks nothing.
#define TEVO_SCRIPT_NO_MASK 0xFFFFFFFFu
// The longest script file line, in characters without its line end.
#define TEVO_SCRIPT_MAX_LINE 255u
// The longest word of a script line (operation, memory type, the word before the mask).
#define TEVO_SCRIPT_MAX_WORD 8u
// The longest delay a script line may ask for, in microseconds.
#define TEVO_SCRIPT_MAX_DELAY_US 10000000u

// Reads the open text file into the node's script list, appending to what is there. Ends at the end of
// the file (0) or at the first bad line: TEVO_STATUS_SCRIPT_SYNTAX_ERROR, or the allocation failure of
// _TevoAddScriptLine; the lines before it stay in the list and the bad line's number goes to
// 'failingLine' (may be NULL).
HWA_STATUS _TevoParseRegisterScript(TEVO_ADAPTER_NODE* node, std::FILE* file, u32* failingLine);

// Appends one line to the node's script list; 'line' is the script line number, 0 for lines made in
// code. 0, or HWA_RESOURCE_ALLOCATION_FAILED with the list unchanged.
HWA_STATUS _TevoAddScriptLine(TEVO_ADAPTER_NODE* node, u32 operation, u32 memoryType, u32 offset, u32 value,
                              u32 mask, u32 line);

// Runs the node's script list in order. 0, or TEVO_STATUS_REGISTER_TEST_FAILED at the first compare
// that fails, with its offset, the value read and its line number in the outputs (each may be NULL);
// writes and delays before it have taken effect.
HWA_STATUS _TevoExecuteRegisterScript(TEVO_ADAPTER_NODE* node, u32* failingOffset, u32* valueRead,
                                      u32* failingLine);

// TRUE when every bit below 'width' that 'mask' selects is the same in 'valueRead' and 'expected'; the
// first differing bit is printed.
BOOLEAN _TevoCompareMaskedBits(u32 valueRead, u32 expected, u32 mask, u32 width);

// 'newValue' where 'mask' has ones, 'current' where it has zeros, below 'width'; 0 from 'width' upward.
u32 _TevoCombineMaskedBits(u32 current, u32 newValue, u32 mask, u32 width);
