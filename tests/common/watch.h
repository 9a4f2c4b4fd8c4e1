/* Waiting on a started program for what it shows -- an entry appearing or going in the directory
 * it works in, its signal handler in place -- instead of for a guessed delay, so that a test stops
 * a program at points of its run that it really reached, however busy the machine is. */
#ifndef KORVEL_TESTS_WATCH_H
#define KORVEL_TESTS_WATCH_H

#include <functional>
#include <string>

/* TRUE when the entry name is the temporary of a result file (NAME.tmp.XXXXXX), not the probe a
 * program makes of its directory as it starts (.KORVEL.tmp.XXXXXX). */
bool is_result_temporary(const std::string &name);
/* TRUE while the started program pid has not ended (an ended one is left for its waitpid). */
bool program_running(int pid);
/* Waits until the started program pid catches sig (its handler is installed, as the SigCgt mask
 * of /proc/PID/status shows: Linux); TRUE then, FALSE when the program ended first. */
bool wait_for_handler(int pid, int sig);

/* Watches a directory and every directory made below it (inotify) for entries made, renamed,
 * closed after writing or removed. */
class DirWatch {
public:
    explicit DirWatch(const std::string &dir);
    ~DirWatch();
    DirWatch(const DirWatch &) = delete;
    DirWatch &operator=(const DirWatch &) = delete;
    /* Waits until holds() is TRUE, asking it now and after every change below the directory (and
     * every 20 ms, which also notices the program's end); TRUE when it held while the started
     * program pid was running, FALSE when pid ended before it did. */
    bool wait_until(int pid, const std::function<bool()> &holds);

private:
    void watch_below(const std::string &dir);
    std::string dir_;
    int fd_;
};

/* Copies the tree at from to the new path to, symbolic links as links. */
void copy_tree(const std::string &from, const std::string &to);
/* Makes the directory dir hold exactly the tree at from (a copy_tree of it). */
void restore_tree(const std::string &dir, const std::string &from);

#endif
