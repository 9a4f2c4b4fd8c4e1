/* KORVEL-RUN end to end on the fruit fly example's table: every program's files in one folder and
 * the page's path last; a second run skips every step and changes no file; a changed sample sheet
 * redoes every step; stopped in the scan, it goes on when run again; bad arguments are refused
 * before any step. */
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"
#include "tests/common/watch.h"

namespace {

const std::string kEx = "examples/fruitfly/";

RunResult korvel_run(const TempDir &d, const std::string &samples, const std::vector<std::string> &more = {})
{
    std::vector<std::string> args = {"--expr", source_path(kEx + "expression.csv"), "--samples", samples, "--center",
                                     "--sdim", "2-3", "--folds", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(program_path("KORVEL-RUN"), d.path(), {}, args);
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t a = 0;
    for (size_t b; (b = s.find(sep, a)) != std::string::npos; a = b + 1) out.push_back(s.substr(a, b - a));
    if (a < s.size()) out.push_back(s.substr(a));
    return out;
}

std::string real_path(const std::string &p)
{
    char *r = realpath(p.c_str(), nullptr);
    std::string out = r != nullptr ? r : p;
    free(r);
    return out;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

TEST(KorvelRun, TheWholeAnalysisThenNothingToDoThenEverythingAgainForANewSheet)
{
    TempDir d;
    /* the folder's own settings are used (short fits), and KORVEL-GNET.set is made */
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(2, 2, 300, 1)));
    RunResult r = korvel_run(d, source_path(kEx + "samples.tsv"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *f : {"data.txt", "time_grid.tsv", "scan/scan.tsv", "bic.dat", "starts.tsv", "modules.tsv",
                          "network.graphml", "gene_edges.tsv", "report.html", "KORVEL-GNET.set", "KORVEL-RUN.steps"})
        EXPECT_TRUE(file_exists(d.file(f))) << f;
    std::vector<std::string> out = split(r.out, '\n');
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), real_path(d.path()) + "/report.html");
    EXPECT_NE(r.out.find("sdim "), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.err, "up to date, skipped"), 0) << r.err;
    /* KORVEL-EM ran at the sdim the scan chose: the settings' sdim row says so */
    const std::string chosen = r.out.substr(r.out.find("sdim ") + 5, 1);
    EXPECT_EQ(read_file(d.file("KORVEL-EM.set")).substr(0, 1), chosen);

    const std::map<std::string, std::string> before = files_in(d.path());
    RunResult again = korvel_run(d, source_path(kEx + "samples.tsv"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count_of(again.err, "up to date, skipped"), 6) << again.err;
    EXPECT_TRUE(files_in(d.path()) == before) << "a second run changed a file";
    EXPECT_EQ(split(again.out, '\n').back(), out.back());

    /* another replicate label in the sheet: data.txt changes, and every step after it runs */
    const std::vector<std::string> rows = split(read_file(source_path(kEx + "samples.tsv")), '\n');
    std::vector<std::string> head = split(rows[0], '\t');
    size_t rep = 0;
    while (rep < head.size() && head[rep] != "replicate") rep++;
    ASSERT_LT(rep, head.size());
    std::string changed = rows[0] + "\n";
    for (size_t i = 1; i < rows.size(); i++) {
        std::vector<std::string> c = split(rows[i], '\t');
        c[rep] = "line" + c[rep];
        for (size_t j = 0; j < c.size(); j++) changed += (j ? "\t" : "") + c[j];
        changed += "\n";
    }
    write_file(d.file("sheet.tsv"), changed);
    RunResult redo = korvel_run(d, d.file("sheet.tsv"));
    ASSERT_EQ(redo.status, 0) << redo.err;
    EXPECT_EQ(count_of(redo.err, "up to date, skipped"), 0) << redo.err;
    EXPECT_NE(read_file(d.file("data.txt")).find("\tline"), std::string::npos);
}

/* SIGTERM while the scan fits: KORVEL-RUN passes it on, waits for the scan to keep its fits and
 * ends with 143 and a line saying how to go on; run again, it skips KORVEL-PREP and ends with the
 * files of a run left alone. */
TEST(KorvelRun, StoppedInTheScanGoesOnWhenRunAgain)
{
    TempDir ref, d, out;
    for (const TempDir *t : {&ref, &d}) write_file(t->file("KORVEL-EM.set"), settings_text(test_settings(2, 2, 1000, 1)));
    ASSERT_EQ(korvel_run(ref, source_path(kEx + "samples.tsv")).status, 0);
    std::vector<std::string> args = {"--expr", source_path(kEx + "expression.csv"), "--samples",
                                     source_path(kEx + "samples.tsv"), "--center", "--sdim", "2-3", "--folds", "2"};
    DirWatch watch(d.path());
    const int pid = start_program(program_path("KORVEL-RUN"), d.path(), out.file("err"),
                                  {"KORVEL_CHECKPOINT_SECONDS=0.05"}, args);
    /* a fit of the scan has written its checkpoint */
    const auto in_a_fit = [&] {
        std::error_code ec;
        if (!std::filesystem::is_directory(d.file("scan"), ec)) return false;
        for (const auto &e : std::filesystem::recursive_directory_iterator(d.file("scan"), ec))
            if (e.path().filename() == "KORVEL-EM.checkpoint") return true;
        return false;
    };
    ASSERT_TRUE(watch.wait_until(pid, in_a_fit)) << "KORVEL-RUN ended before the scan fitted:\n" << read_file(out.file("err"));
    const int st = stop_program(pid, SIGTERM);
    const std::string err = read_file(out.file("err"));
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 143) << err;
    EXPECT_NE(err.find("Interrupted in KORVEL-SCAN: the steps before it are kept; run KORVEL-RUN again here to go on."),
              std::string::npos) << err;
    EXPECT_FALSE(file_exists(d.file("bic.dat"))) << "no step after the scan ran";

    RunResult again = korvel_run(d, source_path(kEx + "samples.tsv"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("KORVEL-PREP: data.txt from the matrix and the sheet: up to date, skipped."), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("Resuming from KORVEL-EM.checkpoint"), std::string::npos) << again.err;
    for (const char *f : {"data.txt", "bic.dat", "starts.tsv", "modules.tsv", "gene_edges.tsv", "KORVEL-EM.set"})
        EXPECT_EQ(read_file(d.file(f)), read_file(ref.file(f))) << f;
}

TEST(KorvelRun, BadArgumentsAreRefusedBeforeAnyStep)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {{"--samples", "s.tsv"}, 2, "KORVEL-RUN needs --expr and --samples."},
        {{"--expr", "e.csv", "--samples", "s.tsv", "--sdim", "x"}, 1, "--sdim \"x\" is not auto"},
        {{"--expr", "e.csv", "--samples", "s.tsv", "--sdim", "2-"}, 1, "--sdim \"2-\" is not auto"},
        {{"--expr", "e.csv", "--samples", "s.tsv", "--bogus"}, 2, "Unknown argument \"--bogus\"."},
    };
    for (const Case &c : cases) {
        TempDir d;
        RunResult r = run_program(program_path("KORVEL-RUN"), d.path(), {}, c.args);
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(list_dir(d.path()).empty()) << c.says;
    }
}

} // namespace
