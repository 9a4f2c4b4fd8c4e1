#include "scan/scan_options.h"

#include <cstdlib>

#include "scan/values.h"
#include "util/cli.h"
#include "util/util.h"

static const char *const SCAN_USAGE =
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

ScanOptions ScanOptions_parse(const std::vector<std::string> &args)
{
    ScanOptions o;
    std::vector<std::string> vals;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--holdout" || a.rfind("--holdout=", 0) == 0) {
            if (a == "--holdout" && i + 1 >= args.size())
                util_user_failure("--holdout needs a share of the cells, e.g. --holdout 0.1 (see KORVEL-SCAN --help).");
            o.holdout_text = a == "--holdout" ? args[++i] : a.substr(10);
            char *end = nullptr;
            o.holdout = strtod(o.holdout_text.c_str(), &end);
            if (o.holdout_text.empty() || *end != '\0' || !(o.holdout > 0.0 && o.holdout < 1.0))
                util_user_failure("--holdout \"%s\" is not a share of the cells: give a number between 0 and 1, "
                                  "e.g. 0.1.",
                                  o.holdout_text.c_str());
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9'))
            Cli_usage_error(SCAN_USAGE, "Unknown option \"" + a + "\".");
        vals.push_back(a);
    }
    std::string why;
    if (ScanValues_parse(vals, &o.values, &why) != TRUE) util_user_failure("KORVEL-SCAN: %s.", why.c_str());
    return o;
}

bool ScanOptions_wants_help(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help" || std::string(argv[i]) == "--version")
            return true;
    return false;
}

const char *ScanOptions_usage(void) { return SCAN_USAGE; }
