/* OutFile putting a set of result files in place: every target checked before the first rename,
 * every file on the disk before its rename and the directory after, a signal once the set is in
 * place letting the program finish, and the reason of a write refused past stdio's buffer.
 * fsync and rename are this executable's own here (defined below), so that a test can see the
 * order of the calls OutFile makes. */
#include "util/outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/small_disk.h"
#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

/* The fsync and rename calls while a test records them: "fsync PATH" and "rename FROM TO". */
std::vector<std::string> *calls = nullptr;

}  // namespace

extern "C" int fsync(int fd)
{
    if (calls != nullptr) {
        char buf[PATH_MAX];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        calls->push_back("fsync " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    if (calls != nullptr) calls->push_back(std::string("rename ") + from + " " + to);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

std::string real_path(const std::string &p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) != nullptr ? buf : p;
}

/* A deferred set of the files names (in dir) with the contents "new NAME\n", put in place. */
void publish_set(const std::string &dir, const std::vector<std::string> &names)
{
    OutFile_defer_publish();
    for (const std::string &n : names) {
        OutFile *of = OutFile_open((dir + "/" + n).c_str());
        fprintf(OutFile_fp(of), "new %s\n", n.c_str());
        OutFile_commit(of);
    }
    OutFile_publish();
}

/* In a child (publishing is deferred for the rest of a process): a set of two files, then a
 * commit without deferring; the calls it made, one a line. */
TEST(OutFilePublish, EveryFileIsOnTheDiskBeforeItsRenameAndTheDirectoryAfterTheLast)
{
    TempDir d;
    const std::string dir = real_path(d.path());
    RunResult r = run_in_child([&] {
        std::vector<std::string> log;
        calls = &log;
        OutFile *single = OutFile_open((dir + "/c.dat").c_str());
        fputs("c\n", OutFile_fp(single));
        OutFile_commit(single);
        publish_set(dir, {"a.dat", "b.dat"});
        calls = nullptr;
        for (const std::string &l : log) printf("%s\n", l.c_str());
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> log;
    for (size_t a = 0, b; (b = r.out.find('\n', a)) != std::string::npos; a = b + 1) log.push_back(r.out.substr(a, b - a));
    for (const char *name : {"a.dat", "b.dat", "c.dat"}) {
        const std::string path = dir + "/" + name;
        size_t renamed = log.size();
        std::string tmp;
        for (size_t k = 0; k < log.size(); k++)
            if (log[k].compare(0, 7, "rename ") == 0 && log[k].size() > path.size() + 8 &&
                log[k].compare(log[k].size() - path.size() - 1, std::string::npos, " " + path) == 0) {
                renamed = k;
                tmp = log[k].substr(7, log[k].size() - path.size() - 8);
            }
        ASSERT_LT(renamed, log.size()) << name << " was not renamed into place:\n" << r.out;
        size_t synced = log.size(), dir_synced = log.size();
        for (size_t k = 0; k < log.size(); k++) {
            if (log[k] == "fsync " + tmp) synced = k;
            if (log[k] == "fsync " + dir && k > renamed && dir_synced == log.size()) dir_synced = k;
        }
        EXPECT_LT(synced, renamed) << name << ": its temporary file is not synced before the rename";
        EXPECT_LT(dir_synced, log.size()) << name << ": the directory is not synced after the rename";
    }
    EXPECT_EQ(read_file(dir + "/b.dat"), "new b.dat\n");
    EXPECT_EQ(read_file(dir + "/c.dat"), "c\n");
}

/* A target that no rename can replace stops the set before any file of it is in place, naming the
 * target. Rows that need root (a mount namespace, another user) are left out without it. */
TEST(OutFilePublish, TargetInTheWayLeavesTheWholeEarlierSet)
{
    const struct {
        const char *what;
        int err;
        bool root;
    } cases[] = {
        {"a directory", EISDIR, false},
        {"a mount point", EBUSY, true},
        {"another user's file in a sticky directory", EPERM, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && geteuid() != 0) continue;
        /* another user must reach the sticky directory: it is made under /tmp, not in a test's own */
        TempDir own;
        char sticky_base[] = "/tmp/korvel-sticky-XXXXXX";
        const bool sticky = c.err == EPERM;
        if (sticky) {
            ASSERT_NE(mkdtemp(sticky_base), nullptr);
        }
        const std::string base = sticky ? std::string(sticky_base) : own.path();
        const std::string dir = base + "/out";
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        write_file(dir + "/a.dat", "old a\n");
        write_file(dir + "/c.dat", "old c\n");
        if (c.err == EISDIR) ASSERT_EQ(mkdir((dir + "/b.dat").c_str(), 0777), 0);
        else write_file(dir + "/b.dat", "old b\n");
        write_file(base + "/other", "mounted\n");
        RunResult r = run_in_child([&] {
            if (c.err == EBUSY &&
                (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount((base + "/other").c_str(), (dir + "/b.dat").c_str(), nullptr, MS_BIND, nullptr) != 0))
                _exit(77);
            if (c.err == EPERM) {
                /* a.dat and c.dat are the child's to replace, b.dat is root's */
                if (chmod(base.c_str(), 0711) != 0 || chmod(dir.c_str(), 01777) != 0 ||
                    chown((dir + "/a.dat").c_str(), 65534, 65534) != 0 || chown((dir + "/c.dat").c_str(), 65534, 65534) != 0 ||
                    setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(77);
            }
            publish_set(dir, {"a.dat", "b.dat", "c.dat"});
        });
        if (r.status == 77) {
            ADD_FAILURE() << "the case could not be set up";
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write result file \"" + dir + "/b.dat\": " + strerror(c.err) + ".\n");
        EXPECT_EQ(read_file(dir + "/a.dat"), "old a\n") << "a file of the set went into place";
        EXPECT_EQ(read_file(dir + "/c.dat"), "old c\n");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"})) << "a temporary file was left";
        if (sticky) std::filesystem::remove_all(base);
    }
}

/* A signal that comes while the set goes into place (held there) or after it: with
 * OutFile_finish_with_publish the program goes on to its end and its status; without, it still
 * ends with 128 + the signal. */
TEST(OutFilePublish, SignalOnceTheSetIsInPlaceLetsAFinishingProgramEnd)
{
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (bool finish : {true, false})
        for (bool during : {true, false})
            for (int sig : sigs) {
                SCOPED_TRACE(std::string(finish ? "finishing" : "not finishing") + (during ? ", during" : ", after") +
                             " the renames, signal " + std::to_string(sig));
                TempDir d;
                RunResult r = run_in_child([&] {
                    sigset_t set, old;
                    sigemptyset(&set);
                    sigaddset(&set, sig);
                    if (finish) OutFile_finish_with_publish();
                    OutFile_defer_publish();
                    OutFile *of = OutFile_open(d.file("r.dat").c_str());
                    fputs("new\n", OutFile_fp(of));
                    OutFile_commit(of);
                    /* blocked, the signal waits for the end of the renames as one there would */
                    if (during) sigprocmask(SIG_BLOCK, &set, &old), raise(sig);
                    OutFile_publish();
                    if (during) sigprocmask(SIG_SETMASK, &old, nullptr);
                    else raise(sig);
                    printf("finished\n");
                });
                EXPECT_EQ(read_file(d.file("r.dat")), "new\n");
                if (finish) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.out, "finished\n");
                    EXPECT_EQ(r.err, "");
                } else {
                    EXPECT_EQ(r.status, 128 + sig);
                    EXPECT_EQ(r.out, "");
                }
            }
}

/* A string longer than stdio's buffer is written past it; on a full disk its reason is the
 * disk's, not an input/output error. */
TEST(OutFileWriteText, FullDiskIsNamedForAStringOfAnyLength)
{
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
    for (size_t len : {size_t(10), size_t(100000)}) {
        SCOPED_TRACE("bytes: " + std::to_string(len));
        SmallDisk disk(1 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
        ASSERT_TRUE(disk.leave_free(0));
        const std::string path = disk.path() + "/page.html";
        RunResult r = run_in_child([&] { OutFile_write_text(path.c_str(), std::string(len, 'p')); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write result file \"" + path + "\": No space left on device.\n");
        EXPECT_EQ(list_dir(disk.path()), std::vector<std::string>{"filler"});
    }
}

}  // namespace
