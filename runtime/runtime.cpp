/*
 * Prepares a program's process before its work. Runtime_start reads the command line first, then
 * installs the error handler, makes BLAS single-threaded and registers the hint for missing
 * inputs. The number of threads is a separate call: fixed by KORVEL_THREADS or a default, or left
 * to ThreadTune from the cores free at the start.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "files/files.h"
#include "numeric/thread_pool.h"
#include "numeric/thread_tune.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "util/cli.h"
#include "util/mystring.h"
#include "util/util.h"

std::string Runtime_readme_path(void)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    struct stat st;
    if (n > 0) {
        // readlink writes no terminating zero, so the string is built from the length it returned.
        std::string e(exe, static_cast<size_t>(n));
        std::string installed = e.substr(0, e.rfind('/')) + "/../share/doc/korvel/README.md";
        // Besides resolving the "..", realpath returns null when the file does not exist, which
        // leads to the source path below. Its result is allocated and must be freed.
        char *real = realpath(installed.c_str(), nullptr);
        if (real != nullptr) {
            std::string path = real;
            free(real);
            return path;
        }
    }
    return stat(KORVEL_README_SOURCE, &st) == 0 ? KORVEL_README_SOURCE : "";
}

void Runtime_start(int argc, char **argv, const char *program, const char *usage, std::vector<std::string> *rest)
{
    /* the usage of --help with the README that this program's install or build holds */
    const std::string readme = Runtime_readme_path();
    const std::string help = std::string(usage) + (readme.empty() ? "" : "README: " + readme + "\n");
    if (rest == nullptr)
        Cli_no_arguments(argc, argv, program, help.c_str());
    else
        Cli_common(argc, argv, program, help.c_str(), rest);
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    Runtime_hint_missing_inputs();
}

void Runtime_hint_missing_inputs(void) { fopen_e_set_hint(Files_missing_hint); }

int Runtime_set_threads(int dflt)
{
    REQUIRE(dflt >= 1);
    const char *text = getenv("KORVEL_THREADS");
    int n = dflt;
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        long v = strtol(text, &end, 10);
        // strtol alone would accept leading blanks and a sign, so the first character must be a
        // digit: "+4" and " 4" are refused, as is "4x" by its rest. errno catches values too large
        // for a long.
        if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || v < 1 || v > RUNTIME_THREADS_MAX)
            util_user_failure("KORVEL_THREADS=\"%s\" is not a number of threads: give a whole number from 1 "
                              "to %d, or leave it unset to use %d.",
                              text, RUNTIME_THREADS_MAX, dflt);
        n = static_cast<int>(v);
    }
    ThreadPool_set_threads(n);
    return n;
}

int Runtime_set_threads_all_cores(void)
{
    const int cores = ThreadPool_cores_available();
    const char *text = getenv("KORVEL_THREADS");
    // A number set by the user turns the tuning off; cores then serves only as the default named
    // in the error message.
    if (text != nullptr && *text != '\0') return Runtime_set_threads(cores);
    /* unset: from the cores free now, then as the fit's steps time them */
    const int start = std::min(cores, ThreadTune_cores_free(cores));
    ThreadTune_enable(cores, start);
    return start;
}

long Runtime_wall_seconds(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long>(tv.tv_sec);
}
