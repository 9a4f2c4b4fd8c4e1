/*
 * Checks that a result file takes its final name only once it is whole, however the run ends. Each
 * case opens a handle, writes through its stream and commits it; after OutFile_defer_publish a
 * commit only queues the file until the set is published. Cases that end the process run in a
 * child or under EXPECT_EXIT, while the parent keeps the directory and then compares its listing,
 * the contents, the exit status and the message.
 */
#include "util/outfile.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

TEST(OutFile, CommitReplacesTheFileOnlyWhenComplete)
{
    TempDir d;
    std::string p = d.file("r.dat");
    write_file(p, "old\n");
    OutFile *of = OutFile_open(p.c_str());
    fputs("new\n", OutFile_fp(of));
    EXPECT_EQ(read_file(p), "old\n") << "the earlier file stays until the new one is complete";
    OutFile_commit(of);
    EXPECT_EQ(read_file(p), "new\n");
    // The listing is of the whole directory, so a temporary file left beside r.dat would fail
    // here.
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"r.dat"});
}

TEST(OutFileDeathTest, UnwritableDirectoryNamesTheFile)
{
    // Root is not stopped by permission bits, so mode 0500 would not make the open fail; a missing
    // parent directory gives a failure that works for root too.
    if (geteuid() == 0) {
        EXPECT_EXIT(OutFile_open("/nonexistent-dir/r.dat"), testing::ExitedWithCode(1),
                    "^Cannot create result file \"/nonexistent-dir/r.dat\": No such file or directory.\n$");
        return;
    }
    TempDir d;
    // Mode 0500 lets the owner list and enter the directory but not create an entry in it.
    chmod(d.path().c_str(), 0500);
    std::string p = d.file("r.dat");
    EXPECT_EXIT(OutFile_open(p.c_str()), testing::ExitedWithCode(1), "Cannot create result file \".*r.dat\"");
}

/* The child that stops is a fork (not a death test, which may run the test again in a new
 * process with a directory of its own), so that it writes in the directory checked here. */
TEST(OutFileDeathTest, FailedWriteLeavesNothingBehind)
{
    TempDir d;
    std::string p = d.file("r.dat");
    write_file(p, "old\n");
    RunResult r = run_in_child([&] {
        OutFile *of = OutFile_open(p.c_str());
        /* A stream error stands for a write that the disk refused. */
        fputs("partial", OutFile_fp(of));
        // Closing the real stream first flushes "partial" into the temporary file, so there is
        // something to clean up. Then /dev/full takes its place, where writes fail with ENOSPC.
        fclose(OutFile_fp(of));
        of->fp = fopen("/dev/full", "w");
        // One byte stays in stdio's buffer and fputs succeeds; the error appears only when the
        // buffer is flushed, so the commit has to notice it before any rename.
        fputs("x", of->fp);
        OutFile_commit(of);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write result file \"" + p + "\": No space left on device.\n");
    EXPECT_EQ(read_file(p), "old\n");
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"r.dat"});
}

TEST(OutFileDeathTest, RunStoppedBeforeCommitRemovesTheUnfinishedFile)
{
    TempDir d;
    std::string p = d.file("r.dat");
    write_file(p, "old\n");
    RunResult r = run_in_child([&] {
        OutFile *of = OutFile_open(p.c_str());
        OutFile *other = OutFile_open(d.file("s.dat").c_str());
        fputs("half", OutFile_fp(of));
        fputs("whole\n", OutFile_fp(other));
        OutFile_commit(other);
        // Ends the child with status 1 while r.dat is still open and s.dat is already in place, so
        // only the first has a temporary file to remove.
        util_user_failure("Stopped after %d of 2 result files.", 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Stopped after 1 of 2 result files.\n");
    EXPECT_EQ(read_file(p), "old\n");
    EXPECT_EQ(read_file(d.file("s.dat")), "whole\n");
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"r.dat", "s.dat"}));
}

/* A signal in the middle of writing a set of result files: the files already in place stay, those
 * committed but not yet published and those still open go, and the status says which signal. */
TEST(OutFile, SignalRemovesEveryUnfinishedFile)
{
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : sigs) {
        TempDir d;
        write_file(d.file("r.dat"), "old\n");
        RunResult r = run_in_child([&] {
            OutFile *done = OutFile_open(d.file("done.dat").c_str());
            fputs("done\n", OutFile_fp(done));
            OutFile_commit(done);
            // Commits before this call rename at once, later ones wait. So done.dat is in place,
            // r.dat is complete but unpublished, and s.dat is still open when the signal comes.
            OutFile_defer_publish();
            OutFile *a = OutFile_open(d.file("r.dat").c_str());
            fputs("new\n", OutFile_fp(a));
            OutFile_commit(a);
            OutFile *b = OutFile_open(d.file("s.dat").c_str());
            fputs("half", OutFile_fp(b));
            raise(sig);
        });
        // SIGINT is 2 and gives 130, SIGTERM 143, SIGHUP 129.
        EXPECT_EQ(r.status, 128 + sig) << sig;
        EXPECT_EQ(r.err, "Interrupted by signal " + std::to_string(sig) +
                             ": unfinished result files removed, earlier ones left as they were.\n");
        EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"done.dat", "r.dat"})) << sig;
        EXPECT_EQ(read_file(d.file("r.dat")), "old\n");
    }
}

/* While held, the first signal is only recorded and later ones are ignored; after holding, a
 * signal acts at once. */
TEST(OutFile, HeldSignalsWaitForTheProgram)
{
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : sigs) {
        TempDir d;
        RunResult r = run_in_child([&] {
            OutFile_catch_signals(TRUE);
            printf("%d ", OutFile_held_signal());
            raise(sig);
            // A different signal comes second, so a handler that kept the latest one would report
            // the wrong number: for SIGTERM the sequence is SIGTERM, SIGINT, SIGTERM.
            raise(sig == SIGINT ? SIGTERM : SIGINT);
            raise(sig);
            OutFile *a = OutFile_open(d.file("r.dat").c_str());
            fputs("unfinished", OutFile_fp(a));
            // C++ leaves open which of the two calls runs first; the expected output has the
            // recorded signal from both.
            printf("%d %d ", OutFile_held_signal(), OutFile_stop_holding());
            // Flushed by hand, because text still in the buffer could be lost when the signal ends
            // the process.
            fflush(stdout);
            raise(SIGHUP);
            printf("not reached");
        });
        EXPECT_EQ(r.out, "0 " + std::to_string(sig) + " " + std::to_string(sig) + " ") << sig;
        // The status comes from the SIGHUP raised after holding, 129, not from the held signal.
        EXPECT_EQ(r.status, 128 + SIGHUP) << sig;
        EXPECT_EQ(r.err, "Interrupted by signal 1: unfinished result files removed, earlier ones left as they were.\n");
        EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{}) << sig;
    }
}

TEST(OutFile, PublishRemovingPutsTheSetInPlaceThenRemovesWhatItSupersedes)
{
    TempDir d;
    write_file(d.file("state"), "of the fit\n");
    write_file(d.file("kept"), "stays\n");
    RunResult r = run_in_child([&] {
        OutFile_defer_publish();
        OutFile *a = OutFile_open(d.file("r.dat").c_str());
        fputs("new\n", OutFile_fp(a));
        OutFile_commit(a);
        const std::string obsolete[] = {d.file("state"), d.file("missing")};
        // These pointers borrow the text of obsolete, which must outlive the call below. The
        // second path does not exist, and the status of 0 shows that this is no error.
        const char *paths[] = {obsolete[0].c_str(), obsolete[1].c_str()};
        OutFile_publish_removing(paths, 2);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"kept", "r.dat"}));
    EXPECT_EQ(read_file(d.file("r.dat")), "new\n");
}

TEST(OutFile, RemoveStaleTakesOnlyTheTemporariesOfThatFile)
{
    TempDir d;
    // A temporary name is the file's name, ".tmp." and exactly six letters or digits: Ab3xZ has
    // five, Ab3xZ90 seven and Ab-xZ9 a dash, so all three stay.
    const struct {
        const char *name;
        bool removed;
    } cases[] = {
        {"bic.dat.tmp.Ab3xZ9", true},   {"bic.dat.tmp.000000", true}, {"bic.dat", false},
        {"bic.dat.tmp.Ab3xZ", false},   {"bic.dat.tmp.Ab3xZ90", false}, {"bic.dat.tmp.Ab-xZ9", false},
        {"xbic.dat.tmp.Ab3xZ9", false}, {"eigen.dat.tmp.Ab3xZ9", false},
    };
    for (const auto &c : cases) write_file(d.file(c.name), "x");
    OutFile_remove_stale(d.file("bic.dat").c_str());
    for (const auto &c : cases) EXPECT_EQ(file_exists(d.file(c.name)), !c.removed) << c.name;
}

}  // namespace
