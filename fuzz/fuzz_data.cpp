/* libFuzzer program for the data file reader (fuzz/korvel_fuzz.h). */
#include "fuzz/korvel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return korvel_fuzz::data(data, size); }
