// The sender/responder protocol: an adapter under test exchanges traffic with a partner across a real
// link. The partner runs the responder, which echoes the diagnostic frames sent to it with the addresses
// swapped and obeys command frames (reset, stop, clear statistics, report statistics); the adapter under
// test runs the sender, which finds a responder by broadcasting diagnostic frames, sends frames to it and
// judges the run by the echoes that came back.
//
// A responder on a shared segment must not be a reflector that anyone can steer: it echoes only
// diagnostic frames sent to its own address (or the broadcast that discovery uses), never toward a group
// address, and it obeys commands only from the controller configured in its parameters
// (RestrictToExpectedSource with ExpectedSourceAddress); other command frames are ignored.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- the command frame ---------------------------------------------------------------------------------

// A command frame: exactly 100 bytes, zero wherever nothing is written. Multi-byte numbers are stored
// little-endian, so the record is bytes only.
struct TEVO_COMMAND_PACKET {
    u8 DestinationAddress[6];
    u8 SourceAddress[6]; // the sending node's address
    u8 Length[2];        // 100
    u8 Tag[12];          // "TEVO COMMAND", no terminator
    u8 Command[4];       // TEVO_RESPONDER_COMMAND
    u8 Data[70];         // the command's data; zero when there is none
};
static_assert(sizeof(TEVO_COMMAND_PACKET) == 100, "a command frame is 100 bytes");

#define TEVO_COMMAND_PACKET_SIZE 100u
#define TEVO_COMMAND_TAG "TEVO COMMAND"
#define TEVO_COMMAND_TAG_LENGTH 12u
#define TEVO_COMMAND_TAG_OFFSET 14u
#define TEVO_COMMAND_OFFSET 26u
#define TEVO_COMMAND_DATA_OFFSET 30u
#define TEVO_COMMAND_MAX_DATA 70u

// The commands. 0 is never sent: it stands for a frame that is no command frame.
enum TEVO_RESPONDER_COMMAND : u32 {
    TEVO_RESPONDER_COMMAND_NONE = 0,
    TEVO_RESPONDER_COMMAND_RESET_ADAPTER = 1,
    TEVO_RESPONDER_COMMAND_STOP = 3,
    TEVO_RESPONDER_COMMAND_CLEAR_STATISTICS = 4,
    TEVO_RESPONDER_COMMAND_PACKET_COUNT = 5,   // data: u64 count (the throughput receiver asks for it)
    TEVO_RESPONDER_COMMAND_GET_IEEE_STATS = 6, // answer data: TEVO_IEEE_STATISTICS, 48 bytes
};

// The sender's frames: diagnostic frames with an incrementing payload, 1008 bytes.
#define TEVO_SENDER_PACKET_FORMAT 0xFFFFFFFFFF020000ull
#define TEVO_SENDER_PACKET_SIZE 1008u
// Discovery gives up after this many attempts (nine probes) and resets the adapter before the fifth.
#define TEVO_RESPONDER_SEARCH_ATTEMPTS 10u
#define TEVO_RESPONDER_SEARCH_RESET_ATTEMPT 5u

// ---- one received frame at the responder -----------------------------------------------------------------

// What the responder does with a received frame.
enum TEVO_RESPONDER_ACTION : u32 {
    TEVO_RESPONDER_IGNORE = 0,         // nothing to do: no diagnostic frame for this node, or an echo that
                                       // would go to a group address
    TEVO_RESPONDER_IGNORE_COMMAND = 1, // a command frame from a source other than the controller
    TEVO_RESPONDER_OBEY = 2,           // a command from the controller that the responder carries out
    TEVO_RESPONDER_ECHO = 3,           // a diagnostic frame to send back
};

// Judges a received frame of 'length' bytes (nothing beyond them is read) for a responder with the station
// address 'ownAddress' and the parameters (NULL: all options off). *command (may be NULL) receives the
// frame's command, 0 for none. A command from the controller that the responder does not carry out is
// judged as an ordinary frame.
u32 _TevoResponderJudgeFrame(const u8* ownAddress, const TEVO_TXRX_PARAMETERS* params, const u8* frame,
                             u32 length, u32* command);

// Turns a frame judged TEVO_RESPONDER_ECHO into its echo, in place: the received source becomes the
// destination and 'ownAddress' the source, unless SmartEchoDisabled; with AddFabricTag the fabric tag made
// from the frame's receive descriptor (32 bytes) goes into the 8 bytes before the frame, which the caller's
// buffer must have. The echo's first byte; its length goes to *echoLength.
u8* _TevoResponderMakeEcho(const u8* ownAddress, const TEVO_TXRX_PARAMETERS* params, u8* frame, u32 length,
                           const u8* descriptor, u32* echoLength);

// ---- operations ------------------------------------------------------------------------------------------

// Sends one command frame with the data (at most TEVO_COMMAND_MAX_DATA bytes; NULL or length 0 for
// none) from the node to the destination on transmit queue 0, confirmed within 500 ms. The transmission's
// status; 1 for a NULL node or destination, a longer data length, or when the frame buffer cannot be
// allocated.
HWA_STATUS _TevoSendResponderCommand(TEVO_ADAPTER_NODE* node, const u8* destination, u32 command,
                                     const void* data, u32 dataLength);

// The responder loop on a started adapter, until the stop flag is 1 (set by the caller or by a stop
// command): echoes and obeys as the file comment says. The pass rule applied to the responder's own
// counters. linkSettings is not used.
HWA_STATUS _TevoResponderLoop(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The TestResponder operation: starts the adapter for the test (reset, start, link with the settings),
// runs the responder loop and stops the adapter. 'linkSettings' carries an HWA_LINK_SETTINGS pointer
// (0 for none), as the operation's slot passes it. Parameters NULL: all options off. 1 for a NULL node.
HWA_STATUS _TevoGenericTestResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 linkSettings,
                                     TEVO_STOP_FLAG stop);

// A passive partner that loops frames back in its line interface: switches line loopback on whenever
// the link changes, until the stop flag is 1 or the adapter has no line loopback. The last status of
// the line-loopback call (0 when it was never made).
HWA_STATUS _TevoLineLoopbackResponder(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                      TEVO_STOP_FLAG stop);

// Waits for link and looks for a responder; 0 with its address in 'responder' (may be NULL) when one
// answered, 0x486B7001 after nine unanswered probes, 0xC86A2008 without link; 1 for a NULL node.
HWA_STATUS _TevoFindResponder(TEVO_ADAPTER_NODE* node, u8* responder, HWA_LINK_SETTINGS* linkSettings,
                              TEVO_STOP_FLAG stop);

// Sends diagnostic frames to the destination until an echo comes back or PacketsToSend frames went out
// (0xFFFFFFFF: until stopped). 0x486B7018 with the echo's source in 'responder', or 0x486B7001; without
// 'responder' an echo only counts in PacketsReceived. 1 for a missing argument or when its buffers
// cannot be allocated.
HWA_STATUS _TevoProbeForResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                  const u8* destination, u8* responder, TEVO_STOP_FLAG stop);

// The sender's transmit phase: PacketsToSend frames to the responder, counting the echoes, and a second,
// paced pass when the first fails the pass rule. The pass rule's result, 0xC86A2008 without link, or
// 0xC86B7004 when stopped first; 1 for a missing argument or when its buffers cannot be allocated.
// 'unused' is ignored.
HWA_STATUS _TevoTransmitToResponder(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                    const u8* responder, u64 unused, u16 dataLength, void* data,
                                    TEVO_STOP_FLAG stop);

// The pass rule: 0 when PacketsReceived > PacketsSent / 4, else 0x886B700B "Too many missing packets".
// 1 for a NULL node.
HWA_STATUS _TevoDetermineSenderResults(TEVO_ADAPTER_NODE* node);

// The TestSender operation: starts the adapter, finds a responder and sends it frameCount frames.
// 'data' carries the address of the caller's payload (0 for none), as the operation's slot passes it.
// The transmit phase's result, or the search's when no responder answered; 1 for a NULL node.
HWA_STATUS _TevoGenericTestSender(TEVO_ADAPTER_NODE* node, u32 frameCount, HWA_LINK_SETTINGS* linkSettings,
                                  u16 dataLength, u64 data, TEVO_STOP_FLAG stop);

// Lock-step traffic toward a found responder: frameCount frames (0 or 0xFFFFFFFF: until stopped) of the
// packet format, random sizes 100 to 1024, every echo verified. The lock-step engine's result; 1 when
// the node or responder is NULL or the parameter block cannot be allocated. linkSettings is not used.
HWA_STATUS _TevoTransmitAndReceiveToResponder(TEVO_ADAPTER_NODE* node, u32 frameCount,
                                              HWA_LINK_SETTINGS* linkSettings, u16 dataLength, void* data,
                                              u32 packetFormat, u8* responder, TEVO_STOP_FLAG stop);
