/*
 * Runs a list of fits as forked children, a limited number at once, and hands each one's row and
 * standard error to a callback in the parent. The child sends its messages to a temporary file and
 * its row as one line of text through a pipe; the parent polls for ended children, reads both and
 * parses the row. After a signal or a failed child no new fit is started, but those running are
 * waited for before the program stops.
 */
#include "scan/scan_side_by_side.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "numeric/thread_pool.h"
#include "runtime/progress.h"
#include "scan/scan_folders.h"
#include "scan/scan_program.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

/* One running child. */
struct ScanChild {
    pid_t pid;
    size_t fit;   /* index into the fits */
    FILE *err;    /* its standard error; owned */
    int row_fd;   /* the read end of the pipe its row comes through; owned */
    double t0;    /* the clock (Progress_clock) when it began */
};

/* The whole of a stream from its beginning. */
std::string text_of(FILE *fp)
{
    // The child wrote through the same open file, which moved the shared position to the end.
    std::string text;
    rewind(fp);
    char buf[4096];
    for (size_t k; (k = fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, k);
    return text;
}

std::string text_of_fd(int fd)
{
    std::string text;
    char buf[4096];
    // Reads to end of file, which comes once every write end of the pipe is closed. An interrupted
    // read is tried again; another error returns what came so far.
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) break;
        text.append(buf, static_cast<size_t>(k));
    }
    return text;
}

/* In the child: fit f with threads threads, its row written to fd; never returns. */
[[noreturn]] void scan_child(const ScanPlan &p, const ScanFitId &f, int threads, FILE *err, int fd, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent process shows it.
    if (getppid() != parent) _exit(1);
    fflush(stderr);
    dup2(fileno(err), 2);
    ThreadPool_set_threads(threads);
    ScanRow row = ScanProgram_run_fit(f, p);
    std::string line = ScanRow_line(&row) + "\n";
    // _exit does not flush stdio, so messages still buffered would be missing from the parent's
    // copy.
    fflush(nullptr);
    // write may take only part of the line, so it goes on from where it stopped.
    for (size_t off = 0; off < line.size();) {
        ssize_t k = write(fd, line.data() + off, line.size() - off);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) _exit(1);
        off += static_cast<size_t>(k);
    }
    close(fd);
    _exit(0);
}

} // namespace

int ScanSideBySide_jobs(int threads, int nobj, int nfits)
{
    REQUIRE(threads >= 1 && nobj >= 1 && nfits >= 0);
    // The threads one fit can use, at least 1. With 16 threads and 4 usable, 10 fits run 4 at
    // once, while 3 fits run 3 at once.
    const int usable = std::max(1, std::min(ThreadPool_nblocks(nobj), nobj / THREAD_POOL_GRAIN));
    return std::max(1, std::min(nfits, threads / std::min(usable, threads)));
}

void ScanSideBySide_run(const ScanPlan &p, const std::vector<ScanFitId> &fits, int jobs, int threads,
                        const std::function<void(size_t, const ScanRow &, const std::string &)> &done)
{
    REQUIRE(jobs >= 1 && threads >= 1);
    const pid_t parent = getpid();
    std::vector<ScanChild> running;
    size_t next = 0;
    int sig = 0, failed = 0;
    while (next < fits.size() || !running.empty()) {
        // sig stays set after this, so a held signal is passed on once.
        if (sig == 0 && (sig = OutFile_held_signal()) != 0)
            for (const ScanChild &c : running) kill(c.pid, sig);
        while (sig == 0 && failed == 0 && next < fits.size() && running.size() < static_cast<size_t>(jobs)) {
            ScanChild c{};
            c.fit = next++;
            c.err = tmpfile();
            int fds[2];
            if (c.err == nullptr || pipe(fds) != 0) util_user_failure("Cannot start the fit of sdim %d.", fits[c.fit].K);
            // Without this the child would inherit unwritten output and write it a second time
            // with its own flush.
            fflush(nullptr);
            c.pid = fork();
            if (c.pid < 0) util_user_failure("Cannot start the fit of sdim %d.", fits[c.fit].K);
            if (c.pid == 0) {
                close(fds[0]);
                scan_child(p, fits[c.fit], threads, c.err, fds[1], parent);
            }
            // Closed before the next fork, so that no later child holds this write end and keeps
            // text_of_fd from reaching end of file.
            close(fds[1]);
            c.row_fd = fds[0];
            c.t0 = Progress_clock();
            running.push_back(c);
        }
        // Reached with fits left over when a signal or a failure has stopped new starts.
        if (running.empty()) break;
        /* the first child to end, polled so that a held signal is passed on soon */
        int st = 0;
        pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid == 0 || (pid < 0 && errno == EINTR)) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
            continue;
        }
        auto it = std::find_if(running.begin(), running.end(), [&](const ScanChild &c) { return c.pid == pid; });
        if (pid < 0 || it == running.end()) continue;
        ScanChild c = *it;
        running.erase(it);
        // The pipe is read only after the child has ended, so the row has to fit in the pipe's
        // buffer; a line of eleven columns is far smaller.
        const std::string line = text_of_fd(c.row_fd), err = text_of(c.err);
        close(c.row_fd);
        fclose(c.err);
        ScanRow row{};
        const bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && !line.empty() &&
                        ScanRow_parse(line.substr(0, line.size() - 1), 0, FALSE, &row) == TRUE;
        if (!ok) {
            fputs(err.c_str(), stderr);
            fflush(stderr);
            // A status of 128 + n is taken as an end by signal n, so 130 gives 2 and counts as an
            // interruption, not a failed fit.
            if (WIFEXITED(st) && WEXITSTATUS(st) >= 128 && sig == 0) sig = WEXITSTATUS(st) - 128;
            if (sig == 0) failed = 1;
            continue;
        }
        row.heldout_converged = row.converged;
        row.seconds = Progress_clock() - c.t0;
        // Also called for fits that end well after another has failed, so their values can still
        // be completed.
        done(c.fit, row, err);
    }
    if (sig != 0) ScanFolders_interrupted(sig);
    if (failed != 0) exit(1);
}
