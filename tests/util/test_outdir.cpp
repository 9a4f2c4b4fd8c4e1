/* OutDir: a claimed directory is locked against another process, a second claim in this process
 * is taken as it is, the stale temporary files of the claimed names go (and nothing else), and a
 * directory that takes no new file is refused naming it. */
#include "util/outdir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/small_disk.h"
#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

std::string real_path(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) != nullptr ? buf : p;
}

const char *const kNames[] = {"bic.dat", "scan/scan.tsv"};

TEST(OutDir, ClaimRemovesTheStaleTemporariesOfItsNamesOnly)
{
    TempDir d;
    ASSERT_EQ(mkdir(d.file("scan").c_str(), 0777), 0);
    const struct {
        const char *name;
        bool removed;
    } cases[] = {
        {"bic.dat.tmp.Q1w2E3", true},       {"scan/scan.tsv.tmp.000000", true}, {".KORVEL.tmp.zZ9yY8", true},
        {"bic.dat", false},                 {"scan/scan.tsv", false},           {"eigen.dat.tmp.Q1w2E3", false},
        {"scan.tsv.tmp.Q1w2E3", false},     {"bic.dat.tmp.Q1w2E", false},       {"notes.txt", false},
    };
    for (const auto &c : cases) write_file(d.file(c.name), "x");
    RunResult r = run_in_child([&] { OutDir_claim(d.path().c_str(), kNames, 2); });
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &c : cases) EXPECT_EQ(file_exists(d.file(c.name)), !c.removed) << c.name;
}

/* The child that claims first holds the directory until it is told to end; meanwhile a claim from
 * another process is refused in one line and removes nothing, and the holder's own second claim
 * goes through. */
TEST(OutDir, DirectoryClaimedByAnotherProcessIsRefused)
{
    TempDir d;
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        std::string why;
        char c = OutDir_try_claim(d.path().c_str(), kNames, 2, &why) == TRUE &&
                         OutDir_try_claim(d.path().c_str(), kNames, 2, &why) == TRUE
                     ? 'y'
                     : 'n';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) < 0) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "the holder could not claim the directory twice";
    write_file(d.file("bic.dat.tmp.Q1w2E3"), "the holder's\n");
    RunResult r = run_in_child([&] { OutDir_claim(d.path().c_str(), kNames, 2); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Another KORVEL program is running in the directory \"" + real_path(d.path()) +
                         "\"; wait for it to end or run this one in another directory.\n");
    EXPECT_TRUE(file_exists(d.file("bic.dat.tmp.Q1w2E3"))) << "a refused claim removed a file";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int st = 0;
    waitpid(holder, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    /* the lock goes with its holder */
    r = run_in_child([&] { OutDir_claim(d.path().c_str(), kNames, 2); });
    EXPECT_EQ(r.status, 0) << r.err;
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
}

TEST(OutDir, DirectoryThatTakesNoFileIsRefusedNamingIt)
{
    TempDir d;
    const std::string missing = d.file("missing");
    RunResult r = run_in_child([&] { OutDir_claim(missing.c_str(), kNames, 2); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write result files in the directory \"" + missing + "\": No such file or directory.\n");
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace for a read-only directory";
    SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
    ASSERT_TRUE(disk.make_read_only());
    r = run_in_child([&] { OutDir_claim(disk.path().c_str(), kNames, 2); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write result files in the directory \"" + real_path(disk.path()) +
                         "\": Read-only file system.\n");
    EXPECT_EQ(list_dir(disk.path()), std::vector<std::string>{});
}

}  // namespace
