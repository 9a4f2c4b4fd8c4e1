/* KORVEL-EM stopped by SIGTERM at points over a whole run, the writing of every result file
 * included: no temporary file is ever left, and the result files are all those of the earlier run
 * with the checkpoint of the fit beside them. The points are chosen by what the run shows in its
 * directory (its signal handler, its checkpoint, the temporaries of its result files), and each is
 * counted only when the run says it was stopped there. */
#include <csignal>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"
#include "tests/common/watch.h"

namespace {

using Files = std::map<std::string, std::string>;

const char *const kInterrupted =
    "Interrupted: the fit so far is in KORVEL-EM.checkpoint; run KORVEL-EM again in this directory to go on.\n";
const char *const kStoppedWriting =
    "Interrupted by signal 15: unfinished result files removed, earlier ones left as they were.\n";
/* attempts at a point before the test gives up on reaching it */
const int kAttempts = 12;

struct Stopped {
    int status;      /* wait status */
    std::string err; /* standard error */
    bool reached;    /* the point was seen while the program ran, and SIGTERM sent then */
};

/* The number of temporary result files (NAME.tmp.XXXXXX) in dir. */
int temporaries_in(const std::string &dir)
{
    int n = 0;
    for (const std::string &f : list_dir(dir)) n += is_result_temporary(f);
    return n;
}

/* KORVEL-EM in dir, sent SIGTERM once its handler is in place (ntmp < 0), once the checkpoint is
 * there (ntmp 0) or once ntmp result temporaries are there. */
Stopped run_em_stopped_at(const std::string &dir, int ntmp)
{
    TempDir out;
    DirWatch watch(dir);
    const int pid = start_program(program_path("KORVEL-EM"), dir, out.file("err"), {});
    bool seen;
    if (ntmp < 0) {
        seen = wait_for_handler(pid, SIGTERM);
    } else if (ntmp == 0) {
        seen = watch.wait_until(pid, [&] { return file_exists(dir + "/KORVEL-EM.checkpoint"); });
    } else {
        seen = watch.wait_until(pid, [&] { return temporaries_in(dir) >= ntmp; });
    }
    const int st = seen ? stop_program(pid, SIGTERM) : wait_program(pid);
    return {st, read_file(out.file("err")), seen};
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
    ASSERT_EQ(wait_program(start_program(program_path("KORVEL-EM"), ref.path(), "", {})), 0);
    Files earlier = files_in(ref.path());
    write_file(ref.file("KORVEL-EM.set"), set);
    ASSERT_EQ(wait_program(start_program(program_path("KORVEL-EM"), ref.path(), "", {})), 0);
    Files complete = files_in(ref.path());
    earlier["KORVEL-EM.set"] = set;
    /* every result file but the inputs is written to a temporary first */
    const int nresults = static_cast<int>(complete.size()) - 2;
    ASSERT_GT(nresults, 10);

    /* once the signals are held, at the checkpoint after start 1, and once the temporaries of the
     * first n result files are there, for every n */
    int stopped = 0, attempts = 0;
    for (int point = -1; point <= nresults; point++) {
        const std::string at = point < 0    ? std::string("once its signals are held")
                               : point == 0 ? std::string("at the checkpoint after start 1")
                                            : "once " + std::to_string(point) + " result temporaries are there";
        SCOPED_TRACE(at);
        bool hit = false;
        for (int a = 0; a < kAttempts && !hit; a++) {
            attempts++;
            TempDir d;
            for (const auto &f : earlier) write_file(d.file(f.first), f.second);
            Stopped r = run_em_stopped_at(d.path(), point);
            Files after = files_in(d.path());
            for (const auto &f : after) EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << "left behind: " << f.first;
            ASSERT_TRUE(WIFEXITED(r.status) && (WEXITSTATUS(r.status) == 0 || WEXITSTATUS(r.status) == 143))
                << r.status << "\n" << r.err;
            const bool checkpoint = after.erase("KORVEL-EM.checkpoint") == 1;
            /* it ended, or was stopped once the results were in place: the complete set */
            if (after == complete) continue;
            /* stopped in the fit or while it wrote the results: the checkpoint beside the earlier set */
            EXPECT_TRUE(r.reached && WEXITSTATUS(r.status) == 143) << r.err;
            EXPECT_TRUE(checkpoint && after == earlier) << r.err;
            hit = r.reached && r.err == (point <= 0 ? kInterrupted : kStoppedWriting);
            EXPECT_TRUE(r.err == kInterrupted || r.err == kStoppedWriting) << r.err;
        }
        EXPECT_TRUE(hit) << "not stopped there in " << kAttempts << " attempts";
        stopped += hit;
    }
    RecordProperty("attempts", attempts);
    EXPECT_EQ(stopped, nresults + 2);
}

}  // namespace
