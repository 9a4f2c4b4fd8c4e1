/* libFuzzer program for KORVEL-PREP's readers of an expression matrix and a sample sheet
 * (fuzz/korvel_fuzz.h). */
#include "fuzz/korvel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return korvel_fuzz::prep(data, size); }
