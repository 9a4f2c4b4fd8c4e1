/* libFuzzer program for the line reader, the table reader and the settings check (fuzz/korvel_fuzz.h). */
#include "fuzz/korvel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return korvel_fuzz::table(data, size); }
