// The plain transmit and receive loops, their worker threads and the per-queue threaded framework.
#include "tevodiag_loops.h"
