// The 40-gigabit family's protocol-engine tests: the basic test (the RDMA engine brought up for VSI 0,
// an ARP cache entry for the adapter's address added and removed, the engine released) and the iWARP
// loopback exchange (two connections on the engine whose QPs face each other over VSI loopback, five
// 1024-byte sends from connection #1 into five receives posted on connection #2, the received data
// compared with what was sent).
//
// Both tests leave the adapter as they found it: whatever they set up (engine, connections, registered
// buffers, payload buffers) is taken down in reverse order on every path, failures included.
//
// Diagnostics-layer code (quillo_d.h binds it).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The exchange: this many sends of this many bytes each.
#define TEVO_QUILLO_PE_PAYLOADS 5u
#define TEVO_QUILLO_PE_PAYLOAD_BYTES 1024u
// How long the exchange waits for the completions of one queue, and how often it looks.
#define TEVO_QUILLO_PE_COMPLETION_TIMEOUT_US 100000u
#define TEVO_QUILLO_PE_POLL_INTERVAL_US 1000u

// 0 when the engine came up, took and gave back the ARP entry and went down again; 0xC86A2001 without an
// open adapter; 0xC86B6009 at the first step that failed (the engine is released all the same).
HWA_STATUS _TevoQuilloPreconfiguredPeBasicTest(TEVO_ADAPTER_NODE* node);
// 0 when every send and receive completed without error and each receive buffer holds the payload sent
// into it; 0xC86A2001 without an open adapter; 0xC86B6009 when something could not be set up or taken
// down; 0xC86B7015 when a post failed, a completion did not come in time or reported an error, or the
// data differ. The first failure is the result; the release runs on every path.
HWA_STATUS _TevoQuilloPreconfiguredIwarpLoopbackTest(TEVO_ADAPTER_NODE* node);
