#include "update.h"

int UpdateMain(int, char**) {
    return 255;
}
