#include "util/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void util_require_fail(const char *cond, const char *file, int line)
{
    fflush(stdout);
    fprintf(stderr, "precondition failed: %s (%s:%d)\n", cond, file, line);
    exit(1);
}

void util_alloc_failed(void)
{
    printf("Allocation Failed.\n");
    exit(1);
}

void util_input_error(const char *fmt, ...)
{
    va_list ap;
    fflush(stdout);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}
