// Placeholder until the lock-step engine lands; its own branch replaces this file.
#include "tevodiag_lockstep.h"
