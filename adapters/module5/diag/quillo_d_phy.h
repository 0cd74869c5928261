// The 40-gigabit family's PHY tests: the cable quality of the copper boards (the external PHY's TDR
// through the generic engine, graded per pair), and on the Yonn-PHY boards the PHY temperature alarm
// and the PHY FIFO backpressure towards the MAC. Each takes the PHY interface from the firmware's link
// management for its PHY accesses and gives it back before it returns.
//
// Diagnostics-layer code (quillo_d.h binds it).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevofamily.h"

// The alarm test's threshold lies this far (degrees Celsius) below the temperature it read; each threshold
// change is given this long to reach the alarm.
#define TEVO_QUILLO_ALARM_MARGIN 20
#define TEVO_QUILLO_ALARM_SETTLE_MS 500u
// The FIFO test's PHY FIFO settings (QUILLO_YONN_FIFO_* registers).
#define TEVO_QUILLO_FIFO_TEST_SATURATION 700u
#define TEVO_QUILLO_FIFO_TEST_HIGH 600u
#define TEVO_QUILLO_FIFO_TEST_LOW 10u
// From attempt TEVO_QUILLO_FIFO_LOWER_FROM on, the high threshold is lowered by this step per attempt.
#define TEVO_QUILLO_FIFO_ATTEMPTS 15u
#define TEVO_QUILLO_FIFO_LOWER_FROM 5u
#define TEVO_QUILLO_FIFO_LOWER_STEP 50u
// The test traffic: a ring of this many frames of this size, the status polls after each burst (1 us
// apart), the pause between attempts and the time the signal has to go idle again.
#define TEVO_QUILLO_FIFO_RING 256u
#define TEVO_QUILLO_FIFO_FRAME_BYTES 1008u
#define TEVO_QUILLO_FIFO_FORMAT 0xFFFFFFFFFF020000ull
#define TEVO_QUILLO_FIFO_BUFFER_BYTES 0x4000u
#define TEVO_QUILLO_FIFO_REFILL 2u
#define TEVO_QUILLO_FIFO_POLLS 40u
#define TEVO_QUILLO_FIFO_RETRY_MS 500u
#define TEVO_QUILLO_FIFO_IDLE_MS 200u

// The backpressure bit of the status register that belongs to the PF on `port`, by the control word of
// the backpressure GPIO pin.
u32 _TevoQuilloBackpressureBit(u32 selector, u32 port);
// The high threshold of attempt `attempt` (0-based): 600 until attempt 4, then 50 lower per attempt.
u32 _TevoQuilloFifoThresholdHigh(u32 attempt);

// Slot GetCableQuality (node, u32* value, TEVO_CABLE_QUALITY_RESULT* record, ignored): the generic
// external-PHY TDR, then the pairs graded from the PHY's status word. 0 with value 9 for a good channel
// or 0 for a short or open; 0xC86B6010 when the PHY interface cannot be taken, the TDR does not complete
// or a pair's test failed before any short or open.
HWA_STATUS _TevoQuilloGetCableQualityAq(TEVO_ADAPTER_NODE* node, void* value, void* record);
// Slot TestOverheatingAlarms: with the alarm threshold 20 degrees below the PHY's temperature the alarm
// must latch, clear on read and stay clear once the threshold is back. The threshold the PHY had is
// restored on every path. 0; 0xC86B8021 when the PHY misbehaves or cannot be read or written; 0xC86B8014
// when the PHY interface cannot be taken from the firmware (nothing was tested).
HWA_STATUS _TevoQuilloTestOverheatingAlarms(TEVO_ADAPTER_NODE* node);
// Slot TestFifo: PHY loopback traffic against ever lower FIFO thresholds until the MAC sees the PHY's
// backpressure, which must go idle again within 200 ms. Once the FIFO registers were read they, the link
// settings and the transmit ring are put back as they were. 0 or 0xC86B8009.
HWA_STATUS _TevoQuilloTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);

// The fill rows: the cable quality on the copper boards (0xC951, 0xC954), the alarm and FIFO tests on
// the Yonn-PHY boards (0xC955, 0xC956).
BOOLEAN _TevoQuilloHasCopperPhy(const TEVO_FILL_CONTEXT* context);
BOOLEAN _TevoQuilloHasFifoPhy(const TEVO_FILL_CONTEXT* context);
extern const TEVO_FUNCTION_TABLE _TevoQuilloCableSlots;
extern const TEVO_FUNCTION_TABLE _TevoQuilloPhyTestSlots;
inline constexpr TEVO_FILL_ROW _TevoQuilloCableRow = {_TevoQuilloHasCopperPhy, NULL, &_TevoQuilloCableSlots};
inline constexpr TEVO_FILL_ROW _TevoQuilloPhyTestRow = {_TevoQuilloHasFifoPhy, NULL,
                                                        &_TevoQuilloPhyTestSlots};
