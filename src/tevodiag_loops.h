// The plain transmit and receive loops of the diagnostics engines and their worker threads.
//
// The loops send and receive one frame at a time without waiting for a frame to come back: a transmit
// loop, a receive loop and a combined loop whose two halves can run on two threads (Threads above 1).
// The 10/100 family installs the transmit loop and the combined loop as its TransmitSamePacket and
// TransmitAndReceiveSamePacket operations; the ring engine falls back to the combined loop for frames
// that change from one transmission to the next and starts the ring sender and the receiver thread.
//
// Besides, a per-queue threaded lock-step framework: one context and one queue record
// (TEVO_QUEUE_RECORD, tevodiag_prim.h) per worker, a worker that runs the lock-step exchange on its own
// queue, start-and-wait and the summing of the records' counters into the node's totals.
//
// The threads of one run share the node, its statistics, the parameters and the stop flag; counter
// updates are plain increments, as in the single-threaded engines.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"

struct TEVO_ADAPTER_NODE;

// Size of every receive buffer of the loops, the threads and the queue records, and the largest frame.
#define TEVO_LOOP_BUFFER_SIZE 16384u
// Buffers that frames are built into also take the fabric tag in front of the largest frame.
#define TEVO_LOOP_TX_BUFFER_SIZE (TEVO_LOOP_BUFFER_SIZE + TEVO_FABRIC_TAG_BYTES)
// PacketsToSend (and PacketsToReceive) meaning "no target: until the stop flag".
#define TEVO_LOOP_NO_TARGET 0xFFFFFFFFull
// The per-queue worker takes at most this many frames for one frame sent.
#define TEVO_LOOP_THREAD_RECEIVE_RETRIES 500u
// Poll intervals of the waits for worker threads, in milliseconds.
#define TEVO_LOOP_ENGINE_WAIT_POLL_MS 100u
#define TEVO_LOOP_FRAMEWORK_WAIT_POLL_MS 50u
// The plain loops go on after a failed send; this many failed sends in a row end them all the same.
#define TEVO_LOOP_FAILED_SENDS_LIMIT 1000u
// A receive side that nobody can stop (the caller gave no stop flag) ends once nothing has come for this
// many milliseconds; a threaded run's receiver only after its sender has ended.
#define TEVO_LOOP_IDLE_END_MS 1000u
// Frames that change with every transmission are kept, up to this many, until they come back ...
#define TEVO_LOOP_SENT_FRAMES 32u
// ... and a sender thread that finds them all waiting gives the oldest this long before it counts it lost.
#define TEVO_LOOP_SENT_FRAME_WAIT_MS 100u

// Sends that got nothing out, in a row. A device that takes no frame never reaches a frame target and,
// without a stop flag, would keep a loop going for ever: TEVO_LOOP_FAILED_SENDS_LIMIT of them end it.
struct TEVO_FAILED_SENDS {
    u32 InARow;
};
// Notes one send ('sent' TRUE: it got frames out); TRUE (printed) when the loop is to end.
BOOLEAN _TevoSendsGiveUp(TEVO_FAILED_SENDS* sends, BOOLEAN sent);

// ---- thread records -----------------------------------------------------------------------------------

// Arguments and result of a sender thread; the starting engine zeroes it and fills it.
struct TEVO_SENDER_THREAD_RECORD {
    TEVO_ADAPTER_NODE* Node;
    TEVO_TXRX_PARAMETERS* Parameters;
    u64 PacketCount;   // ring sender: frames still to send (0xFFFFFFFF: no limit); plain: PacketsToSend
    u32 PerCallCount;  // ring sender: frames per HwaTransmitPackets call
    u8* Buffer;        // the frame buffer (TEVO_LOOP_TX_BUFFER_SIZE bytes)
    void* Spare;       // plain sender: the frames sent that the receiver checks against
    TEVO_STOP_FLAG Stop;
    u8* Destination;   // 6 bytes, or NULL for broadcast
    u16 DataLength;
    void* Data;
    HWA_STATUS Result;
    BOOLEAN SendsFailed; // plain sender: TEVO_LOOP_FAILED_SENDS_LIMIT failed sends in a row ended it
};

// Arguments and result of a receiver thread.
struct TEVO_RECEIVER_THREAD_RECORD {
    TEVO_ADAPTER_NODE* Node;
    TEVO_TXRX_PARAMETERS* Parameters;
    u64 PacketCount; // ring engine only
    void* Spare;     // combined loop: the frames sent (the expected frame is then not used)
    u8* ExpectedPacket;
    u16 ExpectedLength;
    u8* ReceiveBuffer; // TEVO_LOOP_BUFFER_SIZE bytes
    u32 ReceiveLength;
    TEVO_STOP_FLAG Stop;
    HWA_STATUS Result;
    // Set (1, like a stop flag) by an engine whose caller gave no stop flag once the sender has ended:
    // the receiver then ends when nothing more comes.
    s32 EndWhenIdle;
};

// One per worker of the threaded framework.
struct TEVO_THREAD_CONTEXT {
    TEVO_ADAPTER_NODE* Node;
    TEVO_TXRX_PARAMETERS* Parameters;
    u8* Destination;  // 6 bytes
    u32 QueueIndex;   // the worker's queue and queue record
    u16 DataLength;
    void* Data;
    HWA_THREAD Thread;
    TEVO_STOP_FLAG Stop;
    HWA_STATUS Result;
};

// ---- the loops ------------------------------------------------------------------------------------------
// Common arguments: node (NULL: 1), params, destination (6 bytes or NULL for broadcast), the caller's
// payload length and data (payload pattern 3), and the stop flag (1 ends the run).

// Sends frames until PacketsSent reaches PacketsToSend (0 sends one frame; 0xFFFFFFFF: until the stop
// flag). A failed send is printed and the loop goes on. 0, or 0xC86A2008 without link.
HWA_STATUS _TevoTransmit(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination, u16 dataLength,
                         void* data, TEVO_STOP_FLAG stop);
// Receives until the stop flag; with VerifyReceiveData each frame is checked against the expected frame
// (destination AA:AA:AA:AA:AA:AA). 0; 0x486B701A at a rejected frame unless ContinueAfterVerifyError;
// 0xC86A2008 without link; 0xC86A0002 when a buffer could not be allocated.
HWA_STATUS _TevoReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u16 dataLength, void* data,
                        TEVO_STOP_FLAG stop);
// Sends a frame and takes whatever frame is ready, in turn; with Threads above 1 a sender thread and a
// receiver thread do it, and the run ends when both have ended (the receiver ends only at a verification
// failure or the stop flag), leaving the stop flag at 1. Payload pattern 1 sets GenerateRandomPayloadData
// in the caller's parameters. 0; 0x486B701A at a rejected frame; the failing send's status; 0xC86A2008
// without link; 0xC86A0002 when a buffer could not be allocated.
HWA_STATUS _TevoTransmitAndReceive(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* destination,
                                   u16 dataLength, void* data, TEVO_STOP_FLAG stop);

// ---- worker threads (parameter: the record; the thread's exit code is 0, the result is in the record) ----

// The ring engine's sender: HwaTransmitPackets in calls of at most PerCallCount frames until the target
// or the stop flag. The result is 0, or the last failing transmit status.
u32 _TevoRingTransmitThread(void* senderRecord);
// The combined loop's sender. The result is the last send status.
u32 _TevoTransmitThread(void* senderRecord);
// Receives (and with VerifyReceiveData checks) frames until the stop flag; a rejected frame without
// ContinueAfterVerifyError sets 0x486B701A and ends the thread.
u32 _TevoReceiveThread(void* receiverRecord);

// The threaded run of the combined loop and the ring engine: starts the sender routine on its record
// and, only when it started, _TevoReceiveThread on the receiver record; waits for the sender, then for
// the receiver (looking every TEVO_LOOP_ENGINE_WAIT_POLL_MS, printing "Thread %d ended"), closes both
// threads and sets the stop flag of both records (never NULL) to 1. Without a stop flag of the caller
// ('callerCanStop' FALSE) the receiver ends once the sender is done and nothing more comes. The result:
// a start failure, else the receiver's result, or the sender's when the receiver's is 0.
HWA_STATUS _TevoRunSenderAndReceiver(HWA_THREAD_START_ROUTINE senderRoutine, TEVO_SENDER_THREAD_RECORD* sender,
                                     TEVO_RECEIVER_THREAD_RECORD* receiver, BOOLEAN callerCanStop);

// ---- the threaded framework -------------------------------------------------------------------------------

// Allocates 'count' zeroed contexts and queue records (the records become the node's queue records, each
// with its buffers and a copy of the node's header stack) and initialises the lock. NULL on a failed
// allocation, with everything allocated so far freed.
TEVO_THREAD_CONTEXT* _TevoAllocateThreadContexts(TEVO_ADAPTER_NODE* node, HWA_SPIN_LOCK* lock, u32 count);
// Frees the node's queue records (count of them) and the contexts.
void _TevoFreeThreadContexts(TEVO_ADAPTER_NODE* node, TEVO_THREAD_CONTEXT* contexts, u32 count);
// Starts the routine on one thread per context and waits for all of them, refreshing the node's totals
// while it waits for the third and later ones. 0.
HWA_STATUS _TevoRunTestThreads(HWA_THREAD_START_ROUTINE routine, TEVO_THREAD_CONTEXT* contexts, u32 count);
// PacketsSent and PacketsReceived = the sums over the first 'count' queue records. Returns the count.
u32 _TevoSumThreadCounters(TEVO_ADAPTER_NODE* node, u32 count);
// The per-queue lock-step worker (parameter: its TEVO_THREAD_CONTEXT); the result is the last pass status.
u32 _TevoGenericTransmitReceiveThread(void* context);
