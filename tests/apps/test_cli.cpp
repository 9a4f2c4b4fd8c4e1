/* The command-line conventions every program shares: --help and --version on standard output with
 * status 0, an unknown option refused with the usage and status 2, and -C DIR the same as starting
 * in DIR. */
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "settings/em_settings.h"
#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

TEST(ProgramConventions, HelpVersionAndUnknownOptions)
{
    const char *programs[] = {"KORVEL-EM", "KORVEL-GNET", "KORVEL-SCAN", "KORVEL-EDGES", "KORVEL-REPORT", "KORVEL-PREP", "korvel-sim",
                              "korvel-settings"};
    for (const char *p : programs) {
        SCOPED_TRACE(p);
        TempDir d;
        RunResult h = run_program(program_path(p), d.path(), {}, {"--help"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out.rfind("Usage: ", 0), 0u) << h.out;
        EXPECT_EQ(h.err, "");
        RunResult v = run_program(program_path(p), d.path(), {}, {"--version"});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, std::string(p) + " 1.0.0\n");
        RunResult u = run_program(program_path(p), d.path(), {}, {"--frobnicate"});
        EXPECT_EQ(u.status, 2) << u.err;
        EXPECT_NE(u.err.find("Usage: "), std::string::npos) << u.err;
        EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{}) << "nothing written";
    }
    const std::string mpiexec = KORVEL_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) return;
    for (const char *p : {"KORVEL-EM-MPI", "KORVEL-SCAN-MPI"}) {
        TempDir d;
        std::vector<std::string> args = {"--oversubscribe", "-np", "2"};
        if (geteuid() == 0) args.insert(args.begin(), "--allow-run-as-root");
        args.push_back(program_path(p));
        args.push_back("--version");
        /* the MPI library keeps allocations to the end of the process */
        RunResult v = run_program(mpiexec, d.path(), {"OMPI_MCA_btl=self,vader", "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"}, args);
        EXPECT_EQ(v.status, 0) << p << v.err;
        EXPECT_EQ(v.out, std::string(p) + " 1.0.0\n") << "rank 0 alone";
    }
}

TEST(ProgramConventions, DashCRunsInTheDirectoryAsIfStartedThere)
{
    TempDir there, here, elsewhere;
    for (const TempDir *d : {&there, &here}) {
        write_file(d->file("data.txt"), small_data_text(20, 3));
        write_file(d->file("KORVEL-EM.set"), settings_text(test_settings(2, 2, 50, 1)));
        write_file(d->file("KORVEL-GNET.set"), "3\n");
    }
    for (const char *p : {"KORVEL-EM", "KORVEL-GNET", "KORVEL-EDGES"}) {
        ASSERT_EQ(run_program(program_path(p), here.path()).status, 0) << p;
        ASSERT_EQ(run_program(program_path(p), elsewhere.path(), {}, {"-C", there.path()}).status, 0) << p;
    }
    EXPECT_EQ(files_in(there.path()), files_in(here.path()));
    EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{});
    RunResult bad = run_program(program_path("KORVEL-EM"), elsewhere.path(), {}, {"-C", there.file("nowhere")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Cannot run in"), std::string::npos) << bad.err;
}

} // namespace

namespace {

/* korvel-settings names every row of the settings file in its help, and its help says truly how
 * many rows each choice of the optional rows writes. */
TEST(KorvelSettings, HelpNamesEveryRowAndTheRowsWritten)
{
    TempDir d;
    RunResult h = run_program(program_path("korvel-settings"), d.path(), {}, {"--help"});
    ASSERT_EQ(h.status, 0);
    for (const EMsetRow &r : EMset_rows) EXPECT_NE(h.out.find(std::string(" ") + r.name), std::string::npos) << r.name;
    struct Case {
        std::vector<std::string> args;
        int rows;
    };
    for (const Case &c : std::vector<Case>{{{"accel=0", "init=0"}, 15}, {{"init=0"}, 16}, {{}, SET_NROWS}}) {
        RunResult r = run_program(program_path("korvel-settings"), d.path(), {}, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.rows) << r.out;
    }
}

} // namespace
