/*
 * Lets a test act on a started child process once it has reached a visible state. Liveness comes
 * from a non-reaping waitid, handler installation from polling /proc, and directory changes from
 * inotify events that only wake the waiter, which then evaluates the caller's condition again.
 * Both waits check the condition before liveness and return the liveness found after it holds. The
 * tree copies report failures as test expectations.
 */
#include "tests/common/watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

bool is_result_temporary(const std::string &name)
{
    // rfind at position 0 is a prefix test: "a.txt.tmp.x1" passes, ".KORVEL.tmp.x1" does not.
    return name.find(".tmp.") != std::string::npos && name.rfind(".KORVEL.tmp.", 0) != 0;
}

bool program_running(int pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // WNOWAIT keeps an ended child waitable, so its status can still be collected later; a pid
    // that is not a child counts as ended.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, a child still running leaves si_pid at the 0 set above.
    return info.si_pid == 0;
}

namespace {

/* The SigCgt mask of /proc/PID/status; FALSE when it cannot be read. */
bool caught_mask(int pid, unsigned long long *mask)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("SigCgt:", 0) == 0) return sscanf(line.c_str() + 7, "%llx", mask) == 1;
    }
    return false;
}

void pause_briefly()
{
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
}

const uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE;

}  // namespace

bool wait_for_handler(int pid, int sig)
{
    for (;;) {
        unsigned long long mask = 0;
        const bool read = caught_mask(pid, &mask);
        // Signal n is bit n - 1: SIGINT, 2, is tested as mask 0x2.
        if (read && ((mask >> (sig - 1)) & 1ULL) != 0) return program_running(pid);
        // Checked before the expectation below, so that a status file gone with its process is no
        // test failure.
        if (!program_running(pid)) return false;
        EXPECT_TRUE(read) << "no SigCgt line in /proc/" << pid << "/status";
        if (!read) return false;
        /* the handler is not there yet: ask again (no file shows it) */
        pause_briefly();
    }
}

DirWatch::DirWatch(const std::string &dir) : dir_(dir), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    EXPECT_GE(fd_, 0) << "inotify_init1: " << strerror(errno);
    watch_below(dir_);
}

DirWatch::~DirWatch()
{
    if (fd_ >= 0) close(fd_);
}

/* Watches dir and every directory below it (again: inotify keeps one watch per directory). */
void DirWatch::watch_below(const std::string &dir)
{
    if (fd_ < 0) return;
    inotify_add_watch(fd_, dir.c_str(), kChanges);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // is_directory follows links, so links are excluded to keep the watches inside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) inotify_add_watch(fd_, it->path().c_str(), kChanges);
    }
}

bool DirWatch::wait_until(int pid, const std::function<bool()> &holds)
{
    for (;;) {
        /* a directory made since the last look is watched before holds() looks into it */
        watch_below(dir_);
        if (holds()) return program_running(pid);
        if (!program_running(pid)) return false;
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[16384];
            // The events' content is not needed; the non-blocking descriptor ends this loop once
            // the queue is empty.
            while (read(fd_, buf, sizeof buf) > 0) {
            }
        }
    }
}

void copy_tree(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    EXPECT_FALSE(ec) << "cannot copy " << from << " to " << to << ": " << ec.message();
}

void restore_tree(const std::string &dir, const std::string &from)
{
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    EXPECT_FALSE(ec) << "cannot empty " << dir << ": " << ec.message();
    // Without an overwrite option an existing file would be an error, hence the emptying first.
    fs::copy(from, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    EXPECT_FALSE(ec) << "cannot copy " << from << " to " << dir << ": " << ec.message();
}
