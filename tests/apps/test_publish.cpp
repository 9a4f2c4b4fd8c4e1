/* The programs putting their result files in place: a set goes in whole or not at all, a fit whose
 * results could not be written is not fitted again, a signal once the results are in place ends a
 * finished run, a full disk is named as such, and a program starts by claiming its directory:
 * the temporaries a killed run left go, and a second program in the same directory refuses.
 * A program whose end must wait for the test writes to a pipe the test has filled: it cannot end
 * (its last write waits) until the test reads the pipe. */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/small_disk.h"
#include "tests/common/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

const char *const kCheckpoint = "KORVEL-EM.checkpoint";
const char *const kEmResults[] = {"bic.dat", "starts.tsv", "em_trace.tsv", "eigen.dat", "observation_matrix.dat",
                                  "system_matrix.dat", "variance_obserbation.dat", "projection_matrix.dat",
                                  "initial_state.dat", "state_prediction.dat", "state_filtering.dat",
                                  "state_smoothing.dat", "data_prediction.dat", "data_filtering.dat",
                                  "data_smoothing.dat"};
const Args kPrepArgs = {"--expr", "expr.csv", "--samples", "samples.tsv"};

/* An expression matrix of ngenes genes over two replicates of three time points (comma-separated)
 * and its sample sheet; its data file is longer than stdio's buffer for a few hundred genes. */
Files prep_inputs(int ngenes)
{
    std::string expr = "id,a1,a2,a3,b1,b2,b3\n";
    for (int g = 0; g < ngenes; g++) {
        expr += "gene" + std::to_string(g);
        for (int s = 0; s < 6; s++) expr += "," + std::to_string(0.125 * ((g * 7 + s * 13) % 97) - 3.2);
        expr += "\n";
    }
    return {{"expr.csv", expr},
            {"samples.tsv", "time\tsample\treplicate\n0\ta1\tA\n1\ta2\tA\n2\ta3\tA\n0\tb1\tB\n1\tb2\tB\n2\tb3\tB\n"}};
}

/* The inputs of every program: a fit of three starts of a fraction of a second, KORVEL-GNET's L,
 * KORVEL-PREP's tables. */
Files all_inputs(int base = 3, int L = 2)
{
    Files f = prep_inputs(300);
    f["data.txt"] = small_data_text(300, 5);
    f["KORVEL-EM.set"] = settings_text(test_settings(2, 3, 200, base));
    f["KORVEL-GNET.set"] = std::to_string(L) + "\n";
    return f;
}

void put_files(const std::string &dir, const Files &f)
{
    for (const auto &e : f) write_file(dir + "/" + e.first, e.second);
}

/* The regular files of dir with their contents. */
Files regular_files(const std::string &dir)
{
    Files f;
    for (const std::string &n : list_dir(dir)) {
        struct stat st;
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) f[n] = read_file(dir + "/" + n);
    }
    return f;
}

std::string real_path(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) != nullptr ? buf : p;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

RunResult run(const char *prog, const std::string &dir, const Args &args = {})
{
    return run_program(program_path(prog), dir, {}, args);
}

/* A program started in dir whose standard output is a pipe filled by this process first, so that
 * it cannot end before finish() reads the pipe; standard error goes to a file outside dir. */
class HeldAtExit {
public:
    HeldAtExit(const char *prog, const std::string &dir, const Args &args)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        fcntl(p[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (write(p[1], block.data(), block.size()) > 0) filled_ += block.size();
        while (write(p[1], "x", 1) == 1) filled_++;
        fcntl(p[1], F_SETFL, 0);
        const std::string exe = program_path(prog), err = errdir_.file("err");
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0 || dup2(p[1], 1) != 1 || !freopen(err.c_str(), "w", stderr)) _exit(127);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(p[1]);
        out_ = p[0];
    }
    ~HeldAtExit()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    int pid() const { return pid_; }
    /* Waits until cond holds (true) or the program has ended (false). */
    bool wait_until(const std::function<bool()> &cond)
    {
        for (;;) {
            if (cond()) return true;
            if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
            if (ended_) return cond();
            usleep(2000); /* a poll of the condition, not a guessed delay */
        }
    }
    /* Reads the pipe to its end and waits for the program: its output after the filler. */
    RunResult finish()
    {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(out_);
        if (!ended_) waitpid(pid_, &status_, 0);
        ended_ = true;
        RunResult r{-1, 0, out.size() >= filled_ ? out.substr(filled_) : out, read_file(errdir_.file("err")), 0.0};
        if (WIFEXITED(status_)) r.status = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
        return r;
    }

private:
    TempDir errdir_;
    size_t filled_ = 0;
    int out_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

/* KORVEL-EM whose results cannot be put in place (a directory in the way, as a full disk or a
 * kill there would stop it) keeps its finished fit: the next run writes the results from it,
 * the very files of an uninterrupted run, without fitting again. */
TEST(KorvelEmPublish, ResultsThatCannotBeWrittenLeaveTheFinishedFitToWriteThemFrom)
{
    const Files in = all_inputs();
    TempDir solo, d;
    put_files(solo.path(), in);
    ASSERT_EQ(run("KORVEL-EM", solo.path()).status, 0);
    put_files(d.path(), in);
    ASSERT_EQ(mkdir(d.file("data_smoothing.dat").c_str(), 0777), 0);
    RunResult r = run("KORVEL-EM", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, "Cannot write result file \"data_smoothing.dat\": Is a directory.\n")) << r.err;
    EXPECT_TRUE(file_exists(d.file(kCheckpoint))) << "the finished fit is lost";
    ASSERT_EQ(rmdir(d.file("data_smoothing.dat").c_str()), 0);
    r = run("KORVEL-EM", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Resuming from KORVEL-EM.checkpoint: all 3 starts done.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(files_in(d.path()) == files_in(solo.path())) << "the results differ from an uninterrupted run's";
}

/* A result file of a set that is a directory stops the program naming it, with every earlier
 * file of the set as it was: the file is the last of its set, so that the others would be in
 * place before it. */
TEST(ProgramsPublish, TargetThatIsADirectoryLeavesEveryEarlierFile)
{
    const struct {
        const char *prog;
        Args first, second; /* the arguments of the earlier run and of the one that fails */
        const char *target;
    } cases[] = {
        {"KORVEL-EM", {}, {}, "data_smoothing.dat"},
        {"KORVEL-GNET", {}, {}, "module_nodes.tsv"},
        {"KORVEL-PREP", kPrepArgs, {"--expr", "expr.csv", "--samples", "samples.tsv", "--center"}, "time_grid.tsv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        TempDir d;
        put_files(d.path(), all_inputs(3, 2));
        if (std::string(c.prog) == "KORVEL-GNET") {
            ASSERT_EQ(run("KORVEL-EM", d.path()).status, 0);
        }
        ASSERT_EQ(run(c.prog, d.path(), c.first).status, 0);
        /* other inputs, so that every file of the new set differs */
        put_files(d.path(), {{"KORVEL-EM.set", all_inputs(5, 3).at("KORVEL-EM.set")}, {"KORVEL-GNET.set", "3\n"}});
        ASSERT_EQ(unlink(d.file(c.target).c_str()), 0);
        ASSERT_EQ(mkdir(d.file(c.target).c_str(), 0777), 0);
        const Files before = regular_files(d.path());
        RunResult r = run(c.prog, d.path(), c.second);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.err, "Cannot write result file \"" + std::string(c.target) + "\": Is a directory.\n"))
            << r.err;
        Files after = regular_files(d.path());
        after.erase(kCheckpoint); /* KORVEL-EM keeps its finished fit */
        EXPECT_TRUE(after == before) << "a file of the failed set went into place, or a temporary file was left";
    }
}

/* A signal sent once a program's results are in place, while it is still running (its last write
 * waits), neither stops it nor says that files were removed: it ends as a finished run, with its
 * status and output. */
TEST(ProgramsPublish, SignalOnceTheResultsAreInPlaceEndsAFinishedRun)
{
    const std::vector<std::string> em(std::begin(kEmResults), std::end(kEmResults));
    const struct {
        const char *prog;
        Args args;
        std::vector<std::string> results;
        const char *out; /* a part of its output */
    } cases[] = {
        {"KORVEL-EM", {}, em, "calculation time = "},
        {"KORVEL-EDGES", {}, {"gene_edges.tsv"}, " edges of 300 genes"},
        {"KORVEL-PREP", kPrepArgs, {"data.txt", "time_grid.tsv"}, "Wrote data.txt"},
    };
    for (const auto &c : cases)
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.prog) + ", signal " + std::to_string(sig));
            TempDir d;
            Files in = all_inputs();
            if (std::string(c.prog) == "KORVEL-PREP") in.erase("data.txt");
            put_files(d.path(), in);
            HeldAtExit p(c.prog, d.path(), c.args);
            const bool in_place = p.wait_until([&] {
                for (const std::string &f : c.results)
                    if (!file_exists(d.file(f))) return false;
                return !file_exists(d.file(kCheckpoint));
            });
            ASSERT_TRUE(in_place) << "the program ended before its results were in place";
            kill(p.pid(), sig);
            RunResult r = p.finish();
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.out), std::string::npos) << "[" << r.out.size() << "]" << r.out.substr(0, 300) << r.err;
            EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << r.err;
        }
}

/* KORVEL-PREP and KORVEL-REPORT write their files as one string each, past stdio's buffer: a
 * full disk is named as such, as the other programs name it. */
TEST(ProgramsPublish, FullDiskIsNamedByTheProgramsThatWriteWholeTexts)
{
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
    const struct {
        const char *prog;
        Args args;
        const char *file;
    } cases[] = {
        {"KORVEL-PREP", kPrepArgs, "data.txt"},
        {"KORVEL-REPORT", {}, "./report.html"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        SmallDisk disk(1 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
        Files in = all_inputs();
        in["data.txt"] = small_data_text(40, 7);
        put_files(disk.path(), in);
        if (std::string(c.prog) == "KORVEL-REPORT") {
            ASSERT_EQ(run("KORVEL-EM", disk.path()).status, 0);
        } else {
            unlink((disk.path() + "/data.txt").c_str());
        }
        ASSERT_TRUE(disk.leave_free(2));
        const Files before = files_in(disk.path());
        RunResult r = run(c.prog, disk.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.err, "Cannot write result file \"" + std::string(c.file) + "\": No space left on device.\n"))
            << r.err;
        EXPECT_TRUE(files_in(disk.path()) == before) << "a file was added or changed";
    }
}

/* Each program starts by removing the temporary files that a killed run left of its own result
 * files (NAME.tmp.XXXXXX), and no other file: not those of another program's results. */
TEST(ProgramsPublish, StartRemovesTheStaleTemporariesOfItsOwnResultsOnly)
{
    const struct {
        const char *prog;
        Args args;
        std::vector<std::string> own;
    } cases[] = {
        {"KORVEL-EM", {}, {"bic.dat", "starts.tsv", "data_smoothing.dat"}},
        {"KORVEL-GNET", {}, {"module_display.dat", "network.graphml", "module_nodes.tsv"}},
        {"KORVEL-EDGES", {}, {"gene_edges.tsv"}},
        {"KORVEL-PREP", {"--expr", "expr.csv", "--samples", "samples.tsv", "-o", "prepared.txt"},
         {"prepared.txt", "time_grid.tsv", "gene_stats.tsv"}},
        {"KORVEL-REPORT", {}, {"report.html"}},
    };
    TempDir d;
    put_files(d.path(), all_inputs());
    const std::vector<std::string> others = {"notes.txt.tmp.Q1w2E3", "scan.tsv.tmp.Q1w2E3", "data.txt.tmp.Q1w2E"};
    for (const std::string &f : others) write_file(d.file(f), "not a program's own\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        for (const std::string &f : c.own) write_file(d.file(f + ".tmp.Q1w2E3"), "left by a kill\n");
        RunResult r = run(c.prog, d.path(), c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &f : c.own) EXPECT_FALSE(file_exists(d.file(f + ".tmp.Q1w2E3"))) << f;
        for (const std::string &f : others) EXPECT_TRUE(file_exists(d.file(f))) << f;
    }
}

/* While KORVEL-EM runs in a directory, every program started there refuses in one line, before
 * it reads or removes anything; the fit ends with the files of a run left alone. */
TEST(ProgramsPublish, SecondProgramInTheDirectoryRefusesAndTheFirstFinishes)
{
    const Files in = all_inputs();
    TempDir solo, d;
    put_files(solo.path(), in);
    ASSERT_EQ(run("KORVEL-EM", solo.path()).status, 0);
    put_files(d.path(), in);
    HeldAtExit em("KORVEL-EM", d.path(), {});
    ASSERT_TRUE(em.wait_until([&] { return file_exists(d.file(kCheckpoint)); })) << "KORVEL-EM ended before its fit";
    const struct {
        const char *prog;
        Args args;
    } cases[] = {
        {"KORVEL-EM", {}},
        {"KORVEL-GNET", {}},
        {"KORVEL-EDGES", {}},
        {"KORVEL-PREP", {"--expr", "expr.csv", "--samples", "samples.tsv", "-o", "prepared.txt"}},
        {"KORVEL-SCAN", {"1", "2"}},
        {"KORVEL-REPORT", {}},
    };
    const std::string refused = "Another KORVEL program is running in the directory \"" + real_path(d.path()) +
                                "\"; wait for it to end or run this one in another directory.\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        RunResult r = run(c.prog, d.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
        EXPECT_EQ(r.out, "");
    }
    RunResult r = em.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(files_in(d.path()) == files_in(solo.path())) << "the fit's files differ from a run left alone";
}

}  // namespace
