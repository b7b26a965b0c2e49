// qzcmdfuzz: the command fuzzer (tools/cmd_fuzz.h; usage in tools/README.md).
#include "cmd_fuzz.h"

int main(int argc, char** argv) { return qz::cmdfuzz::Main(argc, argv, nullptr); }
