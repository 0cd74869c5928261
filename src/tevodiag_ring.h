// The ring transmit engines: instead of handing the adapter one frame at a time they load its transmit
// ring with copies of one frame (or with the prepared set of frames of payload pattern 2) once, and then
// only re-arm the ring again and again, so that the adapter transmits at line rate. The custom blast
// engines do the same with a set of frames read from a hexadecimal text file and sent over every
// transmit queue.
//
// The families install them in their function tables: TransmitAndReceiveSamePacket,
// TransmitSamePacket, CustomBlastTransmit and TestCustomBlastTransmit.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Size of every frame buffer the ring engines allocate.
#define TEVO_RING_FRAME_BUFFER_SIZE 16384u

// Loads the ring with one frame and re-arms it until PacketsToSend frames went out or the stop flag is
// 1, draining (and with VerifyReceiveData checking) whatever was received after each pass. Frames that
// change from one transmission to the next (random size, payload pattern 1, transmit descriptors,
// offloads) are handed to the plain transmit-and-receive loop. With Threads above 1 a ring sender and a
// receiver thread run the traffic. 1 for a NULL node; 0xC86A2008 without link (0 when already stopped);
// 0xC86A0002 when a buffer cannot be had; 0xC86B7014 when VerifyReceiveData is set and nothing came
// back; 0xC86B8008 after a transmit or verification failure; else 0.
HWA_STATUS _TevoGenericTransmitAndReceiveSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                                    u8* destination, u16 dataLength, void* data,
                                                    TEVO_STOP_FLAG stop);

// Loads the current transmit queue's ring with one frame and re-arms it until PacketsToSend frames went
// out or the stop flag is 1. 1 for a NULL node; 0xC86A2008 without link; 0xC86A0002 when the buffer
// cannot be had; 0xC86B7004 after a transmit failure; else 0.
HWA_STATUS _TevoGenericTransmitSamePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                          u8* destination, u16 dataLength, void* data, TEVO_STOP_FLAG stop);

// Sends the blast set of every transmit queue once per sweep until the stop flag is 1 (a failing queue
// starts the next sweep). The destination is not used. 1 for a NULL node; 0xC86A2008 without link; else
// 0 once stopped.
HWA_STATUS _TevoCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                    TEVO_STOP_FLAG stop);

// Starts the adapter, prepares PacketsToSend blast frames (payload pattern 3: their payloads read from the
// hexadecimal frame file, used cyclically; else built frames), puts every queue into blast mode, enables
// the transmitter and runs the node's CustomBlastTransmit until the stop flag is 1. It has the shape of
// the TestCustomBlastTransmit slot: the three words carry the HWA_LINK_SETTINGS pointer (or 0), the
// 6-byte destination pointer (0: broadcast) and the pointer to the file's NUL-terminated path. 1 for a
// NULL node or when the buffers cannot be had; 0xC86A0003 when the family has no CustomBlastTransmit;
// else its result.
HWA_STATUS _TevoGenericTestCustomBlastTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                               u64 linkSettings, u64 destination, u64 path,
                                               TEVO_STOP_FLAG stop);
