#include "numeric/error_handler.h"

#include <cstdio>

#include <gsl/gsl_errno.h>

#include "util/util.h"

static void mygsl_exit_handler(const char *reason, const char *file, int line, int gsl_errno)
{
    (void)gsl_errno;
    fflush(stdout);
    fprintf(stderr, "gsl: %s:%d: ERROR: %s\n", file, line, reason);
    util_exit_failure();
}

void mygsl_error_handler_install(void) { gsl_set_error_handler(mygsl_exit_handler); }
