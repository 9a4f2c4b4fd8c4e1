/* Helpers shared by the tests: a fresh temporary directory, whole-file reads and writes, and
 * running a program of the build in a directory with its output captured. */
#ifndef KORVEL_TESTS_TESTUTIL_H
#define KORVEL_TESTS_TESTUTIL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/* A new empty directory under the system's temporary directory, removed with its contents (a
 * death test's child leaves its own to the test process, which removes them when it ends). */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
/* Every entry of the directory with the contents of its file, by name. */
std::map<std::string, std::string> files_in(const std::string &dir);
/* Starts exe in dir with the arguments args without waiting for it: standard output to
 * /dev/null, standard error to err_path (/dev/null when empty; made before this returns), the
 * environment entries "NAME=value" of env added, and SIGINT and SIGHUP at their default action
 * whatever this process does with them. Returns once the program runs (its exec is done): its
 * process id. tests/common/watch.h waits for what it does next. */
int start_program(const std::string &exe, const std::string &dir, const std::string &err_path,
                  const std::vector<std::string> &env, const std::vector<std::string> &args = {});
/* Waits for the started program pid to end; its wait status. */
int wait_program(int pid);
/* Sends sig to the started program pid, then waits for it; its wait status. */
int stop_program(int pid, int sig);
std::string read_file(const std::string &path); /* fails the test when the file is missing */
bool file_exists(const std::string &path);
/* Names of the regular files in dir, sorted. */
std::vector<std::string> list_dir(const std::string &dir);

struct RunResult {
    int status;      /* exit status, or -1 when the process died by a signal */
    int signal;      /* the signal, 0 when it exited */
    std::string out; /* standard output */
    std::string err; /* standard error */
    double cpu_seconds; /* processor time (user and system) of the program and its children */
};

/* Runs exe in dir with the given arguments, with extra environment entries "NAME=value" added. */
RunResult run_program(const std::string &exe, const std::string &dir,
                      const std::vector<std::string> &env = {}, const std::vector<std::string> &args = {});

/* Runs fn in a forked child with standard output and error captured; the child exits 0 when fn
 * returns. Use it for messages that go to standard output, which death tests do not see. */
RunResult run_in_child(const std::function<void()> &fn);

/* Path of a program built in this tree (KORVEL-EM, KORVEL-GNET, ..., korvel-sim, korvel-settings). */
std::string program_path(const std::string &name);
/* Path of a file under the shared folder beside the checkout ("data/fruitfly/data.txt"). */
std::string shared_data(const std::string &rel);
/* Skips the running test, naming the file, when shared_data(rel) is missing: the real data sets
 * live beside the checkout, not in it. Returns from the function it is written in. */
#define SKIP_UNLESS_SHARED_DATA(rel)                                                           \
    do {                                                                                       \
        if (!file_exists(shared_data(rel)))                                                    \
            GTEST_SKIP() << shared_data(rel) << " is missing (real data sets are not part of " \
                         << "the checkout; put them in ../shared/data beside it)";            \
    } while (0)
/* Path of a file under the source tree (examples/...). */
std::string source_path(const std::string &rel);

/* Runs fn, a fuzz target of fuzz/korvel_fuzz.h, on every input kept for the target named target:
 * the seeds in fuzz/corpus/<target>/ and the cases a fuzzer once found, in fuzz/regressions/<target>/.
 * Each input runs in a child process with a temporary directory of its own and must end normally
 * (a fault the target finds aborts the child). A target without seeds fails. */
void expect_fuzz_inputs_end_normally(const std::string &target, int (*fn)(const uint8_t *, size_t));

/* A data file of nobj genes from a two-state model with noise, two replicates of 7 time points;
 * replicate 2 leaves out time point 3 (13 sample columns). */
std::string small_data_text(int nobj, unsigned long seed);
/* The data file text with the name of the gene on each given line (0-based, so 2 is the first
 * gene) replaced. */
std::string with_gene_names(const std::string &data, const std::map<int, std::string> &names);

#endif
