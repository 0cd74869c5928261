// VSI, queue-group and aggregator paths of the transmit scheduler tree.
#include "lorvo_sched.h"
