/* KORVEL-SCAN end to end: every value's folder holds what KORVEL-EM and KORVEL-GNET write with
 * that sdim in a copy of the directory, and its holdout/ what KORVEL-EM writes for the held-out
 * data; scan.tsv agrees with each bic.dat and reads cleanly in pandas; a re-run fits nothing and
 * leaves every file as it was; killed (SIGKILL) in the middle and run again, a scan ends with the
 * files of an uninterrupted one; values that fail are marked and the scan goes on; malformed
 * arguments are refused before any fit; KORVEL-SCAN-MPI writes the single process's files on any
 * number of ranks (skipped without MPI). */
#include <cmath>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"
#include "tests/common/watch.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

std::vector<std::string> cells_of(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string cell; std::getline(in, cell, sep);) out.push_back(cell);
    return out;
}

/* Every file under dir by its path relative to dir (directories as "<dir>"), entries whose path
 * starts with skip left out. */
Tree tree_of(const std::string &dir, const std::string &skip = "\x01")
{
    Tree t;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (rel.rfind(skip, 0) == 0) continue;
        t[rel] = e.is_directory() ? std::string("<dir>") : read_file(e.path().string());
    }
    return t;
}

/* A tree with the seconds column (the tenth) of scan.tsv and of the values' records blanked (with
 * or without folds):
 * the one thing that differs between two scans of the same inputs. */
Tree without_seconds(Tree t)
{
    for (auto &e : t) {
        bool table = e.first == "scan.tsv", record = e.first.find(".inputs") != std::string::npos;
        if (!table && !record) continue;
        std::string out;
        for (const std::string &line : cells_of(e.second, '\n')) {
            std::vector<std::string> c = cells_of(line, '\t');
            if (c.size() >= 11) c[9] = "-";
            for (size_t k = 0; k < c.size(); k++) out += (k ? "\t" : "") + c[k];
            out += "\n";
        }
        e.second = out;
    }
    return t;
}

const std::string kGnetSet = "3\n";

/* A directory for a scan: data of nobj genes, settings of nstart starts of at most nloop E-steps
 * (plain EM), and the network display's settings. */
void scan_inputs(const TempDir &d, int nobj, int nstart, int nloop, double cond = 1e-4)
{
    EMset s = test_settings(2, nstart, nloop, 3);
    s.cond = cond;
    write_file(d.file("data.txt"), small_data_text(nobj, 5));
    write_file(d.file("KORVEL-EM.set"), settings_text(s));
    write_file(d.file("KORVEL-GNET.set"), kGnetSet);
}

/* KORVEL-EM (and KORVEL-GNET when gnet) with sdim K in a directory holding data and the
 * directory d's settings: the files they write there, data.txt left out. */
Tree reference_run(const TempDir &d, int K, const std::string &data, bool gnet)
{
    TempDir ref;
    write_file(ref.file("data.txt"), data);
    /* the scan's settings with sdim K, and nloop ten times the scan's: its fits go on past nloop */
    std::vector<std::string> rows = cells_of(read_file(d.file("KORVEL-EM.set")), '\n');
    rows[0] = std::to_string(K) + rows[0].substr(rows[0].find('\t'));
    rows[3] = std::to_string(10 * std::stoi(rows[3])) + rows[3].substr(rows[3].find('\t'));
    std::string set;
    for (const std::string &row : rows) set += row + "\n";
    write_file(ref.file("KORVEL-EM.set"), set);
    if (gnet) write_file(ref.file("KORVEL-GNET.set"), kGnetSet);
    EXPECT_EQ(run_program(program_path("KORVEL-EM"), ref.path()).status, 0);
    if (gnet) {
        EXPECT_EQ(run_program(program_path("KORVEL-GNET"), ref.path()).status, 0);
    }
    return tree_of(ref.path(), "data.txt");
}

TEST(KorvelScan, EachFolderIsTheProgramsRunWithItsSdimAndTheTableAgreesWithBicDat)
{
    TempDir d;
    scan_inputs(d, 40, 2, 300);
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"3", "1-2", "--holdout", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Best sdim by the BIC: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Best sdim by the held-out log-likelihood: "), std::string::npos) << r.out;
    /* the held-out cells are said once, not as missing cells of data.txt at every held-out fit */
    EXPECT_NE(r.err.find("Holding out 52 observed cells of data.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Data file \"data.txt\""), std::string::npos) << r.err;

    std::vector<std::string> lines = cells_of(read_file(d.file("scan/scan.tsv")), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sdim\tnparams\tllh\tbic\theldout_llh\tmonotone\tconverged\tkept_start\titerations\tseconds\tstatus");
    for (int K = 1; K <= 3; K++) {
        SCOPED_TRACE(K);
        const std::string dir = d.file("scan/sdim-" + std::to_string(K));
        EXPECT_EQ(tree_of(dir, "holdout"), reference_run(d, K, read_file(d.file("data.txt")), true));
        EXPECT_EQ(tree_of(dir + "/holdout"), reference_run(d, K, read_file(d.file("scan/holdout_data.txt")), false));
        std::vector<std::string> row = cells_of(lines[static_cast<size_t>(K)], '\t'),
                                 bic = cells_of(cells_of(read_file(dir + "/bic.dat"), '\n')[0], '\t');
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(K));
        EXPECT_EQ(row[2], bic[3]) << "llh";
        EXPECT_EQ(row[3], bic[4]) << "BIC";
        EXPECT_EQ(row[10], "ok");
        EXPECT_LT(std::stod(row[4]), 0.0) << "held-out log-density";
    }
    /* every held-out cell is listed, and NA in the held-out data */
    std::vector<std::string> held = cells_of(read_file(d.file("scan/holdout_cells.tsv")), '\n');
    EXPECT_EQ(held[0], "gene\treplicate\ttime\tvalue");
    EXPECT_EQ(held.size() - 1, static_cast<size_t>(std::lround(0.1 * 40 * 13)));

    /* a real reader of the table */
    if (run_program("/usr/bin/python3", d.path(), {}, {"-c", "import pandas"}).status == 0) {
        RunResult p = run_program("/usr/bin/python3", d.path(), {},
                                  {"-c", "import pandas as pd; t = pd.read_csv('scan/scan.tsv', sep='\\t'); "
                                         "print(len(t), t['sdim'].dtype, t['bic'].dtype, t['heldout_llh'].dtype, "
                                         "t['converged'].dtype, t['status'].dtype)"});
        EXPECT_EQ(p.out, "3 int64 float64 float64 bool object\n") << p.err;
    }

    /* run again with nothing changed: nothing is fitted and every file stays as it was */
    const Tree before = tree_of(d.file("scan"));
    RunResult again = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-3", "--holdout", "0.1"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("fitting"), std::string::npos) << again.err;
    EXPECT_EQ(tree_of(d.file("scan")), before);

    /* a folder without the iteration trace (written by an earlier version) is fitted again */
    ASSERT_EQ(unlink(d.file("scan/sdim-2/holdout/em_trace.tsv").c_str()), 0);
    RunResult older = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-3", "--holdout", "0.1"});
    ASSERT_EQ(older.status, 0) << older.err;
    EXPECT_NE(older.err.find("sdim 2: the set of result files (the folder has no em_trace.tsv) changed since it was "
                             "fitted; fitting it again."),
              std::string::npos)
        << older.err;
    EXPECT_EQ(older.err.find("sdim 1: the set"), std::string::npos) << "the other values are kept";
    EXPECT_EQ(without_seconds(tree_of(d.file("scan"))), without_seconds(before));

    /* changed settings refit every value, and say so */
    write_file(d.file("KORVEL-GNET.set"), "4\n");
    RunResult changed = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2", "--holdout", "0.1"});
    EXPECT_NE(changed.err.find("sdim 2: KORVEL-GNET.set changed since it was fitted; fitting it again."),
              std::string::npos)
        << changed.err;
}

/* A warning of a fit without the held-out cells says so; the value's own fit's warning does not. */
/* The data cells of a data file text as (gene, replicate, time) -> its text, NA cells left out. */
std::map<std::string, std::string> observed_of(const std::string &data)
{
    std::vector<std::string> lines = cells_of(data, '\n');
    std::vector<std::string> rep = cells_of(lines[0], '\t'), time = cells_of(lines[1], '\t');
    std::map<std::string, std::string> cells;
    for (size_t i = 2; i < lines.size(); i++) {
        std::vector<std::string> c = cells_of(lines[i], '\t');
        for (size_t j = 1; j < c.size(); j++)
            if (c[j] != "NA") cells[c[0] + "\t" + rep[j] + "\t" + time[j]] = c[j];
    }
    return cells;
}

TEST(KorvelScanFolds, EachCellIsHeldOutOnceAndEachFoldsFolderIsTheProgramsRunWithoutIt)
{
    TempDir d;
    scan_inputs(d, 30, 2, 300);
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-3", "--folds", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = cells_of(r.out, '\n');
    EXPECT_EQ(out.back().rfind("Chosen sdim: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Best sdim by the mean held-out log-likelihood: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("in 3 folds, seed 3 (scan/fold_cells.tsv)"), std::string::npos) << "the settings' base";

    /* every observed cell in one fold at most, the folds of nearly equal size, and each fold's data
     * the data with exactly its cells missing */
    const std::map<std::string, std::string> all = observed_of(read_file(d.file("data.txt")));
    std::vector<std::string> listed = cells_of(read_file(d.file("scan/fold_cells.tsv")), '\n');
    EXPECT_EQ(listed[0], "gene\treplicate\ttime\tvalue\tfold");
    std::map<std::string, int> fold_of;
    std::vector<size_t> size(3, 0);
    for (size_t k = 1; k < listed.size(); k++) {
        std::vector<std::string> c = cells_of(listed[k], '\t');
        ASSERT_EQ(c.size(), 5u);
        const std::string key = c[0] + "\t" + c[1] + "\t" + c[2];
        EXPECT_EQ(all.at(key), c[3]);
        EXPECT_TRUE(fold_of.emplace(key, std::stoi(c[4])).second) << key << " is in two folds";
        size.at(static_cast<size_t>(std::stoi(c[4]) - 1))++;
    }
    EXPECT_GE(fold_of.size(), all.size() * 95 / 100) << "only cells a fit needs are given back";
    for (size_t n : size) EXPECT_NEAR(static_cast<double>(n), all.size() / 3.0, 0.05 * all.size()) << n;
    for (int F = 1; F <= 3; F++) {
        std::map<std::string, std::string> kept = observed_of(read_file(d.file("scan/fold-" + std::to_string(F) + "_data.txt")));
        for (const auto &c : all)
            EXPECT_EQ(kept.count(c.first) == 0, fold_of.count(c.first) && fold_of.at(c.first) == F) << c.first;
    }

    /* each fold's folder is KORVEL-EM's run on its data; the row's score the folds' mean with its
     * standard error */
    std::vector<std::string> lines = cells_of(read_file(d.file("scan/scan.tsv")), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sdim\tnparams\tllh\tbic\theldout_llh\tmonotone\tconverged\tkept_start\titerations\tseconds\t"
                        "status\theldout_se\tfold_1\tfold_2\tfold_3");
    for (int K = 1; K <= 3; K++) {
        SCOPED_TRACE(K);
        const std::string dir = d.file("scan/sdim-" + std::to_string(K));
        EXPECT_EQ(tree_of(dir, "fold-"), reference_run(d, K, read_file(d.file("data.txt")), true));
        for (int F = 1; F <= 3; F++)
            EXPECT_EQ(tree_of(dir + "/fold-" + std::to_string(F)),
                      reference_run(d, K, read_file(d.file("scan/fold-" + std::to_string(F) + "_data.txt")), false));
        std::vector<std::string> row = cells_of(lines[static_cast<size_t>(K)], '\t');
        ASSERT_EQ(row.size(), 15u);
        double f[3] = {std::stod(row[12]), std::stod(row[13]), std::stod(row[14])}, m = (f[0] + f[1] + f[2]) / 3;
        double sd = std::sqrt(((f[0] - m) * (f[0] - m) + (f[1] - m) * (f[1] - m) + (f[2] - m) * (f[2] - m)) / 2);
        EXPECT_NEAR(std::stod(row[4]), m, 1e-14);
        EXPECT_NEAR(std::stod(row[11]), sd / std::sqrt(3.0), 1e-14);
        EXPECT_GT(sd, 0.0) << "the folds score differently";
    }

    /* run again: nothing is fitted; another seed draws other folds and fits every value again */
    const Tree before = tree_of(d.file("scan"));
    RunResult again = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-3", "--folds", "3", "--seed", "3"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("fitting"), std::string::npos) << "--seed 3 is the settings' base: " << again.err;
    EXPECT_EQ(tree_of(d.file("scan")), before);
    EXPECT_EQ(again.out, r.out);
    RunResult other = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2", "--folds", "3", "--seed", "7"});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.err.find("sdim 2: --folds or --seed changed since it was fitted; fitting it again."),
              std::string::npos)
        << other.err;
    EXPECT_NE(read_file(d.file("scan/fold_cells.tsv")), before.at("fold_cells.tsv"));
}

TEST(KorvelScan, TheHeldOutFitsWarningsAreNamedAsTheirs)
{
    TempDir d;
    scan_inputs(d, 20, 1, 5, 0.0);
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2", "--holdout", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    /* the scan's fits go on past nloop = 5, to 50 E-steps */
    EXPECT_NE(r.err.find("Each start goes on past nloop = 5 until it converges, to at most 50 E-steps"), std::string::npos)
        << r.err;
    const std::string late = "the kept run (start 1) did not converge in nloop = 50 E-steps";
    EXPECT_NE(r.err.find("\nWarning: " + late), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nWarning: in the fit without the held-out cells, " + late), std::string::npos) << r.err;
}

TEST(KorvelScan, BicAndHeldOutScorePickTheTrueNumberOfModulesOfSimulatedData)
{
    for (const char *seed : {"11", "12"}) {
        SCOPED_TRACE(seed);
        TempDir d;
        ASSERT_EQ(run_program(program_path("korvel-sim"), d.path(), {},
                              {"-g", "120", "-k", "4", "-t", "10", "-r", "3", "-s", seed, "-o", "."})
                      .status,
                  0);
        EMset s = test_settings(2, 2, 600, 1);
        s.accel = 1;
        write_file(d.file("KORVEL-EM.set"), settings_text(s));
        RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2-8", "--holdout", "0.1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Best sdim by the BIC: 4\nBest sdim by the held-out log-likelihood: 4\n"), std::string::npos)
            << r.out;
        if (std::string(seed) != "11") continue;
        RunResult folds = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2-8", "--folds", "5"});
        ASSERT_EQ(folds.status, 0) << folds.err;
        EXPECT_EQ(cells_of(folds.out, '\n').back().rfind("Chosen sdim: 4 (", 0), 0u) << folds.out;
    }
}

/* Killed (SIGKILL) four times in one directory, each once a fit has written a checkpoint in that
 * run, then left to finish: the scan ends with the files of an uninterrupted one and its fits say
 * they resumed. The fits run side by side, so a point is a fit that got further, in whichever fit;
 * a run that ended before its kill is taken again from the directory as it was before it. */
class KorvelScanKilled : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KorvelScanKilled, KilledAndRunAgainEndsWithTheFilesOfAnUninterruptedScan)
{
    TempDir ref, d, before;
    /* cond 0: no fit converges, each start makes the scan's 10 x nloop = 1500 E-steps */
    scan_inputs(ref, 600, 3, 150, 0.0);
    scan_inputs(d, 600, 3, 150, 0.0);
    const std::vector<std::string> args = GetParam();
    ASSERT_EQ(run_program(program_path("KORVEL-SCAN"), ref.path(), {}, args).status, 0);
    /* the checkpoints of fits (a value's and its held-out fits') written since the time t */
    const auto checkpoints = [&](fs::file_time_type t) {
        int n = 0;
        std::error_code ec;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(d.file("scan"), ec))
            n += e.path().filename() == "KORVEL-EM.checkpoint" && fs::last_write_time(e.path(), ec) >= t;
        return n;
    };
    const int points = 4, attempts = 12;
    int kills = 0, tries = 0;
    for (int k = 0; k < points; k++) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        const std::string snapshot = before.file("at-" + std::to_string(kills));
        copy_tree(d.path(), snapshot);
        bool hit = false;
        for (int a = 0; a < attempts && !hit; a++) {
            if (a > 0) restore_tree(d.path(), snapshot);
            tries++;
            TempDir out;
            fs::create_directories(d.file("scan"));
            DirWatch watch(d.path());
            /* a checkpoint written by this run: a fit has got further */
            write_file(out.file("started"), "");
            const fs::file_time_type t0 = fs::last_write_time(out.file("started"));
            const int pid = start_program(program_path("KORVEL-SCAN"), d.path(), out.file("err"),
                                          {"KORVEL_CHECKPOINT_SECONDS=0.05"}, args);
            const bool reached = watch.wait_until(pid, [&] { return checkpoints(t0) > 0; });
            const int st = reached ? stop_program(pid, SIGKILL) : wait_program(pid);
            const std::string err = read_file(out.file("err"));
            if (WIFEXITED(st)) {
                /* it ended before the kill */
                EXPECT_EQ(WEXITSTATUS(st), 0) << err;
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st << "\n" << err;
            hit = reached && checkpoints(t0) > 0;
        }
        ASSERT_TRUE(hit) << "not killed in a fit in " << attempts << " attempts";
        kills++;
    }
    RecordProperty("attempts", tries);
    EXPECT_EQ(kills, points);
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Resuming from KORVEL-EM.checkpoint: start "), std::string::npos) << r.err;
    Tree got = tree_of(d.file("scan"));
    for (const auto &e : got) EXPECT_EQ(e.first.find(".tmp"), std::string::npos) << "left behind: " << e.first;
    EXPECT_EQ(without_seconds(got), without_seconds(tree_of(ref.file("scan"))));
}

INSTANTIATE_TEST_SUITE_P(HeldOutAndFolds, KorvelScanKilled,
                         ::testing::Values(std::vector<std::string>{"1-3", "--holdout", "0.05"},
                                           std::vector<std::string>{"1-3", "--folds", "3"}));

TEST(KorvelScan, TheTemporariesAKilledScanLeftInScanAreRemovedAndNothingElse)
{
    TempDir d;
    scan_inputs(d, 20, 2, 100);
    fs::create_directory(d.file("scan"));
    for (const char *f : {"scan/.sdim-2.inputs.tmp.AbC123", "scan/scan.tsv.tmp.XyZ789", "scan/notes.txt",
                          "scan/notes.tmp.txt"})
        write_file(d.file(f), "x\n");
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(d.file("scan/.sdim-2.inputs.tmp.AbC123")));
    EXPECT_FALSE(file_exists(d.file("scan/scan.tsv.tmp.XyZ789")));
    EXPECT_TRUE(file_exists(d.file("scan/notes.txt")));
    EXPECT_TRUE(file_exists(d.file("scan/notes.tmp.txt")));
}

TEST(KorvelScan, ValuesThatFailAreMarkedAndTheScanGoesOn)
{
    TempDir d;
    scan_inputs(d, 20, 2, 50);
    /* a gene of values near the largest double: every start of every value fails */
    std::string data = read_file(d.file("data.txt"));
    size_t row = data.find('\n', data.find('\n') + 1) + 1;
    std::string first = data.substr(row, data.find('\n', row) - row), big;
    for (const std::string &c : cells_of(first, '\t')) big += big.empty() ? c : "\t" + std::to_string(std::stod(c) * 1e170);
    write_file(d.file("data.txt"), data.substr(0, row) + big + data.substr(data.find('\n', row)));
    RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The fit failed for sdim 1, 2: every start failed numerically"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sdim 2: every start of the fit without fold 3 failed numerically"), std::string::npos) << r.err;
    /* never the choice, and the last line says there is none */
    EXPECT_NE(r.out.find("Warning: sdim 1, 2 have no held-out score"), std::string::npos) << r.out;
    EXPECT_EQ(cells_of(r.out, '\n').back(), "Chosen sdim: none (no value has a held-out score over every fold)");
    std::vector<std::string> lines = cells_of(read_file(d.file("scan/scan.tsv")), '\n');
    ASSERT_EQ(lines.size(), 3u);
    for (size_t k = 1; k < 3; k++) {
        std::vector<std::string> c = cells_of(lines[k], '\t');
        ASSERT_EQ(c.size(), 17u) << lines[k];
        EXPECT_EQ(c[10], "failed") << lines[k];
        for (size_t j = 11; j < c.size(); j++) EXPECT_EQ(c[j], "NA") << lines[k];
    }
    EXPECT_TRUE(file_exists(d.file("scan/sdim-2/bic.dat")));
    EXPECT_TRUE(file_exists(d.file("scan/sdim-2/fold-5/bic.dat")));
}

TEST(KorvelScan, RefusesMalformedArgumentsBeforeAnyFit)
{
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "no value of sdim given"},
        {{"0"}, "sdim 0 is not a number of modules for these data: give values from 1 to 20"},
        {{"2", "21"}, "sdim 21 is not a number of modules"},
        {{"2-x"}, "\"2-x\" is not a number of modules or a range of them"},
        {{"--holdout", "1.5", "2"}, "--holdout \"1.5\" is not a share of the cells"},
        {{"2", "--holdout"}, "--holdout needs a share of the cells"},
        {{"--frob", "2"}, "Unknown option \"--frob\".\nUsage: KORVEL-SCAN"},
        {{"--folds", "1", "2"}, "--folds \"1\" is not a number of folds: give a whole number from 2 to 100"},
        {{"--folds=x", "2"}, "--folds \"x\" is not a number of folds"},
        {{"2", "--folds"}, "--folds needs a number of folds"},
        {{"--folds", "3", "--holdout", "0.1", "2"}, "--holdout and --folds are two ways of holding cells out"},
        {{"--seed", "-1", "2"}, "--seed \"-1\" is not a seed"},
        {{"--seed", "4294967296", "2"}, "--seed \"4294967296\" is not a seed"},
        {{"--folds", "0", "--seed", "3", "2"}, "--seed draws the held-out cells: it means nothing with --folds 0"},
    };
    for (const Case &c : cases) {
        TempDir d;
        scan_inputs(d, 20, 1, 10);
        RunResult r = run_program(program_path("KORVEL-SCAN"), d.path(), {}, c.args);
        EXPECT_EQ(r.status, c.says.find("Usage") != std::string::npos ? 2 : 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(d.file("scan"))) << c.says;
    }
    TempDir d;
    RunResult h = run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("Usage: KORVEL-SCAN [--folds K] [--seed S] [--holdout F] SDIM...\n", 0), 0u) << h.out;
}

TEST(KorvelScanMpi, EveryNumberOfRanksWritesTheSingleProcesssFiles)
{
    const std::string mpiexec = KORVEL_MPIEXEC;
    if (mpiexec.empty()) GTEST_SKIP() << "KORVEL-SCAN-MPI is not built: CMake found no MPI";
    if (access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "the MPI launcher " << mpiexec << " is missing";
    ASSERT_TRUE(file_exists(program_path("KORVEL-SCAN-MPI"))) << "MPI was found but KORVEL-SCAN-MPI was not built";
    for (const std::vector<std::string> &scan :
         {std::vector<std::string>{"1-3", "--holdout", "0.1"}, std::vector<std::string>{"1-3", "--folds", "3"}}) {
    SCOPED_TRACE(scan.back());
    TempDir one;
    scan_inputs(one, 30, 3, 200);
    RunResult single = run_program(program_path("KORVEL-SCAN"), one.path(), {}, scan);
    ASSERT_EQ(single.status, 0) << single.err;
    for (int np : {1, 2, 4}) {
        SCOPED_TRACE(np);
        TempDir many;
        scan_inputs(many, 30, 3, 200);
        std::vector<std::string> args = {"--oversubscribe", "-np", std::to_string(np)};
        if (geteuid() == 0) args.insert(args.begin(), "--allow-run-as-root");
        args.push_back(program_path("KORVEL-SCAN-MPI"));
        args.insert(args.end(), scan.begin(), scan.end());
        RunResult r = run_program(mpiexec, many.path(), {"OMPI_MCA_btl=self,vader", "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"},
                                  args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, single.out);
        EXPECT_EQ(without_seconds(tree_of(many.file("scan"))), without_seconds(tree_of(one.file("scan"))));
    }
    }
}

} // namespace
