// Traffic tests between two ends that both run this library: the throughput pair (one end asks for a
// number of frames with a command frame and counts them, the other sends them and ends with a stop
// command), the two-adapter sender/responder test (two adapters of this process, one sends, the other
// echoes, frame by frame) and the peer test, which links two local adapters at every speed both can do
// and runs the two-adapter test at each.
//
// The throughput sender obeys commands from the wire, so it takes them only from its partner: the
// configured ExpectedSourceAddress (with RestrictToExpectedSource), or else the source of the first
// command frame it accepts; later command frames from anybody else are ignored.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// The throughput pair's progress, kept in the caller's stop flag (1 also asks the test to end).
enum TEVO_THROUGHPUT_PROGRESS : s32 {
    TEVO_THROUGHPUT_FINISHED = 1,
    TEVO_THROUGHPUT_WAITING_FOR_LINK = 3,
    TEVO_THROUGHPUT_RUNNING = 4,
};

// Frames sent at each speed of the peer test.
#define TEVO_PEER_PACKETS_LOW_SPEED 500u     // 10 Mb/s
#define TEVO_PEER_PACKETS_100_MBIT 5000u     // 100 Mb/s
#define TEVO_PEER_PACKETS_HIGH_SPEED 15000u  // 1 Gb/s and above
#define TEVO_PEER_SPEED_POSITIONS 11u
#define TEVO_PEER_PASSES_PER_SPEED 5u
#define TEVO_PEER_LINK_ATTEMPTS 3u

// Throughput sender: starts the adapter with the settings, waits for link (progress 3, then 4), waits
// for the partner's command 5 and sends the asked count less one broadcast frames of the parameters'
// format and size, then the stop command (the receiver counts it as its last frame). A count of 0 sends
// nothing but the stop command. Ends with a 3000 ms pause and the adapter stopped; progress 1 at the
// end. The status of the frame whose transmission failed (sending ends there), else that of the stop
// command; 0xC86A2008 without link; 0xC86A2013 when the frame buffer cannot be allocated; 1 for a NULL
// node, parameter block or flag.
HWA_STATUS _TevoGenericTestThroughputSender(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                            TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop);

// Throughput receiver: starts the adapter, waits for link, sends command 5 with PacketsToReceive and
// counts received frames until PacketsToReceive of them arrived, a stop command arrived (it counts too)
// or the flag is 1. The link statistics (read a second time 1000 ms later) go to 'statistics' with
// ExpectedPackets = PacketsToReceive; the adapter is stopped. The last receive's status (or the failed
// command 5's), 0xC86A2008 without link; 0xC86A2013, with the adapter untouched, when the frame buffer
// cannot be allocated; 1 for a NULL node, parameter block, flag or statistics record.
HWA_STATUS _TevoGenericTestThroughputReceiver(TEVO_ADAPTER_NODE* node, HWA_LINK_SETTINGS* linkSettings,
                                              TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop,
                                              TEVO_IEEE_STATISTICS* statistics);

// Two-adapter sender/responder: A sends each frame to B, B echoes it (addresses swapped unless
// SmartEchoDisabled), A receives and (with VerifyReceiveData) compares it. Ends when the send and
// receive targets are met (an unset PacketsToSend runs until stopped), at the first missing frame or
// failed send, or at a corrupted echo without ContinueAfterVerifyError (0x486B701A). linkSettings may be
// NULL; data NULL builds the format's own payload. 0 or the first failure; 0xC86A2008 when either has no
// link; 0xC86A2013 when the frame buffers cannot be allocated; 1 for a missing node, parameter block or
// flag. Both adapters are stopped at the end.
HWA_STATUS _TevoGenericTestDualAdapterSenderResponder(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                                      TEVO_TXRX_PARAMETERS* params,
                                                      HWA_LINK_SETTINGS* linkSettings, u16 dataLength,
                                                      void* data, TEVO_STOP_FLAG stop);

// Peer test: links A and B at every speed both adapters' capabilities share (from 10 Mb/s up), up to five
// passes per speed, and runs the two-adapter test at each. Writes DontResetAdapter, DontStartAdapter,
// ClearStatsCounts and PacketsToSend into params. 0, the failure that ended it, 0xC86B7024 when the
// capabilities cannot be read, 0xC86B701F when no speed is common (no link attempt made); 1 for a
// missing node, parameter block or flag.
HWA_STATUS _TevoGenericTestPeerSenderResponder(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                               TEVO_TXRX_PARAMETERS* params, TEVO_STOP_FLAG stop);

// Resets both adapters, applies the link settings to both and waits for link on A, then B; at most three
// attempts while the flag is not 1. TRUE when both have link; FALSE otherwise or for a missing argument.
BOOLEAN _TevoLinkBothAdaptersAtSpeed(TEVO_ADAPTER_NODE* nodeA, TEVO_ADAPTER_NODE* nodeB,
                                     HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
