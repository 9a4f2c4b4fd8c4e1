#include "report/report_program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files/files.h"
#include "report/report.h"
#include "util/outdir.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The page of dir, written whole, its libraries inlined or (libraries not empty) loaded from
 * that address. */
void write_page(const std::string &dir, const std::string &assets, const std::string &libraries)
{
    std::string notes, page, why;
    std::string doc = Report_document(dir, &notes);
    fputs(notes.c_str(), stderr);
    if (!Report_page(assets, doc, libraries, &page, &why)) util_user_failure("KORVEL-REPORT: %s.", why.c_str());
    OutFile_write_text((dir + "/" FILES_REPORT).c_str(), page);
    printf("%s/" FILES_REPORT " (%.1f MB)\n", dir.c_str(), page.size() / 1e6);
}

/* The folder of the page's template and libraries (report_program.h). */
std::string assets_dir(void)
{
    const char *env = getenv("KORVEL_REPORT_ASSETS");
    if (env != nullptr && *env != '\0') return env;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string e(exe, static_cast<size_t>(n));
        std::string installed = e.substr(0, e.rfind('/')) + "/../share/korvel/report-assets";
        if (is_dir(installed)) return installed;
    }
    return KORVEL_REPORT_ASSETS_DIR;
}

} // namespace

void ReportProgram_run(const std::string &dir)
{
    if (!is_dir(dir)) util_user_failure("\"%s\" is not a directory.", dir.c_str());
    /* the folder claimed before any work: writable, no other program there, no stale page */
    const char *const names[] = {FILES_REPORT};
    OutDir_claim(dir.c_str(), names, 1);
    /* a page of nothing helps no one: a folder without a fit, a scan or gene edges is refused */
    bool results = is_dir(dir + "/" FILES_SCAN_DIR);
    for (const char *f : {FILES_BIC, FILES_STARTS, FILES_MODULES, FILES_GENE_EDGES, FILES_NETWORK_EDGES})
        results = results || access((dir + "/" + f).c_str(), F_OK) == 0;
    if (!results)
        util_user_failure("KORVEL-REPORT: \"%s\" holds no results to show (no " FILES_BIC ", " FILES_GENE_EDGES
                          " or " FILES_SCAN_DIR "/): run KORVEL-EM (then KORVEL-GNET and KORVEL-EDGES) or KORVEL-SCAN "
                          "there first.",
                          dir.c_str());
    const std::string assets = assets_dir();
    const std::string scan = dir + "/" FILES_SCAN_DIR;
    if (is_dir(scan)) {
        std::vector<std::pair<int, std::string>> values; /* (sdim, folder name) */
        if (DIR *s = opendir(scan.c_str())) {
            for (dirent *e; (e = readdir(s)) != nullptr;) {
                int K = 0;
                if (Files_scan_value_of(e->d_name, &K) == TRUE && is_dir(scan + "/" + e->d_name)) values.emplace_back(K, e->d_name);
            }
            closedir(s);
        }
        /* in the order of their sdim, not of the directory */
        std::sort(values.begin(), values.end());
        /* the values' pages share one copy of the libraries, beside their folders */
        if (!values.empty()) {
            std::string js, why;
            if (!Report_libraries(assets, &js, &why)) util_user_failure("KORVEL-REPORT: %s.", why.c_str());
            OutFile_remove_stale((scan + "/" FILES_SCAN_REPORT_LIBRARIES).c_str());
            OutFile_write_text((scan + "/" FILES_SCAN_REPORT_LIBRARIES).c_str(), js);
            printf("%s/" FILES_SCAN_REPORT_LIBRARIES " (%.1f MB)\n", scan.c_str(), js.size() / 1e6);
        }
        for (const auto &v : values) {
            OutFile_remove_stale((scan + "/" + v.second + "/" FILES_REPORT).c_str());
            write_page(scan + "/" + v.second, assets, "../" FILES_SCAN_REPORT_LIBRARIES);
        }
    }
    /* the last page: once it is in place the run is finished, whatever signal comes */
    OutFile_finish_with_publish();
    write_page(dir, assets, "");
}
