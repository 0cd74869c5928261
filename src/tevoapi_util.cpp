// Virtual-function lists, the multi-adapter list and test utilities of the diagnostics API.
#include "tevoapi.h"
