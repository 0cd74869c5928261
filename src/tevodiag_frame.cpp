// The common frame of the diagnostics engines.
#include "tevodiag_frame.h"
