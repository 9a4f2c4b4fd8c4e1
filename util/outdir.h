/* OutDir: the directory a program writes its result files in, claimed for the run before its
 * work: checked to take new files, locked against another KORVEL program writing there (a lock on
 * the directory itself, so that no lock file is left), and cleared of the temporary files
 * (util/outfile.h) of its result files that a killed program left behind. */
#ifndef KORVEL_UTIL_OUTDIR_H
#define KORVEL_UTIL_OUTDIR_H

#include <string>

/* Claims dir for this program's result files, whose paths relative to dir are the n names. In
 * order: takes the directory's lock, held to the end of the program (a directory already claimed
 * by this process is taken as it is; where the file system has no such locks, none is taken);
 * removes the temporary files of the names; creates and removes a file there. FALSE, with *why the
 * one line to tell the user (no line feed), when another program holds the lock ("Another KORVEL
 * program is running in the directory \"DIR\"; ...") or no file can be created there ("Cannot
 * write result files in the directory \"DIR\": <reason>."); DIR is the absolute path. Call it
 * before the first result file is opened in dir. */
int OutDir_try_claim(const char *dir, const char *const *names, int n, std::string *why);
/* OutDir_try_claim, stopping the program with the line (exit status 1) when it fails. */
void OutDir_claim(const char *dir, const char *const *names, int n);

#endif
