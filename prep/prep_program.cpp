#include "prep/prep_program.h"

#include <cstdio>

#include "files/files.h"
#include "prep/prep.h"
#include "util/file_text.h"
#include "util/outdir.h"
#include "util/outfile.h"
#include "util/util.h"

/* The text of path, read up to soon after its first NUL byte (which Prep_read_table refuses). */
static std::string read_or_fail(const std::string &path, const char *what)
{
    std::string text;
    if (FileText_read_text(path.c_str(), &text) != TRUE) util_user_failure("Cannot read the %s \"%s\".", what, path.c_str());
    return text;
}

int PrepProgram_run(const std::string &expr_path, const std::string &samples_path, const PrepOptions &o,
                    const std::string &out)
{
    const size_t slash = out.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string name = out.substr(slash == std::string::npos ? 0 : slash + 1);
    const char *const names[] = {name.c_str(), FILES_TIME_GRID, FILES_GENE_STATS};
    OutDir_claim(dir.empty() ? "." : dir.c_str(), names, 3);
    PrepTable expr, samples;
    std::string why;
    if (!Prep_read_table(read_or_fail(expr_path, "expression matrix"), &expr, &why))
        util_user_failure("The expression matrix \"%s\" cannot be read: %s.", expr_path.c_str(), why.c_str());
    if (!Prep_read_table(read_or_fail(samples_path, "sample sheet"), &samples, &why))
        util_user_failure("The sample sheet \"%s\" cannot be read: %s.", samples_path.c_str(), why.c_str());
    expr.path = expr_path;
    samples.path = samples_path;
    fprintf(stderr, "Reading \"%s\" as %s-separated and \"%s\" as %s-separated.\n", expr_path.c_str(),
            expr.sep == ',' ? "comma" : "tab", samples_path.c_str(), samples.sep == ',' ? "comma" : "tab");
    PrepResult r;
    if (!Prep_make(expr, samples, o, &r, &why)) util_user_failure("KORVEL-PREP: %s.", why.c_str());

    OutFile_defer_publish();
    OutFile_write_text(out.c_str(), r.data);
    std::string grid = std::string(Files_header(FILES_TIME_GRID)) + "\n";
    for (const PrepTime &t : r.times) grid += t.text + "\t" + std::to_string(t.grid) + "\n";
    OutFile_write_text((dir + FILES_TIME_GRID).c_str(), grid);
    if (!r.gene_stats.empty()) OutFile_write_text((dir + FILES_GENE_STATS).c_str(), r.gene_stats);
    OutFile_finish_with_publish();
    OutFile_publish();

    fprintf(stderr, "Times: %s.\n", r.time_rule.c_str());
    for (const PrepTime &t : r.times) fprintf(stderr, "  time %s -> %d\n", t.text.c_str(), t.grid);
    for (const std::string &n : r.notes) fprintf(stderr, "Note: %s.\n", n.c_str());
    std::string order;
    for (const std::string &rep : r.replicates) order += (order.empty() ? "" : ", ") + rep;
    printf("Wrote %s: replicates in this order (the first seeds the starting values): %s; time grid in %s" FILES_TIME_GRID "%s.\n",
           out.c_str(), order.c_str(), dir.c_str(), r.gene_stats.empty() ? "" : ", gene centres and scales in " FILES_GENE_STATS);
    return 0;
}
