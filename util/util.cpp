/*
 * Ends the program with status 1 when a check, an allocation or a user-level step fails. Each
 * reporting function flushes standard output, writes its message to standard error and hands over
 * to util_exit_failure, which runs the installed hook. The hook and the hint are single
 * process-wide slots, so setting one replaces the one before.
 */
#include "util/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

static void (*failure_hook)(void) = nullptr;
static const char *failure_hint = nullptr; /* a line after the next failure's message */

void util_failure_hint(const char *hint) { failure_hint = hint; }

/* The hint, if any, on a line of its own after a failure's message. */
static void util_print_hint(void)
{
    if (failure_hint != nullptr) fprintf(stderr, "%s\n", failure_hint);
    failure_hint = nullptr;
}

void util_set_failure_hook(void (*hook)(void)) { failure_hook = hook; }

UtilFailureHook util_get_failure_hook(void) { return failure_hook; }

void util_exit_failure(void)
{
    if (failure_hook != nullptr) failure_hook();
    // _exit does not flush stdio, so buffered output, the hook's included, has to go out here.
    fflush(nullptr);
    _exit(1);
}

void util_require_fail(const char *cond, const char *file, int line)
{
    fflush(stdout);
    fprintf(stderr, "precondition failed: %s (%s:%d)\n", cond, file, line);
    util_exit_failure();
}

void util_alloc_failed(void)
{
    printf("Allocation Failed.\n");
    fflush(stdout);
    fputs("out of memory\n", stderr);
    util_exit_failure();
}

void *util_calloc(size_t n, size_t size)
{
    // calloc may return null for a zero size, which the next test would take for a failure.
    void *p = calloc(n > 0 ? n : 1, size > 0 ? size : 1);
    if (p == nullptr) util_alloc_failed();
    return p;
}

void util_user_failure(const char *fmt, ...)
{
    va_list ap;
    fflush(stdout);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    util_print_hint();
    util_exit_failure();
}

void util_print_place(FILE *fp, const UtilPlace &at)
{
    if (at.kind != nullptr) fprintf(fp, "%s ", at.kind);
    fprintf(fp, "\"%s\"", at.path);
    if (at.line > 0) fprintf(fp, ", line %d", at.line);
    if (at.line > 0 && at.column > 0) fprintf(fp, ", column %d", at.column);
    fputs(": ", fp);
}

void util_user_failure_at(const UtilPlace &at, const char *fmt, ...)
{
    va_list ap;
    fflush(stdout);
    util_print_place(stderr, at);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    util_print_hint();
    util_exit_failure();
}
