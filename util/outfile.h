/* OutFile: a result file written under a temporary name in its directory, flushed to the disk and
 * renamed into place when complete, so that a failed or interrupted run (a power cut included)
 * never leaves a half-written result file. A file that cannot be created, written or closed stops
 * the program with one line on standard error naming the file, and exit status 1. From the first
 * result file on, SIGINT, SIGTERM and SIGHUP remove every file not yet in place, say so in one
 * line on standard error and end the program with status 128 + the signal (130, 143, 129); the
 * files already in place stay. */
#ifndef KORVEL_UTIL_OUTFILE_H
#define KORVEL_UTIL_OUTFILE_H

#include <cstdio>
#include <string>

struct OutFile {
    FILE *fp;   /* stream on the temporary file; owned until OutFile_commit */
    char *path; /* final name; owned */
    char *tmp;  /* temporary name in the same directory; owned */
    int err;    /* errno of a failed write the writer noted (OutFile_note_error), 0 when none */
};

/* Creates the temporary file for path. */
OutFile *OutFile_open(const char *path);
/* The stream to write to. */
FILE *OutFile_fp(const OutFile *of);
/* A writer that writes past stdio's buffer notes the errno of its failed write here, so that the
 * commit names the reason (otherwise a stream in error whose flush succeeds is reported as an
 * input/output error). */
void OutFile_note_error(OutFile *of, int err);
/* Flushes, checks every write, closes and puts the file into place as OutFile_publish does (with
 * publishing deferred, later); frees of. */
void OutFile_commit(OutFile *of);
/* The file at path holding text: OutFile_open, the bytes, OutFile_commit. */
void OutFile_write_text(const char *path, const std::string &text);

/* From now on OutFile_commit checks and closes a file but leaves it under its temporary name, and
 * OutFile_publish renames every such file into place, in the order they were committed. A program
 * that writes a set of result files defers until the whole set is complete, so that a failure part
 * of the way leaves the earlier set as it was. Before the first rename every target is checked:
 * one that a rename cannot replace (a directory, a mount point, another user's file in a sticky
 * directory) stops the program naming it, with no file of the set in place. Every file is synced to
 * the disk before the renames and its directory after them. */
void OutFile_defer_publish(void);
void OutFile_publish(void);
/* OutFile_publish, then the removal of each of the n files at obsolete (what the set supersedes),
 * all before a signal is taken. */
void OutFile_publish_removing(const char *const *obsolete, int n);
/* The next set put in place (OutFile_publish, OutFile_publish_removing, or a commit without
 * deferring) completes the program's results: from then on SIGINT, SIGTERM and SIGHUP are held
 * (OutFile_catch_signals(TRUE)) and never acted on, so that a signal that comes once the set is in
 * place lets the program end as a finished run, with its usual output and status. */
void OutFile_finish_with_publish(void);

/* Removes the temporary files of path (path.tmp.XXXXXX, in its directory) that a killed program
 * left behind; nothing else. */
void OutFile_remove_stale(const char *path);

/* Takes SIGINT, SIGTERM and SIGHUP from now on instead of from the first result file. With hold
 * TRUE a signal does not end the program: the first one is only recorded, for the program to act
 * on at a point of its choosing (OutFile_held_signal), and later ones are ignored (a tool such as
 * timeout sends its signal twice), until OutFile_stop_holding; hold FALSE is the handling
 * described above. */
void OutFile_catch_signals(int hold);
/* The first signal recorded while holding (SIGINT, SIGTERM or SIGHUP), 0 when none came. */
int OutFile_held_signal(void);
/* Ends holding: every later signal is handled as described above. Returns the signal recorded
 * while holding, 0 when none came, for the caller to act on. */
int OutFile_stop_holding(void);

#endif
