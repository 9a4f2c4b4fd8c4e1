/* KORVEL-PREP: a user's expression matrix and sample sheet turned into data.txt (prep/prep.h),
 * with the time grid in time_grid.tsv and, when the genes are centred or scaled, what was done to
 * each in gene_stats.tsv, all beside the output file. */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/files.h"
#include "prep/prep_program.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/util.h"

namespace {

// Also passed to Cli_usage_error for every wrong call. The defaults and limits quoted are plain
// text and do not follow the code, so a change to one of those values needs a change here too.
const char *const PREP_USAGE =
    "Usage: KORVEL-PREP --expr EXPR --samples SAMPLES [--center] [--scale] [--time-grid]\n"
    "                   [--center-replicates] [--counts [--min-cpm X] [--min-share F]]\n"
    "                   [--average-duplicates] [-o data.txt] [-C DIR]\n"
    "Turns an expression matrix and a sample sheet into the data file KORVEL-EM reads.\n"
    "  --expr EXPR           genes x samples, tab- or comma-separated (found from the header line):\n"
    "                        a header line of sample names, then one line per gene, its name first;\n"
    "                        NA, NaN or an empty cell is a missing value\n"
    "  --samples SAMPLES     a header line naming the columns sample, replicate and time (in any\n"
    "                        order; other columns are ignored), then one line per sample\n"
    "  --center              subtract each gene's mean over its observed values\n"
    "  --center-replicates   subtract each gene's mean within each replicate instead (an offset\n"
    "                        between replicates is then no module)\n"
    "  --counts              the matrix holds read counts: each sample's library size normalised,\n"
    "                        log2((count + 0.5) / (library + 1) * 1e6), genes below --min-cpm counts\n"
    "                        per million (default 1) in fewer than --min-share of the samples\n"
    "                        (default 0.25, at least two) left out\n"
    "  --scale               divide each gene by its standard deviation (n - 1)\n"
    "  --time-grid           map the times onto 1, 2, ... even when they are whole numbers >= 1;\n"
    "                        times whose common step would need more than 100000 grid points\n"
    "                        go to their rank\n"
    "  --average-duplicates  average the samples of one replicate at one time\n"
    "  -o FILE               the data file to write (default data.txt); time_grid.tsv and, with\n"
    "                        --center or --scale, gene_stats.tsv are written beside it\n"
    "  -C DIR, --dir DIR     run in DIR as if started there\n"
    "  -h, --help            print this help and exit;  --version  print the version and exit\n"
    "Replicates are written in the natural order of their labels (rep2 before rep10); the first\n"
    "seeds the starting values of the fit. Times that are whole numbers from 1 are kept; otherwise\n"
    "(or with --time-grid) multiples of a common step go to (t - t_min) / step + 1, so that gaps stay\n"
    "gaps, and other times to their rank; a common step that needs more than 100000 grid points is\n"
    "refused. See README.md, \"Your own data\".\n";

} // namespace

// Reads the arguments from left to right into two paths, an output name and a PrepOptions, and
// hands them to PrepProgram_run, whose result is the exit status. Switches can come in any order,
// and when an option with a value is repeated the last one counts.
int main(int argc, char **argv)
{
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-PREP", PREP_USAGE, &args);
    std::string expr_path, samples_path, out = FILES_DATA;
    PrepOptions o;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        // Takes the argument after the option and moves i onto it, so that the loop's own i++
        // steps past the value. For "--expr m.tsv --scale", i goes from 0 to 1 here and the loop
        // continues at 2 with --scale.
        auto value = [&](const char *opt) {
            // Tested before i moves, because an option that stands last has no value to read.
            if (i + 1 >= args.size()) Cli_usage_error(PREP_USAGE, std::string(opt) + " needs a file.");
            return args[++i];
        };
        if (a == "--expr") expr_path = value("--expr");
        else if (a == "--samples") samples_path = value("--samples");
        else if (a == "-o" || a == "--out") out = value("-o");
        else if (a == "--center") o.center = true;
        else if (a == "--center-replicates") o.center_replicates = true;
        else if (a == "--counts") o.counts = true;
        else if (a == "--min-cpm" || a == "--min-share") {
            // The call moves i, but a stays bound to the option's own name, which the tests and
            // the message below still use.
            const std::string v = value(a.c_str());
            char *end = nullptr;
            const double x = strtod(v.c_str(), &end);
            const bool share = a == "--min-share";
            // An empty value needs its own test, since strtod stops at once on the closing null
            // and would pass it as 0. Writing !(x >= 0) turns away NaN along with negative
            // numbers, and the last test turns away infinity. The upper limit holds for the share
            // alone: 1.5 is accepted for --min-cpm and refused for --min-share.
            if (v.empty() || *end != '\0' || !(x >= 0) || (share && x > 1) || !std::isfinite(x))
                util_user_failure("%s \"%s\" is not %s.", a.c_str(), v.c_str(),
                                  share ? "a share of the samples from 0 to 1" : "a number of counts per million of at least 0");
            (share ? o.min_share : o.min_cpm) = x;
        }
        else if (a == "--scale") o.scale = true;
        else if (a == "--time-grid") o.time_grid = true;
        else if (a == "--average-duplicates") o.average_duplicates = true;
        else Cli_usage_error(PREP_USAGE, "Unknown argument \"" + a + "\".");
    }
    // Checked after the loop because the two options may stand anywhere. A path given as an empty
    // string counts as not given.
    if (expr_path.empty() || samples_path.empty())
        Cli_usage_error(PREP_USAGE, "KORVEL-PREP needs --expr and --samples.");
    return PrepProgram_run(expr_path, samples_path, o, out);
}
