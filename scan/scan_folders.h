/* ScanFolders: the folders of a module scan on the disk: the temporary folder of every fit made
 * with its settings and a link to its data, a value's folder put in place whole with the record of
 * its inputs, the temporary files a killed run left, and the line after an interruption. */
#ifndef KORVEL_SCAN_SCAN_FOLDERS_H
#define KORVEL_SCAN_SCAN_FOLDERS_H

#include <string>
#include <vector>

#include "scan/scan_plan.h"

/* Claims the working directory for the scan's files before its work (OutDir_try_claim with the
 * files of scan/ itself; the values' folders are cleared as they are made); FALSE with *why set
 * when it cannot be. */
int ScanFolders_try_claim(std::string *why);
/* The temporary folder of every fit of p with its settings (sdim replaced), the GNET settings of a
 * full-data fit, and data.txt as a link to the data it fits. */
void ScanFolders_make(const ScanPlan &p);
/* Value v's row from the rows of its fits: full the full data's, held those of its held-out fits
 * (none, the one of --holdout, or one per fold in fold order when nfolds > 0: the row's score is
 * then their mean with its standard error, missing with a line that says why when a fold's fit
 * failed or its score is not a finite number); its folder put in place whole and its record
 * written; seconds its wall time. */
ScanRow ScanFolders_finish_value(const ScanValue &v, const ScanRow &full, const std::vector<ScanRow> &held, int nfolds,
                                 double seconds);
/* Ends the program after a held signal with the line that says how to go on. */
[[noreturn]] void ScanFolders_interrupted(int sig);

/* Writes text to path through OutFile, in place when complete. */
void ScanFolders_write_text(const std::string &path, const std::string &text);
/* Makes the directory dir unless it is there; a failure stops the program. */
void ScanFolders_mkdir(const std::string &dir);
/* TRUE when path is a directory. */
bool ScanFolders_is_dir(const std::string &path);
/* link -> target, replacing what link was; a failure stops the program. */
void ScanFolders_symlink(const std::string &target, const std::string &link);
/* Removes the temporary files (NAME.tmp.XXXXXX) of result files that a killed run left in dir. */
void ScanFolders_remove_stale(const std::string &dir);

#endif
