// LAN queue contexts and transmit queues.
#include "lorvo_lan_txq.h"
