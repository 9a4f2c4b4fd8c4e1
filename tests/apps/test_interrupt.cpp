/* KORVEL-EM stopped by SIGTERM at moments spread over a whole run, the writing of the results
 * included: no temporary file is ever left, and the result files are either all those of the
 * earlier run (with the checkpoint of the fit when it was stopped in the fit) or all those of a
 * complete one. */
#include <csignal>
#include <ctime>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;

/* KORVEL-EM in dir, sent SIGTERM after delay seconds (never when delay < 0); its wait status. */
int run_em_killed_after(const std::string &dir, double delay)
{
    return signal_and_wait(start_program(program_path("KORVEL-EM"), dir, "", {}), SIGTERM, delay);
}

TEST(KorvelEmInterrupt, SigtermAnywhereLeavesNoTemporaryFileAndOneWholeSet)
{
    /* Files of a finished run with other settings (the "earlier" results) and of the run itself. */
    const std::string data = small_data_text(3000, 11);
    const std::string earlier_set = settings_text(test_settings(2, 1, 5, 2));
    const std::string set = settings_text(test_settings(2, 2, 20, 1));
    TempDir ref;
    write_file(ref.file("data.txt"), data);
    write_file(ref.file("KORVEL-EM.set"), earlier_set);
    ASSERT_EQ(run_em_killed_after(ref.path(), -1), 0);
    Files earlier = files_in(ref.path());
    write_file(ref.file("KORVEL-EM.set"), set);
    const double t0 = monotonic_seconds();
    ASSERT_EQ(run_em_killed_after(ref.path(), -1), 0);
    const double whole = monotonic_seconds() - t0;
    Files complete = files_in(ref.path());
    earlier["KORVEL-EM.set"] = set;

    int stopped = 0;
    const int npoints = 16;
    for (int k = 0; k < npoints; k++) {
        TempDir d;
        for (const auto &f : earlier) write_file(d.file(f.first), f.second);
        const int st = run_em_killed_after(d.path(), whole * (k + 0.5) / npoints);
        Files after = files_in(d.path());
        for (const auto &f : after) EXPECT_EQ(f.first.find(".tmp."), std::string::npos) << "left behind: " << f.first;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 143) stopped++;
        /* stopped in the fit, the run leaves its state beside the earlier set */
        const bool checkpoint = after.erase("KORVEL-EM.checkpoint") == 1;
        if (checkpoint) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 143) << st;
        }
        const bool one_set = after == earlier || (!checkpoint && after == complete);
        EXPECT_TRUE(one_set) << "kill point " << k << " of " << npoints << ", status " << st;
        EXPECT_TRUE((WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 143)) ||
                    (WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM))
            << st;
    }
    RecordProperty("stopped_while_writing", stopped);
}

}  // namespace
