/*
 * The options, the data and the settings become a plan: which cells each fit leaves out, which
 * values can be kept from an earlier run, and which fits remain. ScanPlan_new first checks the
 * inputs, then draws the cells, then digests everything a fit depends on and compares that with
 * the records on disk. ScanPlan_fits lists the work left, and ScanFitId gives each fit its folder.
 * The draw is fixed by data, share or folds, and seed, so planning again from the same inputs
 * gives the same cells.
 */
#include "scan/scan_plan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "em/ipgen.h"
#include "scan/scan_folders.h"
#include "settings/em_settings.h"
#include "tsdat/tsdat.h"
#include "util/file_text.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/sha256.h"
#include "util/table.h"
#include "util/util.h"

namespace {

std::string scan_read_file(const char *path)
{
    std::string text;
    int opened = FALSE;
    if (FileText_read(path, &text, &opened) != TRUE) {
        // The reason in errno is added when the file could not be opened; a failure after opening
        // gets the plain message.
        if (opened == TRUE) util_user_failure("Cannot read \"%s\".", path);
        util_user_failure("Cannot read \"%s\": %s.", path, strerror(errno));
    }
    return text;
}

/* The settings text with the value of its first line (the sdim row) replaced by K. */

std::string scan_digest(const char *path)
{
    std::string hex;
    if (Sha256_file_hex(path, &hex) != TRUE) util_user_failure("Cannot read \"%s\" for its digest.", path);
    return hex;
}

/* The row of value K fitted earlier from the same inputs (its folder in place and its record
 * matching), into *row; otherwise FALSE, with *changed naming what differs when the folder is
 * there with a record of other inputs. */
int scan_reuse(int K, const ScanInputs &in, int nfolds, ScanRow *row, std::string *changed)
{
    const std::string rec = Files_scan_value_record(K);
    changed->clear();
    struct stat st;
    // Folder and record must both be there. A missing one returns with *changed empty, so the
    // caller fits the value without saying that something changed.
    if (stat(Files_scan_value_dir(K).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(rec.c_str(), R_OK) != 0)
        return FALSE;
    std::string text = scan_read_file(rec.c_str());
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        // The text is cut at newlines, and a final newline adds no empty line: "a\nb\n" gives two
        // lines. A last line without a newline is still taken.
        lines.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    if (lines.size() < 3) return FALSE;
    if (lines[0] != in.line()) {
        const char *names[] = {FILES_DATA, FILES_EM_SETTINGS, FILES_GNET_SETTINGS,
                               nfolds > 0 ? "--folds or --seed" : "--holdout"};
        const std::string fields[] = {"data=" + in.data, "settings=" + in.settings, "gnet=" + in.gnet,
                                      "holdout=" + in.holdout};
        // The whole line has already decided against reuse; this search just finds names for the
        // message. It matches substrings, so a record with "seed:12" contains the field ending in
        // "seed:1" and nothing is named. The general wording after the loop covers such a case.
        for (int k = 0; k < 4; k++)
            if (lines[0].find(fields[k]) == std::string::npos)
                *changed += std::string(changed->empty() ? "" : ", ") + names[k];
        if (changed->empty()) *changed = "the record of its inputs";
        return FALSE;
    }
    /* a folder of a version that wrote no iteration trace is not the run this version makes */
    std::vector<std::string> subs = {""};
    if (nfolds > 0)
        for (int F = 1; F <= nfolds; F++) subs.push_back("/" + Files_scan_fold_fit(F));
    else if (in.holdout != "none")
        subs.push_back("/" FILES_SCAN_HOLDOUT_FIT);
    for (const std::string &sub : subs)
        if (access((Files_scan_value_dir(K) + sub + "/" FILES_TRACE).c_str(), F_OK) != 0) {
            *changed = "the set of result files (the folder has no " FILES_TRACE ")";
            return FALSE;
        }
    // The flag must match the text ScanFolders_finish_value writes, tab included; anything else
    // reads as FALSE.
    return ScanRow_parse(lines[1], nfolds, lines[2] == "heldout_converged\tTRUE" ? TRUE : FALSE, row);
}

} // namespace

int ScanPlan_nloop(int nloop)
{
    REQUIRE(nloop >= 1);
    // The limit is tested by division before multiplying, because a signed product past INT_MAX is
    // undefined. A setting that would pass it is held at INT_MAX.
    return nloop > INT_MAX / SCAN_NLOOP_FACTOR ? INT_MAX : SCAN_NLOOP_FACTOR * nloop;
}

std::string ScanPlan_settings_for(const ScanPlan &p, int K)
{
    REQUIRE(p.nloop >= 1);
    // The same text is written into the fit's folder by ScanFolders_make and digested by
    // ScanPlan_new, so a change here makes the values fitted earlier count as changed.
    return EMset_text_with_value(EMset_text_with_value(p.settings, SET_ROW_SDIM, std::to_string(K)), SET_ROW_NLOOP,
                                 std::to_string(p.nloop));
}

/* Writes text to path through OutFile (in place when complete). */

std::string ScanInputs::line() const
{
    // This line is stored in the records and compared as a whole, and scan_reuse builds the same
    // "name=value" fields for its message. A new format makes existing records differ.
    return "data=" + data + "\tsettings=" + settings + "\tgnet=" + gnet + "\tholdout=" + holdout;
}

std::string ScanFitId::sub() const
{
    if (!holdout) return "";
    // A held-out fit with fold 0 is the single one of --holdout; folds count from 1.
    return fold > 0 ? Files_scan_fold_fit(fold) : std::string(FILES_SCAN_HOLDOUT_FIT);
}

// The path lies in the value's temporary folder, not the final one, which appears when the value
// is finished.
std::string ScanFitId::dir() const { return Files_scan_value_tmp(K) + (holdout ? "/" + sub() : ""); }

const std::vector<ScanCell> &ScanPlan_cells_of(const ScanPlan &p, const ScanFitId &f)
{
    REQUIRE(f.holdout);
    REQUIRE(f.fold >= 0 && f.fold <= p.folds);
    // Fold F is stored at F - 1. The result refers into p, so it must not outlive the plan.
    return f.fold > 0 ? p.fold_cells[static_cast<size_t>(f.fold) - 1] : p.cells;
}

ScanPlan ScanPlan_new(const ScanOptions &o, bool write)
{
    ScanPlan p;
    p.holdout = o.holdout;
    p.folds = o.folds;
    unsigned long base = 0;
    {
        Own<TSdatA> Ys(TSdatA_read(FILES_DATA));
        int nobj = TSdatA_get_nobj(Ys.get());
        for (int K : o.values)
            if (K < 1 || K > nobj)
                util_user_failure("sdim %d is not a number of modules for these data: give values from 1 to %d, "
                                  "the number of genes in " FILES_DATA ".",
                                  K, nobj);
        Own<Table> set(Table_read(FILES_EM_SETTINGS));
        for (int K : o.values) {
            // One table is reused: its sdim row is overwritten and the whole table checked for
            // each value, so a setting that does not fit one of them stops the program before
            // scan/ is made. The rows for the base and nloop are not touched and can be read after
            // the loop.
            EMset_table_set_value(set.get(), SET_ROW_SDIM, std::to_string(K));
            EMset_check(set.get(), nobj);
        }
        IPgen_check_data_var(Ys.get(), FILES_DATA);
        base = static_cast<unsigned long>(Table_get_int(set.get(), SET_ROW_BASE, SET_COL));
        p.nloop_set = Table_get_int(set.get(), SET_ROW_NLOOP, SET_COL);
        p.nloop = ScanPlan_nloop(p.nloop_set);
        if (o.has_seed) base = o.seed;
    }
    // Kept as text beside the table checked above, because ScanPlan_settings_for edits the text
    // for each value.
    p.settings = scan_read_file(FILES_EM_SETTINGS);
    p.gnet = access(FILES_GNET_SETTINGS, F_OK) == 0;
    p.gnet_set = p.gnet ? scan_read_file(FILES_GNET_SETTINGS) : std::string();
    // write governs just the files and messages; the checks, the draws and the look at earlier
    // records run either way, so both calls give the same plan on the same disk contents.
    if (write) {
        ScanFolders_mkdir(FILES_SCAN_DIR);
        /* the temporaries of the records and the table that a killed scan left */
        ScanFolders_remove_stale(FILES_SCAN_DIR);
    }
    if (p.holdout > 0.0) {
        Own<Table> t(Table_read(FILES_DATA));
        p.cells = ScanHoldout_draw(t.get(), p.holdout, base);
        if (p.cells.empty())
            util_user_failure("--holdout %s holds out no cell of " FILES_DATA ": give a larger share.",
                              o.holdout_text.c_str());
        if (write) {
            OutFile *df = OutFile_open(FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_DATA);
            ScanHoldout_write_data(OutFile_fp(df), t.get(), p.cells);
            // Both files are committed before the one publish, so the data and the list of its
            // held-out cells are handed over together.
            OutFile_commit(df);
            OutFile *cf = OutFile_open(FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_CELLS);
            ScanHoldout_write_cells(OutFile_fp(cf), t.get(), p.cells);
            OutFile_commit(cf);
            OutFile_publish();
            fprintf(stderr, "Holding out %zu observed cells of " FILES_DATA " (scan/holdout_cells.tsv).\n",
                    p.cells.size());
        }
    }
    if (p.folds > 0) {
        Own<Table> t(Table_read(FILES_DATA));
        const size_t nobs = ScanHoldout_count_observed(t.get());
        // ScanHoldout_draw_folds requires this; testing it here gives the user a message in terms
        // of the option.
        if (static_cast<size_t>(p.folds) > nobs)
            util_user_failure("--folds %d asks for more folds than " FILES_DATA " has observed cells (%zu).", p.folds,
                              nobs);
        p.fold_cells = ScanHoldout_draw_folds(t.get(), p.folds, base);
        for (int F = 1; F <= p.folds; F++)
            if (p.fold_cells[static_cast<size_t>(F) - 1].empty())
                util_user_failure("Fold %d of %d holds no cell of " FILES_DATA " that a fit can do without: give "
                                  "fewer folds.",
                                  F, p.folds);
        if (write) {
            size_t n = 0;
            for (int F = 1; F <= p.folds; F++) {
                const std::vector<ScanCell> &c = p.fold_cells[static_cast<size_t>(F) - 1];
                OutFile *df = OutFile_open((FILES_SCAN_DIR "/" + Files_scan_fold_data(F)).c_str());
                ScanHoldout_write_data(OutFile_fp(df), t.get(), c);
                OutFile_commit(df);
                // The sum can be less than the number of observed cells, since cells given back
                // are held out in no fold.
                n += c.size();
            }
            OutFile *cf = OutFile_open(FILES_SCAN_DIR "/" FILES_SCAN_FOLD_CELLS);
            ScanHoldout_write_fold_cells(OutFile_fp(cf), t.get(), p.fold_cells);
            OutFile_commit(cf);
            OutFile_publish();
            fprintf(stderr, "Holding out %zu observed cells of " FILES_DATA " in %d folds, seed %lu (scan/"
                            FILES_SCAN_FOLD_CELLS ").\n",
                    n, p.folds, base);
        }
    }
    ScanInputs in;
    in.data = scan_digest(FILES_DATA);
    in.gnet = p.gnet ? Sha256_hex(p.gnet_set.data(), p.gnet_set.size()) : "none";
    char share[64];
    // 17 significant digits identify a double, so 0.1 and 0.10 both become 0.10000000000000001 and
    // count as the same share.
    snprintf(share, sizeof share, "%.17g", p.holdout);
    in.holdout = p.holdout > 0.0 ? share : "none";
    // Without --seed the draw uses the base row, which is already covered by the digest of the
    // settings. With --seed it is not, so the seed is added here.
    if (p.holdout > 0.0 && o.has_seed) in.holdout += ",seed:" + std::to_string(base);
    // With folds the seed is written whether or not it was given, as in "folds:5,seed:1"; naming
    // the default seed by --seed therefore keeps the earlier fits.
    if (p.folds > 0) in.holdout = "folds:" + std::to_string(p.folds) + ",seed:" + std::to_string(base);
    for (int K : o.values) {
        ScanValue v{};
        v.K = K;
        v.in = in;
        std::string text = ScanPlan_settings_for(p, K), changed;
        // The other inputs are shared by all values; the settings differ by sdim, so their digest
        // is taken per value from the edited text.
        v.in.settings = Sha256_hex(text.data(), text.size());
        v.keep = scan_reuse(K, v.in, p.folds, &v.row, &changed) == TRUE;
        if (write && v.keep) fprintf(stderr, "sdim %d: fitted earlier from the same inputs; kept as it is.\n", K);
        if (write && !v.keep && !changed.empty())
            fprintf(stderr, "sdim %d: %s changed since it was fitted; fitting it again.\n", K, changed.c_str());
        p.values.push_back(v);
    }
    return p;
}

std::vector<ScanFitId> ScanPlan_fits(const ScanPlan &p)
{
    std::vector<ScanFitId> fits;
    // Values are taken from the last to the first: 2, 4, 8 gives the fits of 8 first. The
    // decrement inside the test lets the unsigned index stop at 0, also when there are no values.
    for (size_t k = p.values.size(); k-- > 0;) {
        if (p.values[k].keep) continue;
        // The full-data fit must lead its value's group: its folder is the parent of the held-out
        // ones, and ScanFolders_make creates them in this order. With 5 folds a value gives 6
        // fits.
        fits.push_back(ScanFitId{p.values[k].K, false});
        if (p.holdout > 0.0) fits.push_back(ScanFitId{p.values[k].K, true});
        for (int F = 1; F <= p.folds; F++) fits.push_back(ScanFitId{p.values[k].K, true, F});
    }
    return fits;
}
