/* Result files that cannot be written: a directory that refuses new files, which every program
 * must find out before its work and name in one line, and a disk that fills up while the results
 * are written, where KORVEL-EM and KORVEL-GNET must stop with status 1 and a message naming the
 * file. Either way every earlier result file stays as it was.
 * The small disks are tmpfs mounts in a mount namespace of this test process alone (root only;
 * the tests skip where that is not possible). */
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/settings_text.h"
#include "tests/common/small_disk.h"
#include "tests/common/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;

const char *const kEm = "KORVEL-EM";
const char *const kGnet = "KORVEL-GNET";
const char *const kFiller = "filler";

/* The inputs of both programs, 40 genes; base and L vary so that two runs write different results. */
Files inputs(const std::string &base, const std::string &L)
{
    return {{"data.txt", small_data_text(40, 7)},
            {"KORVEL-EM.set", settings_text(test_settings(2, 1, 30, 1), {{"base", base}})},
            {"KORVEL-GNET.set", L + "\n"}};
}

void write_all(const std::string &dir, const Files &files)
{
    for (const auto &f : files) write_file(dir + "/" + f.first, f.second);
}

/* Both programs run in dir; the files afterwards. */
Files run_both(const std::string &dir)
{
    for (const char *prog : {kEm, kGnet}) {
        RunResult r = run_program(program_path(prog), dir);
        EXPECT_EQ(r.status, 0) << prog << ": " << r.err;
    }
    return files_in(dir);
}

TEST(OutputFailureDeathTest, DirectoryThatRefusesFilesStopsEveryProgramBeforeItsWork)
{
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<TempDir> plain;
    std::string dir, reason;
    if (geteuid() != 0) { /* chmod stops anyone but root */
        plain.reset(new TempDir());
        dir = plain->path();
        reason = strerror(EACCES);
    } else {
        if (!private_mounts()) GTEST_SKIP() << "no private mount namespace for the read-only directory";
        disk.reset(new SmallDisk(1 << 20));
        if (!disk->mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
        dir = disk->path();
        reason = strerror(EROFS);
    }
    write_all(dir, inputs("3", "2"));
    Files before = run_both(dir);
    ASSERT_TRUE(before.count("bic.dat") && before.count("gnet_display.dat"));
    write_file(dir + "/expr.csv", "id,s1,s2\ngA,0.1,0.2\ngB,1.1,1.4\n");
    write_file(dir + "/samples.tsv", "time\tsample\treplicate\n0\ts1\tA\n1\ts2\tA\n");
    before = files_in(dir);
    if (disk) {
        ASSERT_TRUE(disk->make_read_only());
    } else {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    }
    /* KORVEL-EM would otherwise fit the whole model first; KORVEL-SCAN would fit every value */
    const std::vector<std::pair<const char *, std::vector<std::string>>> programs = {
        {kEm, {}},
        {kGnet, {}},
        {"KORVEL-EDGES", {}},
        {"KORVEL-PREP", {"--expr", "expr.csv", "--samples", "samples.tsv"}},
        {"KORVEL-SCAN", {"1", "2"}},
        {"KORVEL-REPORT", {}},
    };
    for (const auto &p : programs) {
        RunResult r = run_program(program_path(p.first), dir, {}, p.second);
        EXPECT_EQ(r.signal, 0) << p.first;
        EXPECT_EQ(r.status, 1) << p.first;
        EXPECT_EQ(r.err, "Cannot write result files in the directory \"" + dir + "\": " + reason + ".\n") << p.first;
        EXPECT_EQ(r.out, "") << p.first;
    }
    EXPECT_EQ(files_in(dir), before);
    if (!disk) chmod(dir.c_str(), 0700);
}

/* Runs the program with the new inputs over the old results on a disk left with `pages` free
 * blocks, for every number of free blocks from none to enough. Every run that fails must name the
 * file it could not write, leave that file as it was and every other result file whole (old or
 * new), and leave no temporary file. Both programs put their files in place together once all are
 * complete, so a failed run leaves every earlier result file as it was. */
void fill_disk_while_writing(const char *prog)
{
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
    const Files old_in = inputs("3", "2"), new_in = inputs("5", "10");
    Files old_out, new_out; /* every file after a run of both programs in a plain directory */
    {
        TempDir a, b;
        write_all(a.path(), old_in);
        old_out = run_both(a.path());
        write_all(b.path(), new_in);
        new_out = run_both(b.path());
    }
    /* KORVEL-GNET reads the model files of the new run */
    Files start = old_out, want = new_out;
    if (std::string(prog) == kEm) {
        for (const char *f : {"module_display.dat", "gnet_display.dat", "modules.tsv", "network_edges.tsv",
                              "network_nodes.tsv", "network.graphml", "module_network.tsv", "module_nodes.tsv"})
            want[f] = old_out[f];
    } else {
        for (const char *f : {"projection_matrix.dat", "system_matrix.dat", "eigen.dat"}) start[f] = new_out[f];
        for (const char *f : {"bic.dat", "starts.tsv", "em_trace.tsv", "observation_matrix.dat", "variance_obserbation.dat",
                              "initial_state.dat", "state_prediction.dat", "state_filtering.dat", "state_smoothing.dat",
                              "data_prediction.dat", "data_filtering.dat", "data_smoothing.dat"})
            want[f] = old_out[f];
    }
    for (const auto &f : new_in) start[f.first] = f.second;
    const std::regex msg("Cannot write result file \"([a-z_]+\\.(?:dat|tsv|graphml))\": No space left on device\\.\n");
    int midway = 0, mixed = 0; /* failures after some blocks were written; with new files among old */
    bool succeeded = false;
    for (unsigned long pages = 0; pages < 64 && !succeeded; pages++) {
        SCOPED_TRACE("free blocks: " + std::to_string(pages));
        SmallDisk disk(1 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
        write_all(disk.path(), start);
        ASSERT_TRUE(disk.leave_free(pages));
        RunResult r = run_program(program_path(prog), disk.path());
        ASSERT_EQ(r.signal, 0);
        Files after = files_in(disk.path());
        after.erase(kFiller);
        /* a failed KORVEL-EM keeps its finished fit for the next run when there was room for it */
        if (r.status != 0 && std::string(prog) == kEm) after.erase("KORVEL-EM.checkpoint");
        ASSERT_EQ(after.size(), start.size()) << "a result file was added or a temporary file left";
        if (r.status == 0) {
            succeeded = true;
            for (const auto &f : want) EXPECT_EQ(after[f.first], f.second) << f.first;
            continue;
        }
        midway += pages > 0;
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, msg)) << r.err;
        const std::string bad = m[1];
        EXPECT_EQ(after[bad], start[bad]) << "the file that could not be written keeps its earlier content";
        bool some_new = false;
        for (const auto &f : after) {
            bool is_old = f.second == start[f.first], is_new = f.second == want[f.first];
            EXPECT_TRUE(is_old || is_new) << f.first << " is neither the earlier nor the new file";
            some_new = some_new || (!is_old && is_new);
        }
        mixed += some_new;
    }
    EXPECT_TRUE(succeeded) << "the run never had room enough";
    EXPECT_GT(midway, 0) << "no write failed part of the way through";
    EXPECT_EQ(mixed, 0) << "a failed run replaced some of the earlier result files";
}

TEST(OutputFailureDeathTest, FullDiskDuringKorvelEmKeepsTheEarlierResults) { fill_disk_while_writing(kEm); }

TEST(OutputFailureDeathTest, FullDiskDuringKorvelGnetKeepsTheEarlierResults) { fill_disk_while_writing(kGnet); }

}  // namespace
