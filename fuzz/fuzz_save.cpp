// libFuzzer target: every input runs through fltSave with the test kernel;
// a crash, a leak, a file left open or a broken rule aborts the run.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcheck::abortOnProblems(fuzzcheck::checkSaveInput(data, size));
    return 0;
}
