/* libFuzzer program for the checkpoint reader and the loop taken up from it (fuzz/korvel_fuzz.h). */
#include "fuzz/korvel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return korvel_fuzz::checkpoint(data, size); }
