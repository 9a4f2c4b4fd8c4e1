/*
 * Turns a list of argument strings into ranking options, tree settings and a method flag.
 * EdgesOptions_parse stores defaults first, then walks the list once, from left to right, so a
 * repeated option keeps its last value. A helper recognises an option in both spellings and moves
 * the caller's index, and strict readers check the text and range before anything is stored. A bad
 * value goes to util_user_failure with its own message, while an unknown argument goes to
 * Cli_usage_error with the usage text.
 */
#include "edges/edges_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "util/cli.h"
#include "util/util.h"

// The defaults quoted in this text are plain words, not built from EDGES_TOP_DEFAULT or
// EdgesTrees, so a changed default or range has to be changed here too.
std::string EdgesOptions_usage(const char *program)
{
    // Joining a null char pointer to a std::string is undefined, hence the check before the text
    // is built.
    REQUIRE(program != nullptr);
    return std::string("Usage: ") + program +
           " [--top K] [--consistent] [--method refined|lagged] [--candidates M]\n"
           "       [--trees T] [--depth D] [--learning-rate E] [--subsample F] [--colsample F]\n"
           "Ranks every ordered pair of genes of data.txt (in the working directory), regulator and\n"
           "target, and writes the first edges to gene_edges.tsv. The lagged score is the partial\n"
           "correlation of the target's level with the regulator's level one time point before, given\n"
           "the target's own level then, over the lag-one transitions of every replicate; its evidence\n"
           "weighs it by the transitions the pair uses. The refined ranking (the default) takes each\n"
           "target's M strongest regulators by that evidence, fits boosted regression trees of the\n"
           "target on them and on its own past, and orders the pairs by the sum of the two ranks.\n"
           "  --top K             write the first K edges (default 10000)\n"
           "  --consistent        keep only edges whose sign holds in every replicate subset\n"
           "  --method M          refined (default) or lagged (the lagged evidence alone, faster)\n"
           "  --candidates M      candidate regulators per target for the trees (default 20)\n"
           "  --trees T           boosting rounds (default 30)\n"
           "  --depth D           depth of each tree (default 3)\n"
           "  --learning-rate E   shrinkage of each tree, 0 < E <= 1 (default 0.1)\n"
           "  --subsample F       share of the transitions each tree sees, 0 < F <= 1 (default 0.8)\n"
           "  --colsample F       share of the inputs each tree sees, 0 < F <= 1 (default 0.8)\n"
           "  -C DIR, --dir DIR   run in DIR as if started there\n"
           "  -h, --help          print this help and exit;  --version  print the version and exit\n"
           "The ranking measures lagged dependence, not proof of regulation, and carries no p-value\n"
           "(see README.md, \"Which network to read\"). The engine uses every core unless\n"
           "KORVEL_THREADS says otherwise; the file is the same for any number.\n";
}

namespace {

/* The value of option name at args[*i] (as "--name V" or "--name=V"), *i moved past it; FALSE when
 * args[*i] is not that option. */
bool options_value(const std::vector<std::string> &args, size_t *i, const std::string &name, const char *example,
                   std::string *v)
{
    const std::string &a = args[*i];
    if (a == name) {
        // The next argument is taken as the value whatever it looks like: "--top --consistent"
        // gives "--consistent" as the value, which the number check then refuses.
        if (*i + 1 >= args.size()) util_user_failure("%s needs a value, e.g. %s %s.", name.c_str(), name.c_str(), example);
        *v = args[++*i];
        return true;
    }
    // The "=" is part of the prefix compared, so "--topmost=5" does not pass for --top. "--top="
    // matches with an empty value, which the callers' checks refuse. The index stays put, as the
    // value is in the same argument.
    if (a.rfind(name + "=", 0) == 0) {
        *v = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The whole string must be digits within lo..hi. strtol alone would accept leading spaces, a sign
// or trailing text, so the first character is tested for a digit and end must reach the
// terminator: "+5" and "12x" are both refused.
long options_whole(const std::string &name, const std::string &v, long lo, long hi)
{
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    long k = strtol(v.c_str(), &end, 10);
    if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || k < lo || k > hi)
        util_user_failure("%s \"%s\" is not a whole number from %ld to %ld.", name.c_str(), v.c_str(), lo, hi);
    return k;
}

double options_share(const std::string &name, const std::string &v)
{
    char *end = nullptr;
    errno = 0;
    double x = strtod(v.c_str(), &end);
    // The range is written as a negated positive test because strtod also reads "nan", which fails
    // both comparisons and is therefore refused; x <= 0.0 || x > 1.0 would let it through.
    if (v.empty() || *end != '\0' || errno != 0 || !(x > 0.0 && x <= 1.0))
        util_user_failure("%s \"%s\" is not a number above 0 and at most 1.", name.c_str(), v.c_str());
    return x;
}

} // namespace

// The three outputs are overwritten whole before the first argument is read, so a progress hook
// placed in *o earlier is lost; EdgesProgram_run sets its hook after this call.
void EdgesOptions_parse(const std::vector<std::string> &args, const std::string &usage, EdgesOpts *o, EdgesTrees *t,
                        bool *lagged)
{
    REQUIRE(o != nullptr && t != nullptr && lagged != nullptr);
    *o = EdgesOpts{EDGES_TOP_DEFAULT, false, false};
    *t = EdgesTrees{};
    *lagged = false;
    // options_value moves i onto a separate value, and the loop's own step then passes it: for
    // "--top", "5", "--consistent", i goes 0, 1, then 2.
    for (size_t i = 0; i < args.size(); i++) {
        std::string v;
        if (args[i] == "--consistent") {
            o->consistent = true;
        } else if (options_value(args, &i, "--top", "10000", &v)) {
            // Only the lower bound is checked here. The upper one depends on the number of genes,
            // so EdgesProgram_read applies it once the data is read.
            char *end = nullptr;
            errno = 0;
            long k = strtol(v.c_str(), &end, 10);
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || k < 1)
                util_user_failure("--top \"%s\" is not a number of edges: give a whole number of at least 1.", v.c_str());
            o->top = k;
        } else if (options_value(args, &i, "--method", "lagged", &v)) {
            // Tree options are still read and checked beside lagged, before or after it; the
            // choice sets only the flag.
            if (v != "refined" && v != "lagged")
                util_user_failure("--method \"%s\" is not a ranking: give refined or lagged.", v.c_str());
            *lagged = v == "lagged";
        } else if (options_value(args, &i, "--candidates", "20", &v)) {
            // The upper limits given to options_whole for this and the next two options fit an
            // int, so the casts from long lose nothing.
            t->candidates = static_cast<int>(options_whole("--candidates", v, 1, 1000));
        } else if (options_value(args, &i, "--trees", "30", &v)) {
            t->trees = static_cast<int>(options_whole("--trees", v, 1, 10000));
        } else if (options_value(args, &i, "--depth", "3", &v)) {
            t->depth = static_cast<int>(options_whole("--depth", v, 1, 16));
        } else if (options_value(args, &i, "--learning-rate", "0.1", &v)) {
            t->eta = options_share("--learning-rate", v);
        } else if (options_value(args, &i, "--subsample", "0.8", &v)) {
            t->subsample = options_share("--subsample", v);
        } else if (options_value(args, &i, "--colsample", "0.8", &v)) {
            t->colsample = options_share("--colsample", v);
        } else {
            // "--consistent=1" also ends here, since that option matches only as the bare word.
            Cli_usage_error(usage.c_str(), "Unknown argument \"" + args[i] + "\".");
        }
    }
}
