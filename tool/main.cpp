// Entry point of the update tool; the tool itself lives in kestrup_tool.
#include "update.h"

int main(int argc, char** argv) {
    return UpdateMain(argc, argv);
}
