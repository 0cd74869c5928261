// Capability discovery: what the firmware says the whole device (list 0x000B) and this PF (list 0x000A)
// offer, asked over the admin queue and stored into the device and PF blocks of quillo_hw, with the port
// count and the PF's partition numbers worked out from them.
#pragma once
#include "quillo_type.h"

// One capability record of the firmware's answer: 32 bytes, little-endian.
#define QUILLO_CAPABILITY_RECORD_BYTES 32u

// Asks for capability list `listType` (0x000A or 0x000B, else -5 with nothing sent) into `buffer` of `size`
// bytes (no buffer: -5 with nothing sent). The firmware's data length goes to *neededSize on every answer
// (the size a retry needs when the buffer was too small); on success the records are stored
// (quillo_store_capabilities). A record count beyond what the buffer holds is cut to the buffer.
quillo_status_code quillo_aq_discover_capabilities(quillo_hw* hw, void* buffer, u16 size, u16* neededSize,
                                                   u16 listType, quillo_asq_cmd_details* details);

// Stores `count` records of `buffer` into the device block (list 0x000B) or the PF block (0x000A); any other
// list changes nothing. Then counts the ports and sets the PF's partition id and count.
void quillo_store_capabilities(quillo_hw* hw, const void* buffer, u32 count, u16 listType);
