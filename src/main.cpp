// Process entry: creates the script engine and closes it again; the start-up
// driver takes over from here.
#include <cstdio>

#include "engine/vm.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    qz::VmState* vm = qz::VmOpen();
    if (vm == nullptr) {
        std::puts("Not enough memory.");
        return 1;
    }
    qz::VmClose(vm);
    return 0;
}
