// The engines the API reaches through this header: each is declared in the header of its own file,
// and this header gathers them for the API.
#pragma once
#include <cstdio>

#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"
#include "tevodiag_basic.h"     // the time-to-link test and the spanning-tree wait, which the API calls
#include "tevodiag_pattern.h"   // the register-table test, which the API runs
#include "tevodiag_responder.h" // the sender/responder exchange, which the API and the engines call
#include "tevodiag_script.h"    // the register-script interpreter, which the API calls
#include "tevodiag_vqpool.h"    // the multi-queue receiver, which the API runs
#include "ieee.h"               // the IEEE compliance tests, which the API runs

struct TEVO_ADAPTER_NODE;
