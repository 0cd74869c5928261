// Every engine this header gathers now lives in a file of its own.
#include "tevodiag_later.h"
