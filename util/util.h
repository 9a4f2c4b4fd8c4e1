/* util: the always-on precondition checks, the failure exits and the truth values of the system.
 * REQUIRE stops the program with one line naming the condition, the file and the line. */
#ifndef KORVEL_UTIL_UTIL_H
#define KORVEL_UTIL_UTIL_H

#include <cstddef>
#include <cstdio>

#define TRUE 1
#define FALSE 0

/* Writes "precondition failed: <cond> (<file>:<line>)" to standard error and exits with status 1.
 * Every failed check goes through this one function. */
[[noreturn]] void util_require_fail(const char *cond, const char *file, int line);

/* Independent of NDEBUG: the check runs in every build. */
#define REQUIRE(cond) ((cond) ? (void)0 : util_require_fail(#cond, __FILE__, __LINE__))

/* Ends the program with exit status 1 after flushing the streams and running the one cleanup
 * hook (removal of unfinished result files). Every failure exit of the system goes through it;
 * it does not run atexit handlers, so a leak check only judges complete runs. */
[[noreturn]] void util_exit_failure(void);
/* Installs the cleanup hook that util_exit_failure runs (one slot). */
void util_set_failure_hook(void (*hook)(void));
/* The hook installed now (null: none), so that a hook can be put in front of it for a while. */
typedef void (*UtilFailureHook)(void);
UtilFailureHook util_get_failure_hook(void);

/* Writes "Allocation Failed.\n" to standard output and "out of memory" to standard error, and
 * exits with status 1. The one end of every failed allocation. */
[[noreturn]] void util_alloc_failed(void);

/* The one allocation of the system's own records and arrays: n zero-filled elements of the given
 * size, never null (a failed allocation ends the program through util_alloc_failed). Released
 * with free. */
void *util_calloc(size_t n, size_t size);

/* n zero-filled T (default one record), checked as util_calloc. */
template <typename T> T *util_calloc_of(size_t n = 1) { return static_cast<T *>(util_calloc(n, sizeof(T))); }

/* The failure a user can act on, whatever its cause (an input error, a result file that cannot be
 * written, a fit that failed): writes the message (printf format, a line feed added) to standard
 * error and ends the program through util_exit_failure, exit status 1. */
[[noreturn]] void util_user_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Where in a user's file a message points: kind (a description such as "Data file"; null for
 * none), the file's path, its line and column counted from 1 (0 when the message names none). */
struct UtilPlace {
    const char *kind;
    const char *path;
    int line;
    int column;
};
/* Writes the one prefix of such messages, `<kind> "<path>", line L, column C: `, leaving out the
 * kind, the column, or line and column where they are null or 0. */
void util_print_place(FILE *fp, const UtilPlace &at);
/* util_user_failure with the prefix of at before the message. */
/* A line that the next util_user_failure or util_user_failure_at writes after its message (what
 * the user can do about it); hint must outlive that call. */
void util_failure_hint(const char *hint);
[[noreturn]] void util_user_failure_at(const UtilPlace &at, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

#endif
