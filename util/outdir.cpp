#include "util/outdir.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "util/outfile.h"
#include "util/util.h"

namespace {

/* The directories this process has claimed, by device and inode; their descriptors, which hold
 * the locks, stay open to the end of the program. */
std::vector<std::pair<dev_t, ino_t>> claimed;

/* The name of the file that shows a directory takes new files; one left by a kill between its
 * creation and removal is removed by the next claim, as a temporary of the result name ".KORVEL". */
const char *const PROBE = ".KORVEL";

std::string OutDir_absolute(const std::string &dir)
{
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
}

std::string OutDir_cannot_write(const std::string &dir, int err)
{
    return "Cannot write result files in the directory \"" + OutDir_absolute(dir) + "\": " + strerror(err) + ".";
}

/* Creates and removes a file in dir, with SIGINT, SIGTERM and SIGHUP blocked between the two;
 * 0, or the errno of the failed creation. */
int OutDir_probe(const std::string &dir)
{
    std::string tmpl = dir + "/" + PROBE + ".tmp.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old);
    const int fd = mkstemp(buf.data());
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        close(fd);
        unlink(buf.data());
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return err;
}

}  // namespace

int OutDir_try_claim(const char *dir, const char *const *names, int n, std::string *why)
{
    REQUIRE(dir != nullptr);
    REQUIRE(names != nullptr || n == 0);
    REQUIRE(why != nullptr);
    const std::string d = *dir == '\0' ? "." : dir;
    const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = OutDir_cannot_write(d, errno);
        return FALSE;
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    bool mine = false;
    if (fstat(fd, &st) == 0)
        for (const auto &c : claimed) mine = mine || (c.first == st.st_dev && c.second == st.st_ino);
    if (mine) {
        close(fd);
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        *why = "Another KORVEL program is running in the directory \"" + OutDir_absolute(d) +
               "\"; wait for it to end or run this one in another directory.";
        return FALSE;
    } else {
        /* locked, or on a file system without locks: the descriptor stays open either way */
        claimed.emplace_back(st.st_dev, st.st_ino);
    }
    for (int k = 0; k < n; k++) OutFile_remove_stale((d + "/" + names[k]).c_str());
    OutFile_remove_stale((d + "/" + PROBE).c_str());
    if (int err = OutDir_probe(d)) {
        *why = OutDir_cannot_write(d, err);
        return FALSE;
    }
    return TRUE;
}

void OutDir_claim(const char *dir, const char *const *names, int n)
{
    std::string why;
    if (OutDir_try_claim(dir, names, n, &why) != TRUE) util_user_failure("%s", why.c_str());
}
