/* Helpers shared by the tests: a fresh temporary directory, whole-file reads and writes, and
 * running a program of the build in a directory with its output captured. */
#ifndef KORVEL_TESTS_TESTUTIL_H
#define KORVEL_TESTS_TESTUTIL_H

#include <functional>
#include <string>
#include <vector>

/* A new empty directory under the system's temporary directory, removed with its contents. */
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
std::string read_file(const std::string &path); /* fails the test when the file is missing */
bool file_exists(const std::string &path);
/* Names of the regular files in dir, sorted. */
std::vector<std::string> list_dir(const std::string &dir);

struct RunResult {
    int status;      /* exit status, or -1 when the process died by a signal */
    int signal;      /* the signal, 0 when it exited */
    std::string out; /* standard output */
    std::string err; /* standard error */
};

/* Runs exe in dir with the given arguments, with extra environment entries "NAME=value" added. */
RunResult run_program(const std::string &exe, const std::string &dir,
                      const std::vector<std::string> &env = {}, const std::vector<std::string> &args = {});

/* Runs fn in a forked child with standard output and error captured; the child exits 0 when fn
 * returns. Use it for messages that go to standard output, which death tests do not see. */
RunResult run_in_child(const std::function<void()> &fn);

/* Path of a program built in this tree (KORVEL-EM, KORVEL-GNET, korvel-sim). */
std::string program_path(const std::string &name);
/* Path of a file under the shared folder beside the checkout ("data/fruitfly/data.txt"). */
std::string shared_data(const std::string &rel);
/* Path of a file under the source tree (examples/...). */
std::string source_path(const std::string &rel);

/* A data file of nobj genes from a two-state model with noise, two replicates of 7 time points;
 * replicate 2 leaves out time point 3 (13 sample columns). */
std::string small_data_text(int nobj, unsigned long seed);

#endif
