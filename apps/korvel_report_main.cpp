/* KORVEL-REPORT [DIR]: writes report.html in a result directory (default the working directory):
 * one self-contained page of the fit, the scan, the modules and the networks the directory holds
 * (report/report.h); run on a directory with scan/, it writes the page of every scanned value too. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "report/report.h"
#include "util/cli.h"
#include "util/outfile.h"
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

/* The page of dir, written whole. */
void write_report(const std::string &dir, const std::string &assets)
{
    std::string notes, page, why;
    std::string doc = Report_document(dir, &notes);
    fputs(notes.c_str(), stderr);
    if (!Report_page(assets, doc, &page, &why)) util_user_failure("KORVEL-REPORT: %s.", why.c_str());
    OutFile_write_text((dir + "/" REPORT_FILE).c_str(), page);
    printf("%s/" REPORT_FILE " (%.1f MB)\n", dir.c_str(), page.size() / 1e6);
}

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = ".";
    int ndir = 0;
    std::vector<std::string> args;
    Cli_common(argc, argv, "KORVEL-REPORT", REPORT_USAGE, &args);
    for (const std::string &a : args) {
        if (a.size() > 1 && a[0] == '-') Cli_usage_error(REPORT_USAGE, "Unknown option \"" + a + "\".");
        dir = a;
        ndir++;
    }
    if (ndir > 1) util_user_failure("KORVEL-REPORT takes one directory (see KORVEL-REPORT --help).");
    if (!is_dir(dir)) util_user_failure("\"%s\" is not a directory.", dir.c_str());
    /* the assets: as KORVEL_REPORT_ASSETS says, else those installed beside bin/, else the build's */
    const char *env = getenv("KORVEL_REPORT_ASSETS");
    std::string assets = env != nullptr && *env != '\0' ? env : "";
    if (assets.empty()) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string installed;
        if (n > 0) {
            std::string e(exe, static_cast<size_t>(n));
            installed = e.substr(0, e.rfind('/')) + "/../share/korvel/report-assets";
        }
        assets = !installed.empty() && is_dir(installed) ? installed : KORVEL_REPORT_ASSETS_DIR;
    }
    if (is_dir(dir + "/scan")) {
        std::vector<std::string> values;
        if (DIR *s = opendir((dir + "/scan").c_str())) {
            for (dirent *e; (e = readdir(s)) != nullptr;) {
                std::string n = e->d_name;
                if (n.rfind("sdim-", 0) == 0 && is_dir(dir + "/scan/" + n)) values.push_back(n);
            }
            closedir(s);
        }
        /* in the order of their sdim, not of the directory */
        std::sort(values.begin(), values.end(), [](const std::string &a, const std::string &b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const std::string &v : values) write_report(dir + "/scan/" + v, assets);
    }
    write_report(dir, assets);
    return 0;
}
