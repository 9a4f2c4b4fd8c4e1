/* KORVEL-EM interrupted and run again: killed (SIGKILL) at moments spread over the fit and run
 * again until it finishes, or stopped by SIGTERM and run again once, it ends with the files of an
 * uninterrupted run byte for byte and leaves no checkpoint or temporary file; a checkpoint of other
 * inputs or a damaged one is not used; KORVEL_CHECKPOINT_SECONDS is checked. */
#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fit/em_loop.h"
#include "em/checkpoint.h"
#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;

const char *const kCheckpoint = "KORVEL-EM.checkpoint";
const char *const kInterrupted =
    "Interrupted: the fit so far is in KORVEL-EM.checkpoint; run KORVEL-EM again in this directory to go on.\n";

struct Killed {
    int status; /* wait status */
    std::string err;
};

/* KORVEL-EM in dir with checkpoints every `every` seconds, sent sig after delay seconds (never when
 * delay < 0), or once the checkpoint file exists when delay is 0; its wait status and standard
 * error, kept outside dir. */
Killed run_em(const std::string &dir, const char *every, int sig, double delay)
{
    TempDir out;
    const std::string err = out.file("err");
    const std::string ck = dir + "/" + kCheckpoint;
    int pid = start_program(program_path("KORVEL-EM"), dir, err, {std::string("KORVEL_CHECKPOINT_SECONDS=") + every});
    if (delay == 0) /* as soon as the first checkpoint is there */
        while (!file_exists(ck) && waitpid(pid, nullptr, WNOHANG) == 0) sleep_seconds(0.002);
    const int st = signal_and_wait(pid, sig, delay);
    return {st, read_file(err)};
}

bool exited_with(int st, int code) { return WIFEXITED(st) && WEXITSTATUS(st) == code; }

void expect_no_temporary(const Files &f, const std::string &when)
{
    for (const auto &e : f) EXPECT_EQ(e.first.find(".tmp"), std::string::npos) << when << ": left behind: " << e.first;
}

/* The inputs of a run of about 0.3 s: plain EM or accel 1, three starts of 1500 E-steps each. */
Files inputs(int accel)
{
    EMset s = test_settings(2, 3, 1500, 4);
    s.accel = accel;
    s.cond = 0;
    return {{"data.txt", small_data_text(600, 21)}, {"KORVEL-EM.set", settings_text(s)}};
}

void put_files(const TempDir &d, const Files &f)
{
    for (const auto &e : f) write_file(d.file(e.first), e.second);
}

/* The files of an uninterrupted run of in and its wall time, the shorter of two runs: the delays
 * taken from it must not outlast the runs they stop when the machine was busy while it was
 * measured. */
Files complete_run(const Files &in, double *seconds)
{
    Files f;
    for (int k = 0; k < 2; k++) {
        TempDir d;
        put_files(d, in);
        const double t0 = monotonic_seconds();
        Killed r = run_em(d.path(), "0.02", 0, -1);
        const double t = monotonic_seconds() - t0;
        *seconds = k == 0 ? t : std::min(*seconds, t);
        EXPECT_TRUE(exited_with(r.status, 0)) << r.err;
        Files got = files_in(d.path());
        if (k == 1) {
            EXPECT_TRUE(got == f) << "two uninterrupted runs differ";
        }
        f = got;
    }
    return f;
}

class KorvelEmResume : public testing::TestWithParam<int> {};

TEST_P(KorvelEmResume, KilledAnywhereAndRunAgainEndsWithTheUninterruptedFiles)
{
    const Files in = inputs(GetParam());
    double whole = 0;
    const Files complete = complete_run(in, &whole);
    TempDir d;
    put_files(d, in);
    int kills = 0, resumed = 0;
    const int most_kills = 40;
    for (int k = 0;; k++) {
        ASSERT_LE(k, most_kills) << "the run left alone did not finish";
        /* kills 4 to 14 % of a whole run apart, in a scrambled order; past the last one the run is
         * left to finish, since on a loaded machine a restart can cost most of the time between kills */
        const double delay = k < most_kills ? whole * (0.04 + 0.1 * ((k * 7) % 11) / 10.0) : -1;
        Killed r = run_em(d.path(), "0.01", SIGKILL, delay);
        resumed += r.err.find("Resuming from KORVEL-EM.checkpoint: start ") != std::string::npos;
        EXPECT_EQ(r.err.find("Not resuming"), std::string::npos) << r.err;
        if (exited_with(r.status, 0)) break;
        ASSERT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status << "\n" << r.err;
        kills++;
    }
    RecordProperty("kills", kills);
    RecordProperty("whole_ms", static_cast<int>(1000 * whole));
    EXPECT_GE(kills, 5);
    EXPECT_GE(resumed, 3);
    const Files after = files_in(d.path());
    EXPECT_FALSE(file_exists(d.file(kCheckpoint)));
    expect_no_temporary(after, "after the last run");
    EXPECT_TRUE(after == complete) << kills << " kills";
    for (const auto &e : complete) EXPECT_EQ(after.count(e.first), 1u) << e.first;
}

TEST_P(KorvelEmResume, StoppedBySigtermAnywhereResumesToTheUninterruptedFiles)
{
    const Files in = inputs(GetParam());
    double whole = 0;
    const Files complete = complete_run(in, &whole);
    const int npoints = 6;
    int stopped = 0;
    for (int k = 0; k < npoints; k++) {
        TempDir d;
        put_files(d, in);
        Killed r = run_em(d.path(), "0.02", SIGTERM, whole * (k + 0.5) / npoints);
        const std::string at = "stop point " + std::to_string(k);
        Files after = files_in(d.path());
        expect_no_temporary(after, at);
        if (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) {
            /* the signal came before the program took it (a slow start on a busy machine): it had
             * written nothing yet */
            EXPECT_TRUE(after == in) << at;
            EXPECT_TRUE(exited_with(run_em(d.path(), "0.02", 0, -1).status, 0)) << at;
            EXPECT_TRUE(files_in(d.path()) == complete) << at;
            continue;
        }
        ASSERT_TRUE(exited_with(r.status, 0) || exited_with(r.status, 143)) << at << ": " << r.status;
        if (r.err.find(kInterrupted) != std::string::npos) {
            /* stopped in the fit: the inputs and the checkpoint, which the next run goes on from */
            stopped++;
            EXPECT_TRUE(exited_with(r.status, 143)) << at;
            EXPECT_EQ(r.err.substr(r.err.size() - strlen(kInterrupted)), kInterrupted) << at;
            EXPECT_EQ(after.erase(kCheckpoint), 1u) << at;
            EXPECT_TRUE(after == in) << at << ": only the inputs beside the checkpoint";
            Killed again = run_em(d.path(), "0.02", 0, -1);
            EXPECT_TRUE(exited_with(again.status, 0)) << again.err;
            EXPECT_EQ(again.err.rfind("Resuming from KORVEL-EM.checkpoint: ", 0), 0u) << again.err;
        } else if (exited_with(r.status, 143)) {
            /* stopped while it wrote the results: run again */
            EXPECT_TRUE(exited_with(run_em(d.path(), "0.02", 0, -1).status, 0)) << at;
        }
        EXPECT_TRUE(files_in(d.path()) == complete) << at;
    }
    EXPECT_GE(stopped, npoints / 2);
}

INSTANTIATE_TEST_SUITE_P(PlainAndAccelerated, KorvelEmResume, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &p) { return p.param ? "Accel" : "Plain"; });

/* A checkpoint written in dir by a run of in stopped at its first checkpoint. */
std::string checkpoint_of(const Files &in)
{
    TempDir d;
    put_files(d, in);
    Killed r = run_em(d.path(), "0.01", SIGTERM, 0);
    EXPECT_TRUE(exited_with(r.status, 143)) << r.err;
    return read_file(d.file(kCheckpoint));
}

TEST(KorvelEmResume, CheckpointOfOtherInputsOrDamagedIsNotUsed)
{
    const Files in = inputs(0);
    double whole = 0;
    const Files complete = complete_run(in, &whole);
    const std::string good = checkpoint_of(in);
    Files other_data = in, other_set = in;
    other_data["data.txt"] = small_data_text(150, 22);
    EMset s = test_settings(2, 3, 1500, 5);
    s.cond = 0;
    other_set["KORVEL-EM.set"] = settings_text(s);
    const struct {
        const char *what;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"other data", checkpoint_of(other_data),
         "Not resuming from KORVEL-EM.checkpoint: it was written for another data.txt; starting afresh.\n"},
        {"other settings", checkpoint_of(other_set),
         "Not resuming from KORVEL-EM.checkpoint: it was written for another KORVEL-EM.set; starting afresh.\n"},
        {"truncated", good.substr(0, good.size() - 10),
         "Not resuming from KORVEL-EM.checkpoint: it is truncated or damaged (its last line is not the digest of "
         "the lines before it); starting afresh.\n"},
        {"empty", "",
         "Not resuming from KORVEL-EM.checkpoint: it does not begin with the line \"" CHECKPOINT_HEADER "\"; "
         "starting afresh.\n"},
    };
    for (const auto &c : cases) {
        TempDir d;
        put_files(d, in);
        write_file(d.file(kCheckpoint), c.bytes);
        Killed r = run_em(d.path(), "60", 0, -1);
        EXPECT_TRUE(exited_with(r.status, 0)) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.what << ": " << r.err;
        EXPECT_TRUE(files_in(d.path()) == complete) << c.what;
    }
}

TEST(KorvelEmResume, EachSignalStopsWithItsStatusAndTheSameLine)
{
    const Files in = inputs(1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir d;
        put_files(d, in);
        Killed r = run_em(d.path(), "0.01", sig, 0);
        EXPECT_TRUE(exited_with(r.status, 128 + sig)) << sig << ": " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err, kInterrupted) << sig;
        EXPECT_TRUE(file_exists(d.file(kCheckpoint))) << sig;
    }
}

/* A run that was killed while it wrote its results left their temporary files; the run that
 * resumes removes those of every result file, and nothing else. */
TEST(KorvelEmResume, ResumingRunRemovesTheTemporariesOfEveryResultFile)
{
    const Files in = inputs(0);
    double whole = 0;
    const Files complete = complete_run(in, &whole);
    TempDir d;
    put_files(d, in);
    write_file(d.file(kCheckpoint), checkpoint_of(in));
    Files expected = complete;
    for (const auto &f : complete) {
        write_file(d.file(f.first + ".tmp.Qw3rT6"), "half");
        if (in.count(f.first) == 1) expected[f.first + ".tmp.Qw3rT6"] = "half";
    }
    ASSERT_EQ(expected.size(), complete.size() + 2);
    Killed r = run_em(d.path(), "60", 0, -1);
    EXPECT_TRUE(exited_with(r.status, 0)) << r.err;
    EXPECT_EQ(r.err.rfind("Resuming from KORVEL-EM.checkpoint: start ", 0), 0u) << r.err;
    EXPECT_TRUE(files_in(d.path()) == expected);
}

TEST(EmCheckpointInterval, PositiveSecondsOrSixtyWithOneLine)
{
    const struct {
        const char *text;
        double seconds;
        bool said;
    } cases[] = {
        {nullptr, 60, false}, {"0.05", 0.05, false}, {"2", 2, false},  {"1e1", 10, false}, {"", 60, true},
        {"abc", 60, true},    {"0", 60, true},       {"-3", 60, true}, {"inf", 60, true},  {"nan", 60, true},
        {"5s", 60, true},
    };
    for (const auto &c : cases) {
        double got = 0;
        RunResult r = run_in_child([&] {
            got = EmLoop_interval(c.text);
            fprintf(stdout, "%.17g", got);
        });
        const std::string text = c.text ? c.text : "(unset)";
        EXPECT_EQ(std::stod(r.out), c.seconds) << text;
        if (c.said) {
            EXPECT_EQ(r.err, "KORVEL_CHECKPOINT_SECONDS=\"" + text +
                                 "\" is not a positive number of seconds; checkpoints every 60 seconds.\n");
        } else {
            EXPECT_EQ(r.err, "") << text;
        }
    }
}

}  // namespace
