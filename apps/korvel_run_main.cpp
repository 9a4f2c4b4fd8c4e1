/* KORVEL-RUN: from a user's expression matrix and sample sheet to the report page in one folder:
 * KORVEL-PREP, KORVEL-SCAN, KORVEL-EM at the chosen sdim, KORVEL-GNET, KORVEL-EDGES and
 * KORVEL-REPORT, each step skipped when it is current (pipeline/pipeline.h). */
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/util.h"

namespace {

// The text is shown for help and for every wrong call. It describes the scan's and KORVEL-PREP's
// options as well, so a change to those programs' switches has to be carried over here and into
// the tests in main.
const char *const RUN_USAGE =
    "Usage: KORVEL-RUN --expr MATRIX --samples SHEET [KORVEL-PREP's options] [--sdim auto|N|A-B]\n"
    "                  [--folds K] [--seed S] [--holdout F] [-C DIR]\n"
    "The whole analysis in one folder (default: the working directory): KORVEL-PREP makes data.txt\n"
    "from the matrix and the sheet, KORVEL-SCAN fits each number of modules and names one, KORVEL-EM\n"
    "fits it, KORVEL-GNET writes the modules and networks, KORVEL-EDGES the gene edges and\n"
    "KORVEL-REPORT the page, report.html, whose path is the last line. Each program writes its own\n"
    "files, as when run by hand. KORVEL-EM.set and KORVEL-GNET.set are the folder's, else the\n"
    "example's settings and L = 15 are written. A step whose inputs and outputs are as it left them\n"
    "(KORVEL-RUN.steps) is skipped, so a second run is quick and a changed input redoes what follows.\n"
    "  --expr MATRIX, --samples SHEET  as KORVEL-PREP takes them (see KORVEL-PREP --help)\n"
    "  --center, --center-replicates, --scale, --counts, --time-grid, --average-duplicates\n"
    "                      KORVEL-PREP's switches, passed on\n"
    "  --sdim auto|N|A-B   auto (default): a scan over 1 to at most 12, bounded by the data; N: no\n"
    "                      scan; A-B: a scan over that range\n"
    "  --folds K, --seed S, --holdout F  the scan's held-out cells, as KORVEL-SCAN takes them\n"
    "                      (default: 5 folds drawn from the settings' base)\n"
    "  -C DIR, --dir DIR   run in DIR as if started there\n"
    "  -h, --help          print this help and exit;  --version  print the version and exit\n"
    "Interrupted, it keeps the finished steps (and KORVEL-EM's or KORVEL-SCAN's checkpoint) and goes on\n"
    "when run again. See README.md, \"Quick start\".\n";

} // namespace

// Sorts the arguments by the step they belong to: the paths and --sdim stay with the pipeline,
// while the others are collected as text for KORVEL-SCAN or KORVEL-PREP. Pipeline_run's result
// becomes the exit status.
int main(int argc, char **argv)
{
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-RUN", RUN_USAGE, &args);
    PipelineOptions o;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        // Returns the next argument and advances i, so the loop does not take the value for an
        // option.
        auto value = [&](const char *opt) {
            if (i + 1 >= args.size()) Cli_usage_error(RUN_USAGE, std::string(opt) + " needs a value.");
            return args[++i];
        };
        if (a == "--expr") o.expr = value("--expr");
        else if (a == "--samples") o.samples = value("--samples");
        else if (a == "--sdim") o.sdim = value("--sdim");
        else if (a == "--holdout" || a == "--folds" || a == "--seed") {
            // The name and its value are added as two neighbouring entries, so "--folds 5" becomes
            // "--folds" followed by "5". The value is not examined here. Repeated options are all
            // kept, in the order given.
            std::string v = value(a.c_str());
            o.scan_args.push_back(a);
            o.scan_args.push_back(v);
        } else if (a == "--center" || a == "--scale" || a == "--time-grid" || a == "--average-duplicates" ||
                   a == "--center-replicates" || a == "--counts")
            o.prep_args.push_back(a);
        else Cli_usage_error(RUN_USAGE, "Unknown argument \"" + a + "\".");
    }
    if (o.expr.empty() || o.samples.empty()) Cli_usage_error(RUN_USAGE, "KORVEL-RUN needs --expr and --samples.");
    const std::string &s = o.sdim;
    // Besides auto, only digits with at most one inner dash pass: "4" and "2-8" do, while "-3",
    // "2-" and "1-2-3" do not. With no dash both searches give npos and so compare equal. The test
    // for an empty text comes first because s[0] and s.back() need a character.
    bool ok = s == "auto" || (!s.empty() && s.find_first_not_of("0123456789-") == std::string::npos && s[0] != '-' &&
                              s.back() != '-' && s.find('-') == s.rfind('-'));
    // A lone "0" has the right form but asks for no modules, so it is refused separately.
    if (!ok || s == "0") util_user_failure("--sdim \"%s\" is not auto, a number of modules or a range such as 2-8.", s.c_str());
    return Pipeline_run(o);
}
