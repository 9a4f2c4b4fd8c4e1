/*
 * Arguments are read in one pass from left to right: options set their fields, and what is not an
 * option is collected and handed to ScanValues_parse at the end. Checks on a single option happen
 * where it is read, while those on combinations wait until the loop is over, so the order of the
 * options does not matter. A repeated option overrides the earlier one.
 */
#include "scan/scan_options.h"

#include <cerrno>
#include <cstdlib>

#include "scan/values.h"
#include "util/cli.h"
#include "util/util.h"

// The default of 5 and the limit of 100 are written out here as text, so they must be changed
// together with SCAN_OPTIONS_FOLDS and SCAN_OPTIONS_FOLDS_MAX.
static const char *const SCAN_USAGE =
    "Usage: KORVEL-SCAN [--folds K] [--seed S] [--holdout F] SDIM...\n"
    "Fits the model of KORVEL-EM for each number of modules SDIM (whole numbers and ranges such as\n"
    "2-8 10 12), in a directory holding data.txt and KORVEL-EM.set; the sdim row of the settings is\n"
    "replaced by each value. Writes scan/sdim-K/ (the files KORVEL-EM writes with sdim K, its\n"
    "settings file included, and KORVEL-GNET's when KORVEL-GNET.set is present) and scan/scan.tsv\n"
    "(one row per value). The observed cells of data.txt are split into K folds; every value is\n"
    "fitted K times more, each time without one fold (scan/sdim-K/fold-F/), and scored by the mean\n"
    "log-density of the held-out values over the folds, with its standard error. The last line\n"
    "names the chosen sdim: the smallest whose mean score is within one standard error of the best.\n"
    "  --folds K     the number of folds (default 5; 2 to 100); 0 fits the full data alone and\n"
    "                names the best sdim by the BIC\n"
    "  --seed S      the seed of the draw of the folds or held-out cells (default: the base row\n"
    "                of KORVEL-EM.set)\n"
    "  --holdout F   instead of folds, hold out one share F (0 < F < 1, e.g. 0.1) of the observed\n"
    "                cells, fit every value without them (scan/sdim-K/holdout/), score it by the\n"
    "                mean log-density of the held-out values, and name the best sdim by it\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help    print this help and exit;  --version  print the version and exit\n"
    "Run again in the same directory, a scan keeps the values fitted from the same inputs and goes\n"
    "on where it stopped. The engine uses every core unless KORVEL_THREADS says otherwise.\n"
    "KORVEL-SCAN-MPI (mpirun -np P KORVEL-SCAN-MPI ...) takes the same arguments.\n"
    "See README.md, \"Choosing the number of modules\".\n";

/* The value of option name at args[*i] (--name V or --name=V), *i moved past it; what names what
 * the option needs. */
static std::string scan_option_value(const std::vector<std::string> &args, size_t *i, const std::string &name,
                                     const char *what)
{
    const std::string &a = args[*i];
    if (a == name) {
        if (*i + 1 >= args.size()) util_user_failure("%s needs %s (see KORVEL-SCAN --help).", name.c_str(), what);
        // Moving *i makes the caller's loop skip the value. The next argument is taken whatever it
        // looks like, so in "--seed -1" the -1 arrives at the seed's own check and not at the test
        // for unknown options.
        return args[++*i];
    }
    // Skips the name and the equals sign: "--folds=5" gives "5". "--folds=" gives an empty string,
    // which the callers refuse.
    return a.substr(name.size() + 1);
}

static bool scan_is_option(const std::string &a, const std::string &name)
{
    // The equals sign is part of the prefix, so "--folds5" is no match and ends as an unknown
    // option.
    return a == name || a.rfind(name + "=", 0) == 0;
}

ScanOptions ScanOptions_parse(const std::vector<std::string> &args)
{
    ScanOptions o;
    std::vector<std::string> vals;
    bool folds_given = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--holdout" || a.rfind("--holdout=", 0) == 0) {
            if (a == "--holdout" && i + 1 >= args.size())
                util_user_failure("--holdout needs a share of the cells, e.g. --holdout 0.1 (see KORVEL-SCAN --help).");
            // 10 is the length of "--holdout=". The text is kept as well as the number, so that
            // messages can quote what was typed.
            o.holdout_text = a == "--holdout" ? args[++i] : a.substr(10);
            char *end = nullptr;
            o.holdout = strtod(o.holdout_text.c_str(), &end);
            // The range is written as a negated "inside" test so that it also refuses nan, for
            // which both comparisons are false. *end catches trailing characters, as in "0.1x".
            if (o.holdout_text.empty() || *end != '\0' || !(o.holdout > 0.0 && o.holdout < 1.0))
                util_user_failure("--holdout \"%s\" is not a share of the cells: give a number between 0 and 1, "
                                  "e.g. 0.1.",
                                  o.holdout_text.c_str());
            continue;
        }
        if (scan_is_option(a, "--folds")) {
            folds_given = true;
            const std::string v = scan_option_value(args, &i, "--folds", "a number of folds, e.g. --folds 5");
            char *end = nullptr;
            long k = strtol(v.c_str(), &end, 10);
            // 1 is refused because a single fold would hold out all the cells and leave nothing to
            // fit. A number too large for long comes back from strtol as LONG_MAX and fails the
            // upper bound.
            if (v.empty() || *end != '\0' || !(k == 0 || (k >= 2 && k <= SCAN_OPTIONS_FOLDS_MAX)))
                util_user_failure("--folds \"%s\" is not a number of folds: give a whole number from 2 to %d, or 0 "
                                  "for none.",
                                  v.c_str(), SCAN_OPTIONS_FOLDS_MAX);
            o.folds = static_cast<int>(k);
            continue;
        }
        if (scan_is_option(a, "--seed")) {
            const std::string v = scan_option_value(args, &i, "--seed", "a seed, e.g. --seed 1");
            char *end = nullptr;
            // strtoull reports overflow through errno but does not clear it on success, so an
            // older error would otherwise refuse a good seed.
            errno = 0;
            unsigned long long seed = strtoull(v.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the number round, hence the test of the
            // first character. The limit is 2^32 - 1.
            if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || seed > 0xffffffffULL)
                util_user_failure("--seed \"%s\" is not a seed: give a whole number from 0 to 4294967295.",
                                  v.c_str());
            o.has_seed = 1;
            o.seed = static_cast<unsigned long>(seed);
            continue;
        }
        // A dash followed by a digit, such as "-3", is passed on as a value, so the complaint
        // about it comes from ScanValues_parse; a lone "-" goes the same way.
        if (a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9'))
            Cli_usage_error(SCAN_USAGE, "Unknown option \"" + a + "\".");
        vals.push_back(a);
    }
    // folds is 5 by default, so folds_given is needed to tell a request from the default.
    // "--holdout 0.1 --folds 0" is accepted, as the two agree.
    if (o.holdout > 0.0 && folds_given && o.folds > 0)
        util_user_failure("--holdout and --folds are two ways of holding cells out: give one of them.");
    // Turns the default folds off, so that a plan holds cells out in one way at most. The seed
    // check below relies on this: folds is 0 there both with --holdout and with --folds 0, and
    // holdout tells them apart.
    if (o.holdout > 0.0) o.folds = 0;
    if (o.has_seed && o.folds == 0 && o.holdout == 0.0)
        util_user_failure("--seed draws the held-out cells: it means nothing with --folds 0.");
    std::string why;
    // An empty list of values is passed on too; this is the one place where the values are judged.
    if (ScanValues_parse(vals, &o.values, &why) != TRUE) util_user_failure("KORVEL-SCAN: %s.", why.c_str());
    return o;
}

const char *ScanOptions_usage(void) { return SCAN_USAGE; }
