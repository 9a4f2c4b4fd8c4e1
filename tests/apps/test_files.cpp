/* The catalog of shared files against the programs and the README: every table with a fixed
 * header in the catalog is written with exactly that header by the program the catalog names,
 * and every file of the catalog is documented in the README. */
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/files.h"
#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

std::string first_line(const std::string &path)
{
    std::string text = read_file(path);
    return text.substr(0, text.find('\n'));
}

TEST(KorvelFiles, EveryFixedHeaderIsTheOneItsProgramWrites)
{
    TempDir d;
    write_file(d.file(FILES_DATA), read_file(source_path("examples/data.txt")));
    write_file(d.file(FILES_EM_SETTINGS), read_file(source_path("examples/KORVEL-EM.set")));
    write_file(d.file(FILES_GNET_SETTINGS), read_file(source_path("examples/KORVEL-GNET.set")));
    ASSERT_EQ(run_program(program_path("KORVEL-EM"), d.path()).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-GNET"), d.path()).status, 0);
    /* a scan with folds, then one with --holdout, whose scan.tsv has the catalog's header */
    ASSERT_EQ(run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2", "--folds", "2"}).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"2", "--holdout", "0.1"}).status, 0);
    const std::string ex = "examples/fruitfly/";
    std::filesystem::create_directory(d.file("prep"));
    ASSERT_EQ(run_program(program_path("KORVEL-PREP"), d.path(), {},
                          {"--expr", source_path(ex + "expression.csv"), "--samples", source_path(ex + "samples.tsv"),
                           "--center", "-o", d.file("prep/" FILES_DATA)})
                  .status,
              0);

    std::filesystem::create_directory(d.file("run"));
    ASSERT_EQ(run_program(program_path("KORVEL-RUN"), d.file("run"), {},
                          {"--expr", source_path(ex + "expression.csv"), "--samples", source_path(ex + "samples.tsv"),
                           "--center", "--sdim", "2"})
                  .status,
              0);

    std::set<std::string> checked;
    for (const FilesEntry &e : Files_catalog) {
        if (e.header == nullptr) continue;
        std::string path = d.file(e.name);
        if (std::string(e.written_by) == "KORVEL-PREP") path = d.file(std::string("prep/") + e.name);
        if (std::string(e.written_by) == "KORVEL-RUN") path = d.file(std::string("run/") + e.name);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(first_line(path), e.header);
        checked.insert(e.name);
    }
    /* the tables with fixed headers of every program that writes one */
    for (const char *name : {FILES_STARTS, FILES_TRACE, FILES_NETWORK_EDGES, FILES_MODULE_NODES, FILES_TIME_GRID,
                             FILES_GENE_STATS, FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY,
                             FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_CELLS, FILES_SCAN_DIR "/" FILES_SCAN_FOLD_CELLS})
        EXPECT_EQ(checked.count(name), 1u) << name;
}

TEST(KorvelFiles, EveryFileOfTheCatalogIsInTheReadme)
{
    const std::string readme = read_file(source_path("README.md"));
    std::set<std::string> names;
    for (const FilesEntry &e : Files_catalog) {
        std::string n = e.name;
        n = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
        EXPECT_NE(readme.find(n), std::string::npos) << n << " is not documented in README.md";
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " is in the catalog twice";
        EXPECT_NE(Files_find(e.name), nullptr);
    }
    EXPECT_EQ(Files_find("no-such-file.tsv"), nullptr);
}

/* A program started before the one that writes its input: the first line is the opener's message
 * as it always was, the second says what to run or how to make the file. */
TEST(KorvelFiles, AMissingInputSaysWhatToRunFirst)
{
    const std::string data = read_file(source_path("examples/data.txt")),
                      set = read_file(source_path("examples/KORVEL-EM.set"));
    struct Case {
        const char *program;
        std::vector<std::string> present;
        std::vector<std::string> args;
        const char *first, *then;
    } cases[] = {
        {"KORVEL-EM", {}, {}, "File \"data.txt\": Not Found.", "data.txt holds the measurements (README.md, Input "
                                                                 "files): make it from an expression matrix and a "
                                                                 "sample sheet with KORVEL-PREP"},
        {"KORVEL-EM", {FILES_DATA}, {}, "File \"KORVEL-EM.set\": Not Found.",
         "KORVEL-EM.set holds the settings of a fit, one per row (README.md, Input files): korvel-settings "
         ">KORVEL-EM.set writes the example's, to edit as needed."},
        {"KORVEL-GNET", {FILES_GNET_SETTINGS, FILES_DATA}, {}, "File \"projection_matrix.dat\": Not Found.",
         "projection_matrix.dat is written by KORVEL-EM: run KORVEL-EM in this folder first."},
        {"KORVEL-GNET", {FILES_DATA}, {}, "File \"KORVEL-GNET.set\": Not Found.",
         "KORVEL-GNET.set holds one number, L, the genes KORVEL-GNET lists at each end of every module"},
        {"KORVEL-SCAN", {FILES_DATA}, {"2"}, "File \"KORVEL-EM.set\": Not Found.", "korvel-settings >KORVEL-EM.set"},
        {"KORVEL-EDGES", {}, {}, "File \"data.txt\": Not Found.", "KORVEL-PREP --expr MATRIX --samples SHEET."},
        {"KORVEL-REPORT", {FILES_DATA}, {},
         "KORVEL-REPORT: \".\" holds no results to show (no bic.dat, gene_edges.tsv or scan/): run KORVEL-EM "
         "(then KORVEL-GNET and KORVEL-EDGES) or KORVEL-SCAN there first.",
         nullptr},
    };
    for (const Case &c : cases) {
        TempDir d;
        for (const std::string &f : c.present)
            write_file(d.file(f), f == FILES_DATA ? data : f == FILES_EM_SETTINGS ? set : "15\n");
        RunResult r = run_program(program_path(c.program), d.path(), {}, c.args);
        SCOPED_TRACE(std::string(c.program) + " " + c.first);
        EXPECT_EQ(r.status, 1);
        const size_t nl = r.err.find('\n');
        ASSERT_NE(nl, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, nl), c.first);
        if (c.then != nullptr) {
            EXPECT_NE(r.err.find(c.then, nl), std::string::npos) << r.err;
        }
        EXPECT_EQ(list_dir(d.path()), c.present) << "nothing written";
    }
}

TEST(KorvelFiles, ScanValueFoldersReadBack)
{
    struct Case {
        const char *name;
        int ok, K;
    } cases[] = {{"sdim-1", 1, 1}, {"sdim-12", 1, 12}, {"sdim-", 0, 0}, {"sdim-1x", 0, 0},
                 {".sdim-3.tmp", 0, 0}, {"sdim--2", 0, 0}, {"sdim-1234567890", 0, 0}};
    for (const Case &c : cases) {
        int K = -1;
        EXPECT_EQ(Files_scan_value_of(c.name, &K), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(K, c.K) << c.name;
        }
    }
    int K = 0;
    const std::string dir = Files_scan_value_dir(7);
    ASSERT_EQ(Files_scan_value_of(dir.substr(dir.rfind('/') + 1), &K), 1);
    EXPECT_EQ(K, 7);
}

} // namespace
