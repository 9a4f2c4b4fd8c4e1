/* KORVEL-SCAN: the model fitted for each of several numbers of modules, in a directory holding
 * data.txt and KORVEL-EM.set: scan/sdim-K/ holds what KORVEL-EM writes with sdim K (and
 * KORVEL-GNET's files when KORVEL-GNET.set is present), scan/scan.tsv one row per value, and the
 * last lines on standard output name the best value by the BIC and, with --holdout, by the
 * held-out log-likelihood (scan/scan_plan.h). */
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "scan/scan_options.h"
#include "scan/scan_program.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-SCAN", ScanOptions_usage(), &args);
    return ScanProgram_run(ScanOptions_parse(args));
}
