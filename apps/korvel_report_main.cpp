/* KORVEL-REPORT [DIR]: writes report.html in a result directory (default the working directory):
 * one self-contained page of the fit, the scan, the modules and the networks the directory holds
 * (report/report_program.h); run on a directory with scan/, it writes the page of every scanned
 * value too. */
#include <string>
#include <vector>

#include "report/report_program.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/util.h"

namespace {

const char *const REPORT_USAGE =
    "Usage: KORVEL-REPORT [DIR]\n"
    "Writes report.html in DIR (default: the working directory), a result directory of KORVEL-EM,\n"
    "KORVEL-GNET, KORVEL-EDGES or KORVEL-SCAN: one self-contained page that opens offline in a\n"
    "browser, with the fit, the scan, the modules, the module and gene networks and the\n"
    "gene-module table, as far as the directory holds their files. In a directory with scan/ it\n"
    "also writes the page of every scanned value (scan/sdim-K/report.html).\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help    print this help and exit;  --version  print the version and exit\n"
    "KORVEL_REPORT_ASSETS names the folder of the page's template and libraries (default: the ones\n"
    "installed in share/korvel/report-assets beside bin/, else the build's). See README.md, \"The\n"
    "report page\".\n";

} // namespace

int main(int argc, char **argv)
{
    std::string dir = ".";
    int ndir = 0;
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-REPORT", REPORT_USAGE, &args);
    for (const std::string &a : args) {
        if (a.size() > 1 && a[0] == '-') Cli_usage_error(REPORT_USAGE, "Unknown option \"" + a + "\".");
        dir = a;
        ndir++;
    }
    if (ndir > 1) util_user_failure("KORVEL-REPORT takes one directory (see KORVEL-REPORT --help).");
    ReportProgram_run(dir);
    return 0;
}
