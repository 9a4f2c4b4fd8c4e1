/* Runtime: what every program does before and around its work: the command-line conventions
 * with the GSL error handler and the BLAS held to one thread (one prologue for every main), the
 * thread pool's threads (numeric/thread_pool.h) from KORVEL_THREADS, and the wall clock of the
 * closing "calculation time" line. */
#ifndef KORVEL_RUNTIME_RUNTIME_H
#define KORVEL_RUNTIME_RUNTIME_H

#include <string>
#include <vector>

/* The prologue of a program: --help, --version and -C/--dir as util/cli.h takes them (the other
 * arguments into *rest; with rest null the program takes none and the first one is refused), then
 * the GSL error handler that ends the program with status 1, and the BLAS on one thread. */
void Runtime_start(int argc, char **argv, const char *program, const char *usage, std::vector<std::string> *rest);
/* The README the program's usage points to: the installed one (PREFIX/share/doc/korvel beside
 * the program's bin/), else the source tree's it was built from; empty when neither is there. */
std::string Runtime_readme_path(void);

/* A missing input file's message says what to do (fopen_e_set_hint, Files_missing_hint); part of
 * Runtime_start, for the programs that start otherwise. */
void Runtime_hint_missing_inputs(void);

/* The thread pool's threads from KORVEL_THREADS (a whole number from 1 to RUNTIME_THREADS_MAX), dflt when
 * it is unset or empty; any other value stops the program (exit status 1). Returns the number. */
#define RUNTIME_THREADS_MAX 1024
int Runtime_set_threads(int dflt);
/* The threads of a program that runs fits: KORVEL_THREADS as Runtime_set_threads reads it, with
 * every core the process may use as its default; when it is unset, the cores free now (the cores
 * online less the load average, ThreadTune_cores_free, at most those the process may use) to
 * begin with, and from then on the count the steps of the fits time best between 1 and every
 * core (numeric/thread_tune.h). Returns the count it begins with. */
int Runtime_set_threads_all_cores(void);
/* Whole seconds of the wall clock. */
long Runtime_wall_seconds(void);

#endif
