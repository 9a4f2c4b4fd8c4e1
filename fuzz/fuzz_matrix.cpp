/* libFuzzer program for the matrix and vector file readers (fuzz/korvel_fuzz.h). */
#include "fuzz/korvel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return korvel_fuzz::matrix(data, size); }
