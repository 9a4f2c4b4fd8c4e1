/*
 * Fits the model once for each requested sdim, and with a held-out share a second time without
 * those cells, then gathers one row per value into a summary. The plan checks the inputs and marks
 * a value as kept when the record beside its finished folder matches the digests of the present
 * inputs. Any other value is fitted in a temporary folder, which is renamed into place before its
 * record is written, so a stopped scan can go on later. Paths are relative and a fit changes the
 * working directory of the whole process, so planning, folder making and finishing must run in the
 * directory of the data.
 */
#include "apps/scan_program.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "apps/em_checkpoint.h"
#include "apps/em_driver.h"
#include "apps/gnet_program.h"
#include "apps/progress.h"
#include "em/run_report.h"
#include "engine/threads.h"
#include "tsdat/tsdat.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "scan/holdout.h"
#include "scan/summary.h"
#include "scan/values.h"
#include "settings/em_settings.h"
#include "util/cli.h"
#include "util/file_text.h"
#include "util/outfile.h"
#include "util/sha256.h"
#include "util/table.h"
#include "util/util.h"

namespace {

const char *const SCAN_USAGE =
    "Usage: KORVEL-SCAN [--holdout F] SDIM...\n"
    "Fits the model of KORVEL-EM for each number of modules SDIM (whole numbers and ranges such as\n"
    "2-8 10 12), in a directory holding data.txt and KORVEL-EM.set; the sdim row of the settings is\n"
    "replaced by each value. Writes scan/sdim-K/ (the files KORVEL-EM writes with sdim K, its\n"
    "settings file included, and KORVEL-GNET's when KORVEL-GNET.set is present) and scan/scan.tsv\n"
    "(one row per value), and names the best sdim by the BIC.\n"
    "  --holdout F   also hold out a share F (0 < F < 1, e.g. 0.1) of the observed cells of\n"
    "                data.txt, fit every value without them (scan/sdim-K/holdout/), score it by\n"
    "                the mean log-density of the held-out values, and name the best sdim by it\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help    print this help and exit;  --version  print the version and exit\n"
    "Run again in the same directory, a scan keeps the values fitted from the same inputs and goes\n"
    "on where it stopped. The engine uses every core unless KORVEL_THREADS says otherwise.\n"
    "KORVEL-SCAN-MPI (mpirun -np P KORVEL-SCAN-MPI ...) takes the same arguments.\n"
    "See README.md, \"Choosing the number of modules\".\n";

struct ScanOptions {
    std::vector<int> values;
    double holdout = 0.0;     /* share of the observed cells held out; 0: none */
    std::string holdout_text; /* as given */
};

/* The arguments; --help ends the program here, anything malformed refuses it (status 1). */
ScanOptions scan_args(int argc, char **argv)
{
    ScanOptions o;
    std::vector<std::string> vals, args;
    Cli_common(argc, argv, "KORVEL-SCAN", SCAN_USAGE, &args);
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--holdout" || a.rfind("--holdout=", 0) == 0) {
            if (a == "--holdout" && i + 1 >= args.size())
                util_user_failure("--holdout needs a share of the cells, e.g. --holdout 0.1 (see KORVEL-SCAN --help).");
            // The separate form takes the next argument and steps over it; the joined form drops
            // the ten characters of "--holdout=", so "--holdout=0.1" leaves "0.1".
            o.holdout_text = a == "--holdout" ? args[++i] : a.substr(10);
            char *end = nullptr;
            o.holdout = strtod(o.holdout_text.c_str(), &end);
            // The range test is written as a negation so that "nan", which strtod accepts, is
            // refused too. Trailing text as in "0.1x" is caught by *end, but an empty string
            // leaves *end at the terminator and needs its own test.
            if (o.holdout_text.empty() || *end != '\0' || !(o.holdout > 0.0 && o.holdout < 1.0))
                util_user_failure("--holdout \"%s\" is not a share of the cells: give a number between 0 and 1, "
                                  "e.g. 0.1.",
                                  o.holdout_text.c_str());
            continue;
        }
        // A dash followed by a digit, such as "-3", is passed on as a value, so that
        // ScanValues_parse judges it and not the option check.
        if (a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9'))
            Cli_usage_error(SCAN_USAGE, "Unknown option \"" + a + "\".");
        vals.push_back(a);
    }
    std::string why;
    if (ScanValues_parse(vals, &o.values, &why) != TRUE) util_user_failure("KORVEL-SCAN: %s.", why.c_str());
    return o;
}

/* The bytes of a file; an unreadable one stops the program. */
std::string scan_read_file(const char *path)
{
    std::string text;
    int opened = FALSE;
    if (FileText_read(path, &text, &opened) != TRUE) {
        // errno explains a failed open only; a file that was opened but not read through gets the
        // message without it.
        if (opened == TRUE) util_user_failure("Cannot read \"%s\".", path);
        util_user_failure("Cannot read \"%s\": %s.", path, strerror(errno));
    }
    return text;
}

/* The settings text with the value of its sdim row replaced by K. */
std::string scan_settings_for(const std::string &text, int K)
{
    // The plan takes its digest from this same text and ScanProgram_make_folders writes it, so the
    // record describes the settings file that the fit reads.
    return EMset_text_with_value(text, SET_ROW_SDIM, std::to_string(K));
}

/* Writes text to path through OutFile (in place when complete). */
void scan_write_text(const std::string &path, const std::string &text)
{
    OutFile_write_text(path.c_str(), text);
    OutFile_publish();
}

void scan_mkdir(const std::string &dir)
{
    // An existing directory is accepted, which lets a later run use the folders of an earlier one.
    // Only the last path component is made, so parents must come first.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        util_user_failure("Cannot create the directory \"%s\": %s.", dir.c_str(), strerror(errno));
}

bool scan_is_dir(const std::string &path)
{
    struct stat st;
    // stat follows links, so a link to a directory counts; a path that cannot be examined gives
    // false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* link -> target, replacing what link was. */
void scan_symlink(const std::string &target, const std::string &link)
{
    // symlink fails on a name that exists, so the old one goes first. The result is ignored
    // because there may be none.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        util_user_failure("Cannot create \"%s\": %s.", link.c_str(), strerror(errno));
}

} // namespace

// Ends the program with the shell's status for a signal, 128 plus its number: SIGINT, 2, gives
// 130.
[[noreturn]] void ScanProgram_interrupted(int sig)
{
    fputs("Interrupted: the values fitted so far are in scan/; run KORVEL-SCAN again here with the same values to go "
          "on.\n",
          stderr);
    fflush(nullptr);
    exit(128 + sig);
}

namespace {

std::string scan_digest(const char *path)
{
    std::string hex;
    if (Sha256_file_hex(path, &hex) != TRUE) util_user_failure("Cannot read \"%s\" for its digest.", path);
    return hex;
}

// For K = 5 these are sdim-5, .sdim-5.tmp and .sdim-5.inputs, all directly in SCAN_DIR, so the
// temporary folder can be renamed to the finished one within one directory.
std::string scan_value_dir(int K) { return std::string(SCAN_DIR) + "/sdim-" + std::to_string(K); }
std::string scan_value_tmp(int K) { return std::string(SCAN_DIR) + "/.sdim-" + std::to_string(K) + ".tmp"; }
std::string scan_value_record(int K) { return std::string(SCAN_DIR) + "/.sdim-" + std::to_string(K) + ".inputs"; }

/* The row of value K fitted earlier from the same inputs (its folder in place and its record
 * matching), into *row; otherwise FALSE, with *changed naming what differs when the folder is
 * there with a record of other inputs. */
int scan_reuse(int K, const ScanInputs &in, ScanRow *row, std::string *changed)
{
    const std::string rec = scan_value_record(K);
    changed->clear();
    // A folder without a record counts as not fitted, since the record is written last. *changed
    // stays empty here, and the plan then prints no message about changed inputs.
    if (!scan_is_dir(scan_value_dir(K)) || access(rec.c_str(), R_OK) != 0) return FALSE;
    std::string text = scan_read_file(rec.c_str());
    std::vector<std::string> lines;
    // Splits the record at newlines; the final newline adds no empty line, and a last line without
    // one is still taken.
    for (size_t p = 0; p < text.size();) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        lines.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    // A record has three lines: the inputs, the row, and whether the held-out fit converged.
    if (lines.size() < 3) return FALSE;
    // This comparison of the whole line alone decides; the search for single fields below only
    // finds the names for the message. If each field is found although the lines differ, a general
    // phrase is used, so *changed is never empty here.
    if (lines[0] != in.line()) {
        const char *names[] = {"data.txt", "KORVEL-EM.set", "KORVEL-GNET.set", "--holdout"};
        const std::string fields[] = {"data=" + in.data, "settings=" + in.settings, "gnet=" + in.gnet,
                                      "holdout=" + in.holdout};
        for (int k = 0; k < 4; k++)
            if (lines[0].find(fields[k]) == std::string::npos)
                *changed += std::string(changed->empty() ? "" : ", ") + names[k];
        if (changed->empty()) *changed = "the record of its inputs";
        return FALSE;
    }
    /* a folder of a version that wrote no iteration trace is not the run this version makes */
    const bool holdout = in.holdout != "none";
    if (access((scan_value_dir(K) + "/" REPLI_TRACE_FILE).c_str(), F_OK) != 0 ||
        (holdout && access((scan_value_dir(K) + "/holdout/" REPLI_TRACE_FILE).c_str(), F_OK) != 0)) {
        *changed = "the set of result files (the folder has no " REPLI_TRACE_FILE ")";
        return FALSE;
    }
    // The held-out flag has a line of its own and is handed to the parser separately; any text but
    // the exact one written for TRUE counts as FALSE.
    return ScanRow_parse(lines[1], lines[2] == "heldout_converged\tTRUE" ? TRUE : FALSE, row);
}

} // namespace

// Looks through the arguments without parsing them, so it finds a help or version option even
// beside arguments that scan_args would refuse.
bool ScanProgram_wants_help(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help" || std::string(argv[i]) == "--version")
            return true;
    return false;
}

const char *ScanProgram_usage(void) { return SCAN_USAGE; }

std::string ScanInputs::line() const
{
    // This text is both stored in the record and compared with it, so a change of field names or
    // order makes earlier records differ and their values be fitted again. scan_reuse spells the
    // same fields and must be kept in step.
    return "data=" + data + "\tsettings=" + settings + "\tgnet=" + gnet + "\tholdout=" + holdout;
}

// The held-out fit lies inside the folder of the full fit, so that folder must exist first, and
// one rename moves both.
std::string ScanFitId::dir() const { return scan_value_tmp(K) + (holdout ? "/holdout" : ""); }

// With write false the same steps of checking, drawing and comparing are made, but scan/ is not
// created, no held-out files are written and the notes on kept or changed values are left out. Bad
// input still stops the program in both cases.
ScanPlan ScanProgram_plan(int argc, char **argv, bool write)
{
    ScanOptions o = scan_args(argc, argv);
    ScanPlan p;
    p.holdout = o.holdout;
    // Declared outside the block because the data and settings tables are freed at its end, before
    // the held-out cells are drawn.
    unsigned long base = 0;
    {
        Own<TSdatA> Ys(TSdatA_read(EM_DATA_FILE));
        int nobj = TSdatA_get_nobj(Ys.get());
        for (int K : o.values)
            if (K < 1 || K > nobj)
                util_user_failure("sdim %d is not a number of modules for these data: give values from 1 to %d, "
                                  "the number of genes in " EM_DATA_FILE ".",
                                  K, nobj);
        Own<Table> set(Table_read(EM_SETTINGS_FILE));
        for (int K : o.values) {
            Str *c = Table_get(set.get(), SET_ROW_SDIM, SET_COL);
            // Puts K into the sdim cell in place, emptying it and adding digit by digit, so that
            // the settings are checked as each fit will see them. Only this cell changes, so the
            // base read after the loop is still the file's.
            c->size = 0;
            for (char ch : std::to_string(K)) Str_add_char(c, ch);
            EMset_check(set.get(), nobj);
        }
        IPgen_check_data_var(Ys.get(), EM_DATA_FILE);
        base = static_cast<unsigned long>(Table_get_int(set.get(), SET_ROW_BASE, SET_COL));
    }
    // The bytes are read again as text, since the settings files of the fits are made from the
    // text and not from the parsed table.
    p.settings = scan_read_file(EM_SETTINGS_FILE);
    p.gnet = access(GNET_SETTINGS_FILE, F_OK) == 0;
    p.gnet_set = p.gnet ? scan_read_file(GNET_SETTINGS_FILE) : std::string();
    if (write) scan_mkdir(SCAN_DIR);
    if (p.holdout > 0.0) {
        Own<Table> t(Table_read(EM_DATA_FILE));
        p.cells = ScanHoldout_draw(t.get(), p.holdout, base);
        if (p.cells.empty())
            util_user_failure("--holdout %s holds out no cell of " EM_DATA_FILE ": give a larger share.",
                              o.holdout_text.c_str());
        if (write) {
            OutFile *df = OutFile_open(SCAN_DIR "/" SCAN_HOLDOUT_DATA);
            ScanHoldout_write_data(OutFile_fp(df), t.get(), p.cells);
            OutFile_commit(df);
            OutFile *cf = OutFile_open(SCAN_DIR "/holdout_cells.tsv");
            ScanHoldout_write_cells(OutFile_fp(cf), t.get(), p.cells);
            OutFile_commit(cf);
            OutFile_publish();
            fprintf(stderr, "Holding out %zu observed cells of " EM_DATA_FILE " (scan/holdout_cells.tsv).\n",
                    p.cells.size());
        }
    }
    ScanInputs in;
    in.data = scan_digest(EM_DATA_FILE);
    in.gnet = p.gnet ? Sha256_hex(p.gnet_set.data(), p.gnet_set.size()) : "none";
    char share[64];
    // Seventeen significant digits tell any two doubles apart, and the number is recorded rather
    // than the argument: 0.1 and 0.10 both give 0.10000000000000001 and match the same record.
    snprintf(share, sizeof share, "%.17g", p.holdout);
    in.holdout = p.holdout > 0.0 ? share : "none";
    for (int K : o.values) {
        ScanValue v{};
        v.K = K;
        v.in = in;
        // The digest is taken after K has been put in, so a different sdim in KORVEL-EM.set alone
        // does not cause a new fit, while a change to another row does.
        std::string text = scan_settings_for(p.settings, K), changed;
        v.in.settings = Sha256_hex(text.data(), text.size());
        v.keep = scan_reuse(K, v.in, &v.row, &changed) == TRUE;
        if (write && v.keep) fprintf(stderr, "sdim %d: fitted earlier from the same inputs; kept as it is.\n", K);
        if (write && !v.keep && !changed.empty())
            fprintf(stderr, "sdim %d: %s changed since it was fitted; fitting it again.\n", K, changed.c_str());
        p.values.push_back(v);
    }
    return p;
}

std::vector<ScanFitId> ScanProgram_fits(const ScanPlan &p)
{
    std::vector<ScanFitId> fits;
    // Goes through the values from last to first; testing k before lowering it lets the unsigned
    // index stop at 0 without wrapping. Values 2, 3, 4 with a held-out share give 4, 4 held out,
    // 3, 3 held out, 2, 2 held out. The full fit must come before its held-out one, whose folder
    // lies inside.
    for (size_t k = p.values.size(); k-- > 0;) {
        if (p.values[k].keep) continue;
        fits.push_back(ScanFitId{p.values[k].K, false});
        if (p.holdout > 0.0) fits.push_back(ScanFitId{p.values[k].K, true});
    }
    return fits;
}

/* Removes the temporary files (NAME.tmp.XXXXXX) of result files that a killed run left in dir. */
static void scan_remove_stale(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    // A folder that is not there yet has nothing to remove.
    if (d == nullptr) return;
    // The names are collected first and removed after closedir, so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        size_t k = n.rfind(".tmp.");
        // The 11 characters are the five of ".tmp." and six more at the end: "bic.dat.tmp.Ab12Cd"
        // is removed, "bic.dat.tmp.Ab" stays.
        if (k != std::string::npos && n.size() - k == 11) stale.push_back(dir + "/" + n);
    }
    closedir(d);
    for (const std::string &f : stale) unlink(f.c_str());
}

// Prepares the folder of each fit that is not kept. An existing temporary folder is not emptied:
// only stale temporary files go and the inputs are written anew, so that a fit begun earlier can
// be taken up.
void ScanProgram_make_folders(const ScanPlan &p)
{
    for (const ScanFitId &f : ScanProgram_fits(p)) {
        const std::string dir = f.dir();
        if (!f.holdout && scan_is_dir(dir)) fprintf(stderr, "sdim %d: taking up the fit in %s.\n", f.K, dir.c_str());
        scan_remove_stale(dir);
        scan_mkdir(dir);
        scan_write_text(dir + "/" EM_SETTINGS_FILE, scan_settings_for(p.settings, f.K));
        if (!f.holdout && p.gnet) scan_write_text(dir + "/" GNET_SETTINGS_FILE, p.gnet_set);
        // A relative link is resolved from the folder holding it. The full fit's folder is two
        // levels below the data directory and the held-out one two levels below scan/, so the same
        // "../../" reaches data.txt in one case and the held-out data in the other.
        scan_symlink(f.holdout ? "../../" SCAN_HOLDOUT_DATA : "../../" EM_DATA_FILE, dir + "/" EM_DATA_FILE);
    }
}

// Must run inside the folder of the fit, with d->kept_start already set, because the row and the
// warnings are taken from that start.
ScanRow ScanProgram_write_fit(EmDriver *d, const ScanFitId &f, const ScanPlan &p)
{
    ScanRow row{};
    row.sdim = f.K;
    row.failed = EmDriver_write_results_status(d) == TRUE ? FALSE : TRUE;
    if (f.holdout) {
        /* the held-out fit's warnings, each named as that fit's */
        char *buf = nullptr;
        size_t len = 0;
        // The stream allocates buf itself; buf and len are final only after fclose, and the buffer
        // is released with free once it has been copied.
        FILE *ms = open_memstream(&buf, &len);
        if (ms == nullptr) util_alloc_failed();
        RunReport_warn_fit(ms, d->kept, d->kept_start, d->starts);
        fclose(ms);
        const std::string text(buf, len), head = "Warning: ";
        free(buf);
        // Each piece keeps its newline, and only lines beginning with "Warning: " are altered, so
        // "Warning: x" becomes "Warning: in the fit without the held-out cells, x" and
        // continuation lines pass unchanged.
        for (size_t a = 0; a < text.size();) {
            size_t b = text.find('\n', a);
            b = b == std::string::npos ? text.size() : b + 1;
            std::string line = text.substr(a, b - a);
            if (line.compare(0, head.size(), head) == 0) line.insert(head.size(), "in the fit without the held-out cells, ");
            fputs(line.c_str(), stderr);
            a = b;
        }
        fflush(stderr);
    } else {
        EmDriver_warn(d);
    }
    const Repli *kept = d->kept;
    row.nparams = Repli_get_nparams(kept);
    row.llh = Repli_get_cllh(kept);
    row.bic = Repli_get_bic(kept);
    row.monotone = kept->monotone;
    row.converged = kept->converged;
    // Provisional: ScanProgram_finish_value replaces it with the held-out fit's flag, or with
    // FALSE when there is none.
    row.heldout_converged = kept->converged;
    row.kept_start = d->kept_start;
    row.iterations = RepliStarts_get(d->starts, d->kept_start)->cloop;
    // NAN stands for no score, both in a full fit and in a held-out fit whose starts all failed.
    row.heldout = f.holdout && row.failed != TRUE ? ScanHoldout_score(d->kept, p.cells) : NAN;
    // Comes after the results because the display is made from the model files in the current
    // folder.
    if (!f.holdout && row.failed != TRUE && p.gnet) GnetProgram_run();
    return row;
}

ScanRow ScanProgram_run_fit(const ScanFitId &f, const ScanPlan &p)
{
    // Keeps the starting directory open as a descriptor, so that fchdir can return to it without
    // needing its path. From the chdir on, the plain file names refer to the fit's folder.
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(f.dir().c_str()) != 0) util_user_failure("Cannot enter the directory \"%s\".", f.dir().c_str());
    OutFile_catch_signals(TRUE);
    /* the held-out cells are the scan's own missing cells, said once when they were drawn */
    TSdatA_set_report_missing(f.holdout ? FALSE : TRUE);
    EmDriver *d = EmDriver_new();
    // The setting is shared by the whole process, so it is put back as soon as the driver is made.
    TSdatA_set_report_missing(TRUE);
    {
        int n = RepliStarts_get_n(d->starts);
        std::string label = "sdim " + std::to_string(f.K) + (f.holdout ? " held out" : "");
        // pr and ck both refer to the fit and end with this block, before the results are written
        // and d is freed. ck uses pr and is declared after it, so it is destroyed first.
        Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                      Repli_get_nloop(d->kept), label.c_str()));
        Own<EmCheckpoint> ck(EmCheckpoint_new(d, pr.get()));
        ck->resume = "run KORVEL-SCAN again with the same values in the directory of scan/ to go on from it";
        d->kept_start = EmCheckpoint_run_loop(ck.get());
    }
    ScanRow row = ScanProgram_write_fit(d, f, p);
    EmDriver_free(d);
    // Removes the link in the fit's folder, not the data it points to, so it must come before the
    // return to the home directory, where the same name is the real file.
    unlink(EM_DATA_FILE);
    if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
    close(home);
    return row;
}

ScanRow ScanProgram_finish_value(const ScanValue &v, const ScanRow &full, const ScanRow *held, double seconds)
{
    // The row is the full fit's; the held-out fit adds only its score and its flag. If only the
    // held-out fit failed, the value itself is therefore not marked as failed.
    ScanRow row = full;
    row.heldout = NAN;
    row.heldout_converged = FALSE;
    if (held != nullptr) {
        row.heldout = held->heldout;
        row.heldout_converged = held->converged;
        if (held->failed == TRUE)
            fprintf(stderr, "sdim %d: every start of the fit without the held-out cells failed numerically; no "
                            "held-out score.\n",
                    v.K);
    }
    row.seconds = seconds;
    // A held signal is acted on before anything is replaced, so an earlier result and the new
    // temporary folder both stay as they are.
    if (int sig = OutFile_held_signal()) ScanProgram_interrupted(sig);
    /* the folder in place whole, then the record that says what it was fitted from */
    const std::string tmp = scan_value_tmp(v.K), dir = scan_value_dir(v.K), rec = scan_value_record(v.K);
    // The links may be gone already, as ScanProgram_run_fit removes them; the result is ignored.
    unlink((tmp + "/" EM_DATA_FILE).c_str());
    unlink((tmp + "/holdout/" EM_DATA_FILE).c_str());
    // The old record goes before the old folder and the new one comes after the rename. A stop in
    // between leaves a value without a record, which is fitted again, and never a record beside a
    // folder it does not describe.
    unlink(rec.c_str());
    std::error_code ec;
    // rename cannot replace a directory that has files in it, so the old one is removed first.
    // With ec given, a failure is reported there instead of thrown, and a missing folder is no
    // error.
    std::filesystem::remove_all(dir, ec);
    if (ec || rename(tmp.c_str(), dir.c_str()) != 0)
        util_user_failure("Cannot put the results of sdim %d in place as \"%s\".", v.K, dir.c_str());
    // These three lines are what scan_reuse reads back, so the two must be changed together.
    scan_write_text(rec, v.in.line() + "\n" + ScanRow_line(&row) + "\nheldout_converged\t" +
                             (row.heldout_converged == TRUE ? "TRUE" : "FALSE") + "\n");
    return row;
}

void ScanProgram_print_value(const ScanRow &r, const ScanPlan &p)
{
    if (r.failed == TRUE)
        printf("sdim %d: failed (every start failed numerically)\n", r.sdim);
    else if (p.holdout > 0.0)
        printf("sdim %d: llh %f, BIC %f, held-out log-likelihood %.4f per cell\n", r.sdim, r.llh, r.bic, r.heldout);
    else
        printf("sdim %d: llh %f, BIC %f\n", r.sdim, r.llh, r.bic);
    fflush(stdout);
}

// Writes and reports the rows of all values before looking at failures, so one failed value does
// not cost the summary of the others; the status is 1 if any failed, else 0.
int ScanProgram_conclude(const ScanPlan &p, const std::vector<ScanRow> &rows)
{
    OutFile *of = OutFile_open(SCAN_DIR "/" SCAN_SUMMARY_FILE);
    ScanSummary_print(OutFile_fp(of), rows);
    OutFile_commit(of);
    OutFile_publish();
    ScanSummary_report(stdout, rows, p.holdout > 0.0 ? TRUE : FALSE);
    fflush(stdout);
    std::string failed;
    for (const ScanRow &r : rows)
        if (r.failed == TRUE) failed += (failed.empty() ? "" : ", ") + std::to_string(r.sdim);
    if (failed.empty()) return 0;
    fprintf(stderr, "The fit failed for sdim %s: every start failed numerically (see scan/sdim-K/bic.dat).\n",
            failed.c_str());
    return 1;
}

int ScanProgram_main(int argc, char **argv)
{
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    OutFile_catch_signals(TRUE);
    ScanPlan p = ScanProgram_plan(argc, argv, true);
    // The BLAS was set to a single thread above, which leaves the cores to the engine's own
    // threads.
    EmDriver_set_threads(Engine_cores_available());
    std::vector<ScanRow> rows;
    for (size_t k = 0; k < p.values.size(); k++) {
        // Signals are held while a fit runs, so they are looked at here before each value, and
        // again before results are put in place.
        if (int sig = OutFile_held_signal()) ScanProgram_interrupted(sig);
        ScanValue &v = p.values[k];
        if (!v.keep) {
            fprintf(stderr, "sdim %d (%zu of %zu): fitting.\n", v.K, k + 1, p.values.size());
            // ScanProgram_make_folders handles every value of its plan that is not kept, so it
            // gets a copy narrowed to this one; values not yet reached then have no folder if the
            // scan stops.
            ScanPlan one = p;
            one.values = {v};
            ScanProgram_make_folders(one);
            // The time covers both fits, with the writing of their results, but not the making of
            // the folders.
            double t0 = Progress_clock();
            ScanRow full = ScanProgram_run_fit(ScanFitId{v.K, false}, p), held{};
            if (p.holdout > 0.0) held = ScanProgram_run_fit(ScanFitId{v.K, true}, p);
            v.row = ScanProgram_finish_value(v, full, p.holdout > 0.0 ? &held : nullptr, Progress_clock() - t0);
        }
        // Kept and newly fitted values both add their row, so the summary has one for each value
        // in the order of the plan.
        rows.push_back(v.row);
        ScanProgram_print_value(v.row, p);
    }
    return ScanProgram_conclude(p, rows);
}
