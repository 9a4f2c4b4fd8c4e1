/*
 * Runs one program as a child process and keeps the record that tells whether it must run again.
 * The digest functions reduce a step's arguments, extra text and files to two hashes, which
 * RunRecord_write and RunRecord_read store and load with the step's kept text, one line per step.
 * RunStep_run forks the program, reads its two pipes until both close, then waits for it and
 * returns its output, warnings and status. While the child runs, a signal handler shares the
 * child's id and the first signal received with it through two globals, so only one step can run
 * at a time.
 */
#include "pipeline/run_step.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/files.h"
#include "runtime/progress.h"
#include "util/file_text.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/sha256.h"
#include "util/util.h"

namespace {

// The record reader gets an empty text for an unreadable file, which yields no records, so every
// step runs.
std::string read_or_empty(const std::string &path)
{
    std::string text;
    return FileText_read(path.c_str(), &text) == TRUE ? text : std::string();
}

/* The folder of this program's executable, where the other programs are installed or built. */
std::string program_dir(void)
{
    // readlink adds no terminating zero, so the string is built from the returned length. Cutting
    // at the last slash turns "/opt/bin/KORVEL-RUN" into "/opt/bin".
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string e(exe, static_cast<size_t>(n));
    return e.substr(0, e.rfind('/'));
}

volatile sig_atomic_t run_child = 0;     /* the child running now, 0 when none */
// Not reset between steps: a signal makes RunStep_run return a nonzero status, on which
// Pipeline::run exits.
volatile sig_atomic_t run_signalled = 0; /* the first signal that came while it ran */

// Each signal is passed on, but only the first is remembered for the status. The handler does no
// more than this because few calls are allowed inside one.
void run_forward(int sig)
{
    if (run_signalled == 0) run_signalled = sig;
    if (run_child > 0) kill(run_child, sig);
}

} // namespace

std::map<std::string, RunRecord> RunRecord_read(void)
{
    std::map<std::string, RunRecord> records;
    const std::string text = read_or_empty(FILES_RUN_RECORD);
    for (size_t a = 0; a < text.size();) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        const std::string line = text.substr(a, b - a);
        a = b + 1;
        // Each search starts behind the tab before it and carries npos along, so testing t3 alone
        // shows whether all three tabs are there.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1),
               t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
        // Drops lines with too few fields and the heading, whose first field is exactly "step". A
        // dropped step merely runs again.
        if (t3 == std::string::npos || line.compare(0, t1, "step") == 0) continue;
        RunRecord r{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1, t3 - t2 - 1), line.substr(t3 + 1)};
        /* what a step kept is its standard output with its line breaks as \n */
        std::string kept;
        // Decodes from left to right and consumes both characters of a pair, so an escaped
        // backslash followed by the letter n stays a backslash and an n instead of turning into a
        // line break.
        for (size_t k = 0; k < r.kept.size(); k++)
            if (r.kept[k] == '\\' && k + 1 < r.kept.size() && r.kept[k + 1] == 'n') kept += '\n', k++;
            else if (r.kept[k] == '\\' && k + 1 < r.kept.size() && r.kept[k + 1] == '\\') kept += '\\', k++;
            else kept += r.kept[k];
        r.kept = kept;
        records[line.substr(0, t1)] = r;
    }
    return records;
}

void RunRecord_write(const std::map<std::string, RunRecord> &records)
{
    std::string text = std::string(Files_header(FILES_RUN_RECORD)) + "\n";
    for (const auto &e : records) {
        // Line breaks are escaped because a record must stay on one line, and backslashes so that
        // the reader can tell them from those escapes. A tab becomes a space and is not restored
        // on reading.
        std::string kept;
        for (char c : e.second.kept)
            if (c == '\n') kept += "\\n";
            else if (c == '\\') kept += "\\\\";
            else if (c == '\t') kept += ' ';
            else kept += c;
        text += e.first + "\t" + e.second.inputs + "\t" + e.second.outputs + "\t" + kept + "\n";
    }
    OutFile_write_text(FILES_RUN_RECORD, text);
    OutFile_publish();
}

std::string RunStep_inputs_digest(const RunStep &s)
{
    // The hash covers contents, not file times, so touching a file redoes nothing, while a changed
    // argument does.
    std::string all = s.name + "\n" + s.extra + "\n";
    for (const std::string &a : s.args) all += a + "\n";
    for (const std::string &f : s.inputs) {
        std::string hex;
        // A file that cannot be hashed still leaves a mark, so its appearing later changes the
        // digest.
        all += f + "=" + (Sha256_file_hex(f.c_str(), &hex) == TRUE ? hex : std::string("none")) + "\n";
    }
    return Sha256_hex(all.data(), all.size());
}

std::string RunStep_outputs_digest(const RunStep &s)
{
    std::string all;
    for (const std::string &f : s.outputs) {
        std::string hex;
        // The empty result can never equal a real digest, and Pipeline::run takes it as "not up to
        // date".
        if (Sha256_file_hex(f.c_str(), &hex) != TRUE) return "";
        all += f + "=" + hex + "\n";
    }
    for (const std::string &f : s.optional_outputs) {
        std::string hex;
        // A missing optional file does not force a rerun, but one that appears or vanishes since
        // the record was made does.
        all += f + "=" + (Sha256_file_hex(f.c_str(), &hex) == TRUE ? hex : std::string("none")) + "\n";
    }
    return Sha256_hex(all.data(), all.size());
}

RunStepResult RunStep_run(const RunStep &s, const std::string &label)
{
    const std::string exe = program_dir() + "/" + s.name;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) util_user_failure("KORVEL-RUN: cannot start %s: %s.", s.name.c_str(), strerror(errno));
    // Empties the stdio buffers before the fork, so the child does not start with a copy of output
    // still waiting to be written.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) util_user_failure("KORVEL-RUN: cannot start %s: %s.", s.name.c_str(), strerror(errno));
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const std::string &a : s.args) argv.push_back(const_cast<char *>(a.c_str()));
        // execv needs the null pointer to find the end of the arguments. The pointers borrow from
        // exe and s.args, which outlive the call.
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. Standard error is already the pipe here, so the parent
        // passes the message on. _exit skips the exit handlers copied from the parent.
        fprintf(stderr, "KORVEL-RUN: cannot run \"%s\": %s.\n", exe.c_str(), strerror(errno));
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see the end of the
    // streams and the loop would not finish.
    close(out[1]);
    close(err[1]);
    // Set before the handlers are installed, so the first signal they catch already has a child to
    // go to.
    run_child = pid;
    struct sigaction sa {}, old_int, old_term, old_hup;
    sa.sa_handler = run_forward;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
    sigaction(SIGHUP, &sa, &old_hup);

    RunStepResult r{};
    Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, FALSE), 1, 1, 1, nullptr));
    std::string line; /* the child's standard error, a line at a time */
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        Progress_work(pr.get(), label.c_str(), 0, 1);
        // The timeout of 250 ms lets the progress line move on while the child is silent. A
        // forwarded signal interrupts poll, and the loop then goes on until the child closes its
        // pipes.
        int n = poll(fds, 2, 250);
        if (n < 0 && errno == EINTR) continue;
        for (pollfd &f : fds) {
            // POLLHUP has to count too: a closed pipe may report it without POLLIN, and only the
            // read that returns 0 retires the descriptor. poll ignores entries set to -1.
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buf[4096];
            ssize_t got = read(f.fd, buf, sizeof buf);
            if (got <= 0) {
                close(f.fd);
                f.fd = -1;
                open_fds--;
                continue;
            }
            // The progress line shares standard error with the child's text, so it is cleared
            // first.
            Progress_clear(pr.get());
            fwrite(buf, 1, static_cast<size_t>(got), stderr);
            if (f.fd == out[0]) {
                r.out.append(buf, static_cast<size_t>(got));
                continue;
            }
            // A read may end in the middle of a line, so the rest waits here: "Warn" followed by
            // "ing: x\n" is still found as one warning.
            line.append(buf, static_cast<size_t>(got));
            for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1))
                if (line.compare(0, 8, "Warning:") == 0) r.warnings.push_back(s.name + ": " + line.substr(0, nl));
        }
    }
    pr.reset();
    int st = 0;
    // A signal can interrupt the wait as well. Without the retry the child's status would be lost.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    run_child = 0;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    // A child ended by SIGTERM (15) gives 143, which Pipeline::run reports as an interruption
    // because it is above 128.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // A child may catch the signal and still exit with 0. After SIGINT (2) this returns 130
    // instead, so the caller stops and does not record the step as finished.
    if (run_signalled != 0 && r.status == 0) r.status = 128 + run_signalled;
    return r;
}
