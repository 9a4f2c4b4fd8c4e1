/*
 * A value's fits are made in a temporary folder, which takes the value's final name once the fits
 * are done; a record of the inputs is written last. ScanFolders_make prepares the folders from the
 * plan's list of fits, and ScanFolders_finish_value merges the fits' rows into one and does the
 * swap. The next run's plan keeps a value when folder and record are both there and agree, so the
 * order of removing, renaming and writing is what makes an interrupted scan resumable.
 */
#include "scan/scan_folders.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/em_settings.h"
#include "util/outdir.h"
#include "util/outfile.h"
#include "util/util.h"

int ScanFolders_try_claim(std::string *why)
{
    static const char *const names[] = {FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY, FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_DATA,
                                        FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_CELLS};
    return OutDir_try_claim(".", names, 3, why);
}

[[noreturn]] void ScanFolders_interrupted(int sig)
{
    fputs("Interrupted: the values fitted so far are in scan/; run KORVEL-SCAN again here with the same values to go "
          "on.\n",
          stderr);
    fflush(nullptr);
    // The shell's convention for a program ended by a signal: SIGINT, which is 2, gives status
    // 130.
    exit(128 + sig);
}

void ScanFolders_write_text(const std::string &path, const std::string &text)
{
    OutFile_write_text(path.c_str(), text);
    OutFile_publish();
}

void ScanFolders_mkdir(const std::string &dir)
{
    // A name that exists already is accepted, so a resumed scan can pass here again. mkdir makes
    // just the last component, so the parent must have been made before.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        util_user_failure("Cannot create the directory \"%s\": %s.", dir.c_str(), strerror(errno));
}

bool ScanFolders_is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* link -> target, replacing what link was. */

void ScanFolders_symlink(const std::string &target, const std::string &link)
{
    // symlink refuses a name that exists, so the old link goes first. A failure of unlink is
    // ignored, since on a first run there is nothing to remove.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        util_user_failure("Cannot create \"%s\": %s.", link.c_str(), strerror(errno));
}

/* Removes the temporary files (NAME.tmp.XXXXXX) of result files that a killed run left in dir. */
void ScanFolders_remove_stale(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be opened has nothing to clear; ScanFolders_make relies on this, as it
    // calls here before it makes the folder.
    if (d == nullptr) return;
    std::vector<std::string> stale;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        size_t k = n.rfind(".tmp.");
        // ".tmp." is 5 characters and the random suffix 6, so the tail must be 11 long:
        // scan.tsv.tmp.a1B2c3 matches, notes.tmp.old does not. The names are gathered first and
        // unlinked after closedir, so the directory does not change while it is read.
        if (k != std::string::npos && n.size() - k == 11) stale.push_back(dir + "/" + n);
    }
    closedir(d);
    for (const std::string &f : stale) unlink(f.c_str());
}

void ScanFolders_make(const ScanPlan &p)
{
    for (const ScanFitId &f : ScanPlan_fits(p)) {
        const std::string dir = f.dir();
        // An existing temporary folder is kept with its contents; just stale temporaries, the
        // settings and the data link are renewed.
        if (!f.holdout && ScanFolders_is_dir(dir)) fprintf(stderr, "sdim %d: taking up the fit in %s.\n", f.K, dir.c_str());
        ScanFolders_remove_stale(dir);
        ScanFolders_mkdir(dir);
        ScanFolders_write_text(dir + "/" FILES_EM_SETTINGS, ScanPlan_settings_for(p, f.K));
        if (!f.holdout && p.gnet) ScanFolders_write_text(dir + "/" FILES_GNET_SETTINGS, p.gnet_set);
        // A relative link target is resolved from the folder that holds the link. The held-out
        // fits lie one level below the value's folder, so they need other targets than the
        // full-data fit.
        ScanFolders_symlink(!f.holdout  ? std::string(FILES_SCAN_DATA_FROM_VALUE)
                            : f.fold > 0 ? Files_scan_fold_data_from_fit(f.fold)
                                         : std::string(FILES_SCAN_HOLDOUT_DATA_FROM_FIT),
                            dir + "/" FILES_DATA);
    }
}

ScanRow ScanFolders_finish_value(const ScanValue &v, const ScanRow &full, const std::vector<ScanRow> &held, int nfolds,
                                 double seconds)
{
    REQUIRE(nfolds == 0 ? held.size() <= 1 : held.size() == static_cast<size_t>(nfolds));
    ScanRow row = full;
    // The score fields are cleared because they must come from the held-out fits alone; with none
    // of those the score stays NAN.
    row.heldout = NAN;
    row.heldout_se = NAN;
    row.heldout_converged = FALSE;
    if (nfolds == 0 && held.size() == 1) {
        row.heldout = held[0].heldout;
        row.heldout_converged = held[0].converged;
        if (held[0].failed == TRUE)
            fprintf(stderr, "sdim %d: every start of the fit without the held-out cells failed numerically; no "
                            "held-out score.\n",
                    v.K);
    }
    if (nfolds > 0) {
        std::vector<double> scores;
        row.heldout_converged = TRUE;
        for (int F = 1; F <= nfolds; F++) {
            const ScanRow &h = held[static_cast<size_t>(F) - 1];
            if (h.failed == TRUE)
                fprintf(stderr, "sdim %d: every start of the fit without fold %d failed numerically (%ld free "
                                "parameters); no held-out score for sdim %d.\n",
                        v.K, F, h.nparams, v.K);
            else if (!std::isfinite(h.heldout))
                fprintf(stderr, "sdim %d: the held-out score of fold %d is not a finite number (a predictive variance "
                                "of a held-out cell is not positive); no held-out score for sdim %d.\n",
                        v.K, F, v.K);
            if (h.converged != TRUE) row.heldout_converged = FALSE;
            // A failed fold still takes its place as NAN, so scores has one entry per fold in fold
            // order.
            scores.push_back(h.failed == TRUE ? NAN : h.heldout);
        }
        ScanRow_set_fold_scores(&row, scores);
    }
    row.seconds = seconds;
    // The last point at which a held signal leaves the temporary folder as it is, for the next run
    // to take up.
    if (int sig = OutFile_held_signal()) ScanFolders_interrupted(sig);
    /* the folder in place whole, then the record that says what it was fitted from */
    const std::string tmp = Files_scan_value_tmp(v.K), dir = Files_scan_value_dir(v.K), rec = Files_scan_value_record(v.K);
    unlink((tmp + "/" FILES_DATA).c_str());
    unlink((tmp + "/" FILES_SCAN_HOLDOUT_FIT "/" FILES_DATA).c_str());
    for (int F = 1; F <= nfolds; F++) unlink((tmp + "/" + Files_scan_fold_fit(F) + "/" FILES_DATA).c_str());
    // The record goes before the folder is touched. If the program dies between here and the last
    // write, scan_reuse finds no record and fits the value again, instead of trusting an old
    // record beside a new folder.
    unlink(rec.c_str());
    std::error_code ec;
    // rename cannot replace a directory that has files in it, so the old one is removed first.
    // remove_all reports no error when there is none.
    std::filesystem::remove_all(dir, ec);
    if (ec || rename(tmp.c_str(), dir.c_str()) != 0)
        util_user_failure("Cannot put the results of sdim %d in place as \"%s\".", v.K, dir.c_str());
    // Three lines, read back by position in scan_reuse: the inputs, the row, and the convergence
    // flag, which is compared there as exact text.
    ScanFolders_write_text(rec, v.in.line() + "\n" + ScanRow_line(&row) + "\nheldout_converged\t" +
                             (row.heldout_converged == TRUE ? "TRUE" : "FALSE") + "\n");
    return row;
}
