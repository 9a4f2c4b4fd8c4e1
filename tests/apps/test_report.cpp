/* What KORVEL-EM reports besides its model: the per-start summary starts.tsv and the trace
 * em_trace.tsv read by pandas, the warnings on standard error, and the progress line on a terminal
 * (a pseudo-terminal here), for KORVEL-EM, for rank 0 of KORVEL-EM-MPI and for KORVEL-EDGES. */
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <pty.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/progress.h"
#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

const char *const kPython = "/usr/bin/python3";

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    return out;
}

/* The data of small_data_text with offset added to every value. */
std::string shifted(const std::string &data, double offset)
{
    std::vector<std::string> lines = split(data, '\n');
    std::ostringstream out;
    out.precision(12);
    for (size_t k = 0; k < lines.size(); k++) {
        std::vector<std::string> c = split(lines[k], '\t');
        for (size_t j = 0; j < c.size(); j++) {
            if (j > 0) out << '\t';
            if (k < 2 || j == 0) {
                out << c[j];
            } else {
                out << std::stod(c[j]) + offset;
            }
        }
        out << '\n';
    }
    return out.str();
}

void prepare(const TempDir &d, const std::string &set_text, const std::string &data)
{
    write_file(d.file("data.txt"), data);
    write_file(d.file("KORVEL-EM.set"), set_text);
}

/* ---- starts.tsv through pandas ---- */

/* Skips the test unless python3 with pandas is installed. */
#define SKIP_UNLESS_PANDAS()                                                                        \
    do {                                                                                            \
        TempDir probe_;                                                                             \
        if (!file_exists(kPython) ||                                                                \
            run_program(kPython, probe_.path(), {}, {"-c", "import pandas"}).status != 0)          \
            GTEST_SKIP() << "python3 with pandas is missing (Debian: python3-pandas, installed by " \
                         << "scripts/test.sh)";                                                     \
    } while (0)

/* starts.tsv of dir as pandas reads it: a line of column names, a line of their dtypes, then one
 * line per row with every value as Python's repr (floats in their shortest exact form). */
const char *const kPandasReader =
    "import sys, pandas as pd\n"
    "t = pd.read_csv('starts.tsv', sep='\\t', float_precision='round_trip')\n"
    "print('\\t'.join(t.columns))\n"
    "print('\\t'.join(str(t[c].dtype) for c in t.columns))\n"
    "for row in t.itertuples(index=False):\n"
    "    print('\\t'.join(repr(v) for v in row))\n";

struct Table {
    std::vector<std::string> columns, dtypes;
    std::vector<std::map<std::string, std::string>> rows;
};

Table pandas_read_starts(const TempDir &d)
{
    Table t;
    RunResult r = run_program(kPython, d.path(), {}, {"-c", kPandasReader});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split(r.out, '\n');
    if (lines.size() < 2) return t;
    t.columns = split(lines[0], '\t');
    t.dtypes = split(lines[1], '\t');
    for (size_t k = 2; k < lines.size(); k++) {
        std::vector<std::string> c = split(lines[k], '\t');
        EXPECT_EQ(c.size(), t.columns.size()) << lines[k];
        std::map<std::string, std::string> row;
        for (size_t j = 0; j < c.size() && j < t.columns.size(); j++) row[t.columns[j]] = c[j];
        t.rows.push_back(row);
    }
    return t;
}

const std::vector<std::string> kColumns = {"start",  "iterations", "llh",   "monotone", "converged", "status",
                                           "failed_at", "nfall",   "maxfall", "lastdiff", "kept", "gap"};

TEST(KorvelEmStarts, PandasReadsOneRowPerStartInFullPrecision)
{
    SKIP_UNLESS_PANDAS();
    /* With this seed a later start beats start 1. */
    TempDir d;
    prepare(d, settings_text(test_settings(2, 5, 40, 8)), small_data_text(14, 5));
    RunResult r = run_program(program_path("KORVEL-EM"), d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Table t = pandas_read_starts(d);
    EXPECT_EQ(t.columns, kColumns);
    /* maxfall is all 0 without falls, which pandas takes for integers. */
    ASSERT_EQ(t.dtypes.size(), kColumns.size());
    EXPECT_TRUE(t.dtypes[8] == "int64" || t.dtypes[8] == "float64") << t.dtypes[8];
    t.dtypes[8] = "float64";
    EXPECT_EQ(t.dtypes, (std::vector<std::string>{"int64", "int64", "float64", "object", "object", "object", "float64",
                                                  "int64", "float64", "float64", "bool", "float64"}));
    ASSERT_EQ(t.rows.size(), 5u);

    std::vector<std::string> raw = split(read_file(d.file("starts.tsv")), '\n');
    ASSERT_EQ(raw.size(), 6u);
    std::vector<std::string> bic = split(split(read_file(d.file("bic.dat")), '\n').at(0), '\t');
    int kept = 0;
    double best = -HUGE_VAL;
    for (size_t k = 0; k < t.rows.size(); k++) {
        std::map<std::string, std::string> &row = t.rows[k];
        std::vector<std::string> cells = split(raw[k + 1], '\t');
        EXPECT_EQ(row["start"], std::to_string(k + 1));
        EXPECT_EQ(row["status"], "'ok'");
        EXPECT_EQ(row["failed_at"], "nan");
        EXPECT_GE(std::stoi(row["iterations"]), 3);
        EXPECT_LE(std::stoi(row["iterations"]), 40);
        /* pandas reads the very double the program wrote. */
        EXPECT_EQ(std::strtod(row["llh"].c_str(), nullptr), std::strtod(cells[2].c_str(), nullptr)) << cells[2];
        EXPECT_EQ(std::strtod(row["lastdiff"].c_str(), nullptr), std::strtod(cells[9].c_str(), nullptr)) << cells[9];
        double llh = std::stod(row["llh"]);
        if (llh > best) {
            best = llh;
            kept = static_cast<int>(k) + 1;
        }
    }
    ASSERT_GT(kept, 1) << "a later start must win here";
    for (size_t k = 0; k < t.rows.size(); k++) {
        std::map<std::string, std::string> &row = t.rows[k];
        EXPECT_EQ(row["kept"], static_cast<int>(k) + 1 == kept ? "True" : "False") << "start " << k + 1;
        /* the gap is the kept run's llh less this one's, to the very double; 0 for the kept run */
        EXPECT_EQ(std::stod(row["gap"]), best - std::stod(row["llh"])) << "start " << k + 1;
    }
    /* The kept row is the run bic.dat describes. */
    std::map<std::string, std::string> &row = t.rows[static_cast<size_t>(kept - 1)];
    char llh6[64];
    snprintf(llh6, sizeof llh6, "%f", std::stod(row["llh"]));
    EXPECT_EQ(bic.at(3), llh6);
    EXPECT_EQ("'" + bic.at(5) + "'", row["monotone"]);
    EXPECT_EQ("'" + bic.at(6) + "'", row["converged"]);
}

TEST(KorvelEmStarts, FailedStartsReadAsMissingWithTheirEStep)
{
    SKIP_UNLESS_PANDAS();
    /* Squares of 1e200 overflow: every start fails at its first E-step. */
    TempDir d;
    EMset set = test_settings(2, 3, 5, 3);
    prepare(d, settings_text(set),
            "r\trep1\trep1\trep1\trep2\trep2\nt\t1\t2\t3\t1\t2\ng0\t3e200\t-1e200\t2e200\t1\t2\n"
            "g1\t0.7\t0.1\t0.4\t1\t2\ng2\t0.5\t0.9\t0.2\t1\t3\n");
    RunResult r = run_program(program_path("KORVEL-EM"), d.path());
    ASSERT_EQ(r.status, 1);
    Table t = pandas_read_starts(d);
    EXPECT_EQ(t.columns, kColumns);
    ASSERT_EQ(t.rows.size(), 3u);
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ(t.rows[k]["llh"], "nan");
        EXPECT_EQ(t.rows[k]["status"], "'failed'");
        EXPECT_EQ(t.rows[k]["failed_at"], "1");
        EXPECT_EQ(t.rows[k]["kept"], k == 0 ? "True" : "False") << "the failed start 1 is the one bic.dat reports";
    }
}

/* ---- em_trace.tsv through pandas ---- */

/* Per start of em_trace.tsv as pandas reads it: start, points, first and last iteration, whether
 * the iterations ascend, the last llh (repr); after a line of the columns and their dtypes. */
const char *const kPandasTrace =
    "import pandas as pd\n"
    "t = pd.read_csv('em_trace.tsv', sep='\\t', float_precision='round_trip')\n"
    "print('\\t'.join(t.columns))\n"
    "print('\\t'.join(str(t[c].dtype) for c in t.columns))\n"
    "for s, g in t.groupby('start', sort=True):\n"
    "    it = list(g['iteration'])\n"
    "    print('\\t'.join(str(v) for v in [s, len(g), it[0], it[-1], it == sorted(set(it)), repr(g['llh'].iloc[-1])]))\n";

/* The trace of every start ends at its row of starts.tsv (E-steps and the very double); with
 * plain EM it holds every E-step, whose log-likelihood the verbose log prints to six places; with
 * accelerated EM only the accepted points of the cycles, fewer than the E-steps. */
TEST(KorvelEmTrace, PandasReadsEveryStartEndingAtItsSummary)
{
    SKIP_UNLESS_PANDAS();
    for (int accel : {0, 1}) {
        SCOPED_TRACE(accel ? "accelerated" : "plain");
        TempDir d;
        EMset set = test_settings(2, 3, 40, 8);
        set.accel = accel;
        set.verbose = 1;
        prepare(d, settings_text(set), small_data_text(14, 5));
        RunResult r = run_program(program_path("KORVEL-EM"), d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult p = run_program(kPython, d.path(), {}, {"-c", kPandasTrace});
        ASSERT_EQ(p.status, 0) << p.err;
        std::vector<std::string> lines = split(p.out, '\n');
        ASSERT_EQ(lines.size(), 2u + 3u) << p.out;
        EXPECT_EQ(lines[0], "start\titeration\tllh");
        EXPECT_EQ(lines[1], "int64\tint64\tfloat64");
        Table starts = pandas_read_starts(d);
        ASSERT_EQ(starts.rows.size(), 3u);
        for (size_t k = 0; k < 3; k++) {
            std::vector<std::string> c = split(lines[k + 2], '\t');
            ASSERT_EQ(c.size(), 6u) << lines[k + 2];
            EXPECT_EQ(c[0], std::to_string(k + 1));
            EXPECT_EQ(c[2], "1") << "the first point is the first E-step";
            EXPECT_EQ(c[3], starts.rows[k]["iterations"]);
            EXPECT_EQ(c[4], "True") << "iterations ascend";
            EXPECT_EQ(c[5], starts.rows[k]["llh"]);
            if (accel)
                EXPECT_LT(std::stoi(c[1]), std::stoi(c[3]));
            else
                EXPECT_EQ(c[1], c[3]) << "one point per E-step";
        }
        if (accel) continue;
        /* the verbose log's "(i)llh = " lines are the trace's llh of E-steps 1.. of each start but its last */
        std::vector<std::string> logged, traced;
        std::smatch m;
        for (const std::string &l : split(r.err, '\n'))
            if (std::regex_match(l, m, std::regex("\\([0-9]+\\)llh = (.*)"))) logged.push_back(m[1]);
        std::vector<std::string> rows = split(read_file(d.file("em_trace.tsv")), '\n');
        for (size_t k = 1; k < rows.size(); k++) {
            std::vector<std::string> c = split(rows[k], '\t');
            const bool last = k + 1 == rows.size() || split(rows[k + 1], '\t')[0] != c[0];
            char six[64];
            snprintf(six, sizeof six, "%f", std::stod(c[2]));
            if (!last) traced.push_back(six);
        }
        EXPECT_EQ(traced, logged);
    }
}

/* ---- warnings ---- */

TEST(KorvelEmWarnings, BeforeTheFitAndAfterTheResults)
{
    const std::string centring = "Warning: the genes of \"data.txt\" are far from centred: the median over genes of "
                                 "\\|mean\\| / standard deviation is [0-9.]+ \\(above 2\\); .*";
    const std::string converge = "Warning: the kept run \\(start [0-9]\\) did not converge in nloop = 3 E-steps: .*";
    const std::string params = "Warning: the model has 209 free parameters, more than half of the 182 observed "
                               "values \\(14 genes x 13 sample columns\\): .*";
    struct Case {
        const char *what;
        int sdim, nloop;
        double offset;
        const char *verbose;
        std::vector<std::string> want; /* the lines of standard error, as patterns; "log" for the verbose log */
    };
    const std::vector<Case> cases = {
        {"centred data, converged", 2, 1000, 0.0, "FALSE", {}},
        {"far from centred", 2, 1000, 40.0, "FALSE", {centring}},
        {"too many parameters, not converged", 10, 3, 0.0, "FALSE", {converge, params}},
        {"all three around the log of two starts", 10, 3, 40.0, "TRUE",
         {centring, "log", "log", "log", "log", "log", "log", converge, params}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        EMset set = test_settings(c.sdim, 2, c.nloop, 3);
        set.cond = 1e-2;
        prepare(d, settings_text(set, {{"verbose", c.verbose}}), shifted(small_data_text(14, 5), c.offset));
        RunResult r = run_program(program_path("KORVEL-EM"), d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex("calculation time = [0-9]+\\(sec\\)\n"))) << r.out;
        std::vector<std::string> got = split(r.err, '\n');
        ASSERT_EQ(got.size(), c.want.size()) << r.err;
        for (size_t k = 0; k < got.size(); k++) {
            const std::string &w =
                c.want[k] == "log" ? "\\([0-9]\\)llh = -?[0-9]+\\.[0-9]{6}|diff=[0-9]+\\.[0-9]{6}" : c.want[k];
            EXPECT_TRUE(std::regex_match(got[k], std::regex(w))) << got[k];
        }
        EXPECT_TRUE(file_exists(d.file("starts.tsv")));
        EXPECT_TRUE(file_exists(d.file("data_smoothing.dat")));
    }
}

/* ---- the progress line ---- */

struct TermRun {
    int status;       /* exit status, -1 after a signal */
    std::string term; /* what the program wrote to the terminal */
    std::string out;  /* standard output, when it was not the terminal */
};

/* Runs exe in dir with its standard error (and with both_on_terminal its standard output too) on
 * a new pseudo-terminal in raw mode, with the environment entries env added, reading the terminal
 * until the last writer closes it; once the terminal shows the text stop_at (unless empty), sends
 * the program SIGTERM twice, as coreutils' timeout does. */
TermRun run_on_terminal(const std::string &exe, const std::string &dir, const std::vector<std::string> &args,
                        bool both_on_terminal, const std::vector<std::string> &env = {},
                        const std::string &stop_at = "")
{
    TermRun t{-1, "", ""};
    struct termios raw;
    cfmakeraw(&raw);
    int master = -1, slave = -1, out[2];
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return t;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        dup2(slave, 2);
        dup2(both_on_terminal ? slave : out[1], 1);
        close(master);
        close(slave);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv = {const_cast<char *>(exe.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    close(out[1]);
    char buf[4096];
    bool stopped = stop_at.empty();
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        t.term.append(buf, static_cast<size_t>(n));
        if (!stopped && t.term.find(stop_at) != std::string::npos) {
            kill(pid, SIGTERM);
            kill(pid, SIGTERM);
            stopped = true;
        }
    }
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) t.out.append(buf, static_cast<size_t>(n));
    close(master);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) t.status = WEXITSTATUS(st);
    return t;
}

const std::string kClear = "\r\033[K";

/* The terminal's output cut at every "\r\033[K": before the first, the drawn lines, and what follows
 * the last (which clears the last line drawn). */
struct Drawn {
    std::string before;
    std::vector<std::string> lines;
    std::string after;
};

Drawn cut_at_clears(const std::string &term)
{
    Drawn d;
    size_t at = term.find(kClear);
    d.before = term.substr(0, at);
    while (at != std::string::npos) {
        size_t next = term.find(kClear, at + kClear.size());
        std::string piece = term.substr(at + kClear.size(), next == std::string::npos ? next : next - at - kClear.size());
        if (next == std::string::npos) {
            d.after = piece;
        } else {
            d.lines.push_back(piece);
        }
        at = next;
    }
    return d;
}

/* Every drawn line is a progress line or the wait line of rank 0; the first is the first E-step of
 * start 1; nothing is drawn more often than four times a second; the line is cleared before the
 * rest of standard error, which is what the run writes without a terminal. */
void expect_progress(const Drawn &d, const std::string &own, double seconds, const std::string &plain_err)
{
    const std::regex line("start [0-9]+ of 4" + own + ", iteration [0-9]+ of 300, llh -?[0-9]+\\.[0-9]{6}, "
                          "change (-|-?[0-9.]+(e[-+][0-9]+)?), [0-9]+:[0-9]{2} elapsed, about ([0-9]+:[0-9]{2}|\\?) left");
    const std::regex wait("rank 0: 2 of 4 starts done here, waiting for the others, [0-9]+:[0-9]{2} elapsed");
    ASSERT_FALSE(d.lines.empty()) << "no progress line on the terminal";
    EXPECT_TRUE(std::regex_search(d.lines[0], std::regex("^start 1 of 4" + own + ", iteration 1 of 300, llh [^,]*, change -,")))
        << "the first E-step of start 1, no change before the second: " << d.lines[0];
    for (const std::string &l : d.lines)
        EXPECT_TRUE(std::regex_match(l, line) || (!own.empty() && std::regex_match(l, wait))) << l;
    EXPECT_LE(static_cast<double>(d.lines.size()), 1.0 + seconds / PROGRESS_INTERVAL + 1.0)
        << d.lines.size() << " lines in " << seconds << " s";
    EXPECT_EQ(d.before + d.after, plain_err);
    EXPECT_TRUE(d.after.empty() || d.after.back() == '\n') << "the output ends on a clean line";
}

/* Data and settings of a run long enough to draw a few lines: 300 genes, 4 starts of 300 E-steps,
 * never converging (cond 0), so that the warning follows the progress line. */
void prepare_long_run(const TempDir &d, const char *verbose)
{
    EMset set = test_settings(3, 4, 300, 2);
    set.cond = 0;
    prepare(d, settings_text(set, {{"verbose", verbose}}), small_data_text(300, 5));
}

TEST(KorvelEmProgress, OnATerminalOnlyClearedBeforeTheWarnings)
{
    TempDir piped, tty, verbose;
    prepare_long_run(piped, "FALSE");
    prepare_long_run(tty, "FALSE");
    prepare_long_run(verbose, "TRUE");
    RunResult p = run_program(program_path("KORVEL-EM"), piped.path());
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err.find('\r'), std::string::npos) << "no progress without a terminal";
    EXPECT_EQ(p.err.find('\033'), std::string::npos);
    ASSERT_NE(p.err.find("did not converge"), std::string::npos) << p.err;

    double t0 = Progress_clock();
    TermRun t = run_on_terminal(program_path("KORVEL-EM"), tty.path(), {}, false);
    double seconds = Progress_clock() - t0;
    ASSERT_EQ(t.status, 0) << t.term;
    EXPECT_TRUE(std::regex_match(t.out, std::regex("calculation time = [0-9]+\\(sec\\)\n"))) << t.out;
    expect_progress(cut_at_clears(t.term), "", seconds, p.err);
    EXPECT_EQ(files_in(tty.path()), files_in(piped.path())) << "the results do not depend on the display";

    TermRun v = run_on_terminal(program_path("KORVEL-EM"), verbose.path(), {}, false);
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(v.term.find('\033'), std::string::npos) << "no progress line beside the verbose log";
    EXPECT_NE(v.term.find("(1)llh = "), std::string::npos);
}

/* KORVEL-EDGES on a terminal draws the target genes scored so far, block by block (one thread:
 * 256 at a time), then the targets whose trees are fitted, at most four times a second, and
 * clears the line before it writes anything else; its files and messages are those of a run
 * without a terminal. */
TEST(KorvelEdgesProgress, OnATerminalTheTargetsScoredThenTheSameResults)
{
    TempDir piped, tty;
    for (const TempDir *d : {&piped, &tty}) write_file(d->file("data.txt"), small_data_text(1200, 5));
    const std::vector<std::string> env = {"KORVEL_THREADS=1"};
    RunResult p = run_program(program_path("KORVEL-EDGES"), piped.path(), env);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err.find('\033'), std::string::npos) << "no progress without a terminal";
    double t0 = Progress_clock();
    TermRun t = run_on_terminal(program_path("KORVEL-EDGES"), tty.path(), {}, false, env);
    double seconds = Progress_clock() - t0;
    ASSERT_EQ(t.status, 0) << t.term;
    EXPECT_EQ(t.out, p.out);
    Drawn d = cut_at_clears(t.term);
    ASSERT_FALSE(d.lines.empty()) << "no progress line on the terminal";
    EXPECT_EQ(d.lines[0].rfind("scoring pairs: target genes 256 of 1200 (21%), ", 0), 0u) << d.lines[0];
    const std::regex line("(scoring pairs|fitting trees|placing candidates): target genes ([0-9]+) of 1200 \\([0-9]+%\\), "
                          "[0-9]+:[0-9]{2} elapsed, about [0-9]+:[0-9]{2} left");
    /* the stages in their order, each count going up within its stage; the trees take seconds
     * here, long enough to be drawn; the pass that places the candidates beyond the lagged head
     * after them is drawn when it outlasts a quarter second */
    std::vector<std::string> stages;
    long last = 0;
    for (const std::string &l : d.lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        if (stages.empty() || stages.back() != m[1]) stages.push_back(m[1]), last = 0;
        EXPECT_GT(std::stol(m[2]), last) << "the count goes up: " << l;
        last = std::stol(m[2]);
    }
    if (stages.size() == 3) {
        EXPECT_EQ(stages.back(), "placing candidates");
        stages.pop_back();
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"scoring pairs", "fitting trees"}));
    EXPECT_LE(static_cast<double>(d.lines.size()), 1.0 + seconds / PROGRESS_INTERVAL + 1.0);
    EXPECT_EQ(d.before + d.after, p.err);
    EXPECT_EQ(files_in(tty.path()), files_in(piped.path())) << "the results do not depend on the display";
}

TEST(KorvelEmProgress, InterruptedRunClearsTheLineBeforeItsLastLine)
{
    TempDir tty;
    EMset set = test_settings(3, 4, 30000, 2);
    set.cond = 0;
    prepare(tty, settings_text(set), small_data_text(300, 5));
    /* the run (of some seconds) is sent SIGTERM twice once it has drawn its first progress line */
    TermRun t = run_on_terminal(program_path("KORVEL-EM"), tty.path(), {}, false, {}, kClear + "start 1 of 4, iteration 1 of ");
    EXPECT_EQ(t.status, 143) << t.term;
    const std::string last =
        kClear + "Interrupted: the fit so far is in KORVEL-EM.checkpoint; run KORVEL-EM again in this directory to go on.\n";
    ASSERT_GE(t.term.size(), last.size()) << t.term;
    EXPECT_EQ(t.term.substr(t.term.size() - last.size()), last) << t.term;
    EXPECT_FALSE(cut_at_clears(t.term).lines.empty()) << "a progress line was drawn before";
    EXPECT_TRUE(file_exists(tty.file("KORVEL-EM.checkpoint")));
}

TEST(KorvelEmProgress, RankZeroOfKorvelEmMpiDrawsForItsOwnStarts)
{
    const std::string mpiexec = KORVEL_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0)
        GTEST_SKIP() << "KORVEL-EM-MPI is not built or its launcher is missing (Debian: libopenmpi-dev openmpi-bin)";
    TempDir single, piped, tty;
    prepare_long_run(single, "FALSE");
    prepare_long_run(piped, "FALSE");
    prepare_long_run(tty, "FALSE");
    RunResult s = run_program(program_path("KORVEL-EM"), single.path());
    ASSERT_EQ(s.status, 0) << s.err;
    /* Open MPI hands every rank a pipe as its standard error; the redirection gives rank 0 the
     * terminal of the launcher, as an interactive user would. */
    std::vector<std::string> base = {"--oversubscribe", "-np", "2"};
    if (geteuid() == 0) base.insert(base.begin(), "--allow-run-as-root");
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--mca", "iof_base_redirect_app_stderr_to_stdout", "1", program_path("KORVEL-EM-MPI")});
    base.push_back(program_path("KORVEL-EM-MPI"));
    const std::vector<std::string> env = {"OMPI_MCA_btl=self,vader", "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"};

    RunResult p = run_program(mpiexec, piped.path(), env, base);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, s.err) << "without a terminal: the warnings of KORVEL-EM and nothing else";

    double t0 = Progress_clock();
    TermRun t = run_on_terminal(mpiexec, tty.path(), args, true, env);
    double seconds = Progress_clock() - t0;
    ASSERT_EQ(t.status, 0) << t.term;
    /* The terminal of the ranks ends lines with "\r\n"; standard output, the last line, shares it. */
    std::string term = std::regex_replace(t.term, std::regex("\r\n"), "\n");
    size_t time_at = term.rfind("calculation time = ");
    ASSERT_NE(time_at, std::string::npos) << term;
    EXPECT_TRUE(std::regex_match(term.substr(time_at), std::regex("calculation time = [0-9]+\\(sec\\)\n")));
    term = term.substr(0, time_at);
    expect_progress(cut_at_clears(term), " \\(rank 0: [12] of 2\\)", seconds, s.err);
    for (const std::string &f : list_dir(single.path()))
        EXPECT_EQ(read_file(tty.file(f)), read_file(single.file(f))) << f;
}

TEST(ProgressTimeLeft, FromFinishedStartsOrElseFromTheStepsSoFar)
{
    struct Case {
        int nown, done, cloop;
        double tfirst, tstart, now;
        double want;
    };
    /* nloop 100; times in seconds. */
    const std::vector<Case> cases = {
        {4, 0, 10, 5.0, 5.0, 7.0, 0.2 * 90 + 0.2 * 100 * 3}, /* 0.2 s per E-step so far */
        {1, 0, 100, 5.0, 5.0, 9.0, 0.0},                     /* the only start at its limit */
        {4, 2, 7, 1.0, 21.0, 24.0, 7.0 + 10.0},              /* 10 s per start; 3 s of the third done */
        {4, 2, 7, 1.0, 21.0, 35.0, 0.0 + 10.0},              /* the third runs longer than the mean */
        {4, 3, 1, 1.0, 31.0, 31.5, 9.5},                     /* the last one */
        {4, 0, 0, 5.0, 5.0, 5.0, -1.0},                      /* nothing to go by */
    };
    for (const Case &c : cases) {
        Own<Progress> p(Progress_new(stderr, FALSE, 4, c.nown, 100, nullptr));
        p->start = 1;
        p->done = c.done;
        p->tfirst = c.tfirst;
        p->tstart = c.tstart;
        EXPECT_NEAR(Progress_time_left(p.get(), c.cloop, c.now), c.want, 1e-9)
            << c.nown << " own, " << c.done << " done, " << c.cloop << " E-steps";
    }
}

TEST(ProgressWorkFormat, ElapsedSinceTheDisplayTimeLeftFromTheRateOfTheTaskBegunLast)
{
    struct Case {
        double twork, now;
        long done, total;
        std::string want;
    };
    /* the display made at 100 s */
    const std::vector<Case> cases = {
        {100.0, 130.0, 10, 40, "w 10 of 40 (25%), 0:30 elapsed, about 1:30 left"},
        /* a second task begun at 160 s: 40 s for a quarter of it, whatever the first one took */
        {160.0, 200.0, 25, 100, "w 25 of 100 (25%), 1:40 elapsed, about 2:00 left"},
        {160.0, 160.0, 0, 100, "w 0 of 100 (0%), 1:00 elapsed, about ? left"},
        {160.0, 3800.0, 7, 7, "w 7 of 7 (100%), 1:01:40 elapsed, about 0:00 left"},
    };
    for (const Case &c : cases) {
        Own<Progress> p(Progress_new(stderr, FALSE, 1, 1, 1, nullptr));
        p->t0 = 100.0;
        p->twork = c.twork;
        char buf[256];
        EXPECT_EQ(Progress_work_format(p.get(), "w", c.done, c.total, c.now, buf, sizeof buf),
                  static_cast<int>(c.want.size()));
        EXPECT_EQ(std::string(buf), c.want);
    }
    /* a task begun now starts its clock at the display's or later */
    Own<Progress> p(Progress_new(stderr, FALSE, 1, 1, 1, nullptr));
    EXPECT_EQ(p->twork, p->t0);
    Progress_work_begin(p.get());
    EXPECT_GE(p->twork, p->t0);
    EXPECT_LE(p->twork, Progress_clock());
}

TEST(ProgressFormat, OneLineCutToTheBufferLengthReported)
{
    Own<Progress> p(Progress_new(stderr, FALSE, 7, 3, 250, "rank 0"));
    p->start = 4;
    p->done = 1;
    p->t0 = 100.0;
    p->tfirst = 100.0;
    p->tstart = 130.0;
    char buf[256];
    int n = Progress_format(p.get(), 17, -1234.56789012, 0.0312, 3761.0 + 100.0, buf, sizeof buf);
    /* 30 s per start, the current one beyond it: one more start of 30 s left. */
    const std::string want = "start 4 of 7 (rank 0: 2 of 3), iteration 17 of 250, llh -1234.567890, change 0.0312, "
                             "1:02:41 elapsed, about 0:30 left";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
    char small[11];
    EXPECT_EQ(Progress_format(p.get(), 17, -1234.56789012, NAN, 3761.0 + 100.0, small, sizeof small),
              static_cast<int>(want.size()) - 5);
    EXPECT_EQ(std::string(small), "start 4 of");
}

}  // namespace
