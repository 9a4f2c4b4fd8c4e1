/* KORVEL-PREP end to end: a matrix and sample sheet with shuffled columns, hour times and NA
 * cells give the data file written by hand in the programs' order, and so its fit; centring and
 * scaling are written down so that they can be undone; every refusal has its message, its status
 * and no file written. */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

/* two replicates (B3, A1 in the sheet), hours 0, 2, 4, 8 (8 missing in A1), columns shuffled */
const char *const kExpr = "id,s8,s1,s5,s3,s2,s7,s6\n"
                          "gA,0.8,0.1,0.5,0.3,0.2,0.7,0.6\n"
                          "gB,1.8,NA,1.5,1.3,1.2,1.7,1.6\n"
                          "gC,2.8,2.1,2.5,,2.2,2.7,2.6\n";
const char *const kSamples = "time\tsample\treplicate\n"
                             "0\ts1\tA1\n2\ts2\tA1\n4\ts3\tA1\n"
                             "0\ts5\tB3\n2\ts6\tB3\n4\ts7\tB3\n8\ts8\tB3\n";
const char *const kOrdered = "replicate\tA1\tA1\tA1\tB3\tB3\tB3\tB3\n"
                             "time\t1\t2\t3\t1\t2\t3\t5\n"
                             "gA\t0.1\t0.2\t0.3\t0.5\t0.6\t0.7\t0.8\n"
                             "gB\tNA\t1.2\t1.3\t1.5\t1.6\t1.7\t1.8\n"
                             "gC\t2.1\t2.2\tNA\t2.5\t2.6\t2.7\t2.8\n";

RunResult prep(const TempDir &d, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"--expr", "expr.csv", "--samples", "samples.tsv"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(program_path("KORVEL-PREP"), d.path(), {}, args);
}

TEST(KorvelPrep, ShuffledColumnsHourTimesAndMissingCellsGiveTheOrderedFileAndItsFit)
{
    TempDir d, hand;
    write_file(d.file("expr.csv"), kExpr);
    write_file(d.file("samples.tsv"), kSamples);
    RunResult r = prep(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("data.txt")), kOrdered);
    EXPECT_EQ(read_file(d.file("time_grid.tsv")), "time\tgrid\n0\t1\n2\t2\n4\t3\n8\t5\n");
    EXPECT_NE(r.err.find("Reading \"expr.csv\" as comma-separated and \"samples.tsv\" as tab-separated.\n"), std::string::npos);
    EXPECT_NE(r.err.find("  time 8 -> 5\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("replicates in this order (the first seeds the starting values): A1, B3"), std::string::npos);
    /* the fit of the prepared file is the fit of the hand-made one */
    const std::string set = settings_text(test_settings(1, 1, 30, 1));
    write_file(d.file("KORVEL-EM.set"), set);
    write_file(hand.file("KORVEL-EM.set"), set);
    write_file(hand.file("data.txt"), kOrdered);
    ASSERT_EQ(run_program(program_path("KORVEL-EM"), d.path()).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-EM"), hand.path()).status, 0);
    for (const char *f : {"bic.dat", "observation_matrix.dat", "data_smoothing.dat"})
        EXPECT_EQ(read_file(d.file(f)), read_file(hand.file(f))) << f;
}

/* The same tables as R writes them give the same data file: write.table (tab-separated, every
 * name in quotes) for the matrix, write.csv (quoted, CR LF line ends) for the sample sheet. */
TEST(KorvelPrep, TablesWrittenByRGiveTheSameFile)
{
    TempDir d;
    write_file(d.file("expr.csv"), "\"id\"\t\"s8\"\t\"s1\"\t\"s5\"\t\"s3\"\t\"s2\"\t\"s7\"\t\"s6\"\n"
                                   "\"gA\"\t0.8\t0.1\t0.5\t0.3\t0.2\t0.7\t0.6\n"
                                   "\"gB\"\t1.8\tNA\t1.5\t1.3\t1.2\t1.7\t1.6\n"
                                   "\"gC\"\t2.8\t2.1\t2.5\tNA\t2.2\t2.7\t2.6\n");
    write_file(d.file("samples.tsv"), "\"time\",\"sample\",\"replicate\"\r\n"
                                      "0,\"s1\",\"A1\"\r\n2,\"s2\",\"A1\"\r\n4,\"s3\",\"A1\"\r\n"
                                      "0,\"s5\",\"B3\"\r\n2,\"s6\",\"B3\"\r\n4,\"s7\",\"B3\"\r\n8,\"s8\",\"B3\"\r\n");
    RunResult r = prep(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("data.txt")), kOrdered);
}

TEST(KorvelPrep, CentringAndScalingAreWrittenDownSoThatTheyCanBeUndone)
{
    TempDir d;
    write_file(d.file("expr.csv"), kExpr);
    write_file(d.file("samples.tsv"), kSamples);
    ASSERT_EQ(prep(d, {"--center", "--scale", "--time-grid"}).status, 0);
    std::string dt = read_file(d.file("data.txt")), gs = read_file(d.file("gene_stats.tsv"));
    EXPECT_EQ(dt.substr(0, dt.find('\n', dt.find('\n') + 1)), "replicate\tA1\tA1\tA1\tB3\tB3\tB3\tB3\ntime\t1\t2\t3\t1\t2\t3\t5")
        << "the hours are multiples of 2: the gap before 8 stays";
    /* gene gA: its values back from the written ones */
    EXPECT_EQ(gs.substr(0, gs.find('\n')), "gene\tcenter\tscale");
    double center = 0, scale = 0;
    sscanf(gs.c_str() + gs.find("\ngA\t") + 4, "%lf\t%lf", &center, &scale);
    const double want[] = {0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8};
    std::string row = dt.substr(dt.find("\ngA\t") + 4);
    for (double w : want) {
        double v = std::stod(row);
        EXPECT_NEAR(v * scale + center, w, 1e-15);
        row = row.substr(row.find('\t') + 1);
    }
}

TEST(KorvelPrep, EveryRefusalHasItsMessageAndWritesNothing)
{
    struct Case {
        std::string expr, samples;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {kExpr, "sample\treplicate\ttime\ns1\tA1\t0\n", {}, 1,
         "KORVEL-PREP: 6 samples of the expression matrix \"expr.csv\" are missing from the sample sheet \"samples.tsv\": "
         "\"s8\", \"s5\", \"s3\", \"s2\", \"s7\", \"s6\".\n"},
        {"id,s1\ngA,1\n", "sample\treplicate\ttime\ns1\tA\t1\ns2\tA\t2\n", {}, 1,
         "KORVEL-PREP: 1 sample of the sample sheet \"samples.tsv\" is not in the expression matrix \"expr.csv\": \"s2\".\n"},
        {"id,s1,s1\ngA,1,2\n", kSamples, {}, 1, "KORVEL-PREP: sample \"s1\" is named twice in the header line of the expression matrix \"expr.csv\".\n"},
        {"id,s1,s2\ngA,1,2\ngA,3,4\n", "sample,replicate,time\ns1,A,1\ns2,A,2\n", {}, 1,
         "KORVEL-PREP: gene \"gA\" is named twice in the expression matrix \"expr.csv\" (lines of one gene must be merged "
         "first).\n"},
        {"id,s1,s2\ngA,NA,\n", "sample,replicate,time\ns1,A,1\ns2,A,2\n", {}, 1,
         "KORVEL-PREP: gene \"gA\" has no observed value: remove it from the expression matrix \"expr.csv\".\n"},
        {"id,s1,s2\ngA,1,2\n", "sample,replicate,time\ns1,A,1\ns2,A,1\n", {}, 1,
         "KORVEL-PREP: replicate \"A\" has time 1 twice (samples \"s1\", \"s2\"): give them other replicates or times, "
         "or average them with --average-duplicates.\n"},
        {"id,s1,s2\ngA,1,x\n", "sample,replicate,time\ns1,A,1\ns2,A,2\n", {}, 1,
         "KORVEL-PREP: the value \"x\" of gene \"gA\" in sample \"s2\" is not a number (a missing value is NA, NaN or "
         "an empty cell).\n"},
        {"id,s1,s2\ngA,1,2\n", "sample,rep,time\ns1,A,1\ns2,A,2\n", {}, 1,
         "KORVEL-PREP: the header line of the sample sheet \"samples.tsv\" must name the columns sample, replicate and time "
         "(in any order).\n"},
        /* a time step that would put the last time past the grid of a data file */
        {"id,s1,s2,s3\ngA,1,2,3\n", "sample,replicate,time\ns1,A,0\ns2,A,0.00001\ns3,A,1\n", {}, 1,
         "KORVEL-PREP: the times' common step, 1.0000000000000001e-05, would put time \"1\" at grid point 100001, past the "
         "largest time point the programs handle (100000): round the times to a coarser step, or use --time-grid, which "
         "maps the times to their ranks.\n"},
        {"id,s1,s2,s3\ngA,1,2,3\n", "sample,replicate,time\ns1,A,1\ns2,A,99999.5\ns3,A,100000\n", {}, 1,
         "KORVEL-PREP: the times' common step, 0.5, would put times \"99999.5\", \"100000\" at grid points up to 199999, "
         "past the largest time point the programs handle (100000): round the times to a coarser step, or use "
         "--time-grid, which maps the times to their ranks.\n"},
        {kExpr, kSamples, {"--bogus"}, 2, "Unknown argument \"--bogus\".\n"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("expr.csv"), c.expr);
        write_file(d.file("samples.tsv"), c.samples);
        RunResult r = prep(d, c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            EXPECT_NE(r.err.find("Usage: KORVEL-PREP"), std::string::npos);
        } else {
            EXPECT_EQ(r.err, "Reading \"expr.csv\" as comma-separated and \"samples.tsv\" as " +
                                 std::string(c.samples.find('\t') != std::string::npos ? "tab" : "comma") + "-separated.\n" + c.err);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(d.file("data.txt"))) << c.err;
    }
    /* averaged duplicates instead */
    TempDir d;
    write_file(d.file("expr.csv"), "id,s1,s2,s3\ngA,1,2,5\n");
    write_file(d.file("samples.tsv"), "sample,replicate,time\ns1,A,1\ns2,A,1\ns3,A,2\n");
    RunResult r = prep(d, {"--average-duplicates"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("data.txt")), "replicate\tA\tA\ntime\t1\t2\ngA\t1.5\t5\n");
    EXPECT_NE(r.err.find("Note: replicate \"A\" at time 1: 2 samples averaged.\n"), std::string::npos) << r.err;
}

/* What the data reader says when a user's table is not yet a data file, read by KORVEL-EM. */
TEST(KorvelPrep, TheDataReaderSaysWhenATableNeedsKorvelPrep)
{
    struct Case {
        std::string data;
        int status;
        std::string err;
    } cases[] = {
        {"gene,a,b\nt,1,2\ng1,1,2\n", 1,
         "Data file \"data.txt\" has 1 cell per line; it needs a name cell and at least one sample column.\nThe file must "
         "be tab-separated and its first line holds commas: KORVEL-PREP reads comma-separated tables (see KORVEL-PREP "
         "--help).\n"},
        {"l\tr1\tr2\tr1\tr2\nt\t1\t1\t2\t2\ng1\t1\t2\t3\t4\n", 1,
         "Data file \"data.txt\": replicate label \"r1\" stands in 2 blocks of columns (2, 4); each replicate's columns "
         "must stand together. KORVEL-PREP puts them together (see KORVEL-PREP --help).\n"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("data.txt"), c.data);
        write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(1, 1, 5, 1)));
        RunResult r = run_program(program_path("KORVEL-EM"), d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"KORVEL-EM.set", "data.txt"}));
    }
    /* a gene name twice: a warning, both rows kept */
    TempDir d;
    std::string data = small_data_text(6, 2);
    data.replace(data.find("\ng3\t"), 4, "\ng1\t");
    write_file(d.file("data.txt"), data);
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(1, 1, 5, 1)));
    RunResult r = run_program(program_path("KORVEL-EM"), d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: data file \"data.txt\": gene name \"g1\" stands on 2 lines (4, 6); the results keep "
                         "every row.\n"),
              std::string::npos)
        << r.err;
    /* a gene named NA: a warning, the results those of the gene under another name (at the start of
     * its lines) */
    TempDir na, other;
    const std::string set = settings_text(test_settings(1, 1, 5, 1));
    for (const TempDir *t : {&na, &other}) write_file(t->file("KORVEL-EM.set"), set);
    write_file(na.file("data.txt"), with_gene_names(small_data_text(6, 2), {{3, "NA"}}));
    write_file(other.file("data.txt"), with_gene_names(small_data_text(6, 2), {{3, "gX"}}));
    RunResult a = run_program(program_path("KORVEL-EM"), na.path()), b = run_program(program_path("KORVEL-EM"), other.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(a.err.find("Warning: data file \"data.txt\": gene name \"NA\" (line 4) reads as a missing value in pandas "
                         "and R, which then lose the gene in the result tables; rename it.\n"),
              std::string::npos)
        << a.err;
    EXPECT_EQ(b.err.find("pandas"), std::string::npos) << b.err;
    for (const std::string &f : list_dir(other.path())) {
        std::string t = read_file(na.file(f));
        for (size_t p = t.find("\nNA\t"); p != std::string::npos; p = t.find("\nNA\t", p)) t.replace(p + 1, 2, "gX");
        EXPECT_EQ(t, read_file(other.file(f))) << f;
    }
}

/* Times whose common step needs more grid points than a data file holds are refused (above); with
 * --time-grid they go to their ranks, and the file is one the programs read. */
TEST(KorvelPrep, TimesPastTheGridGoToTheirRanksWithTimeGrid)
{
    TempDir d;
    write_file(d.file("expr.csv"), "id,s1,s2,s3\ngA,0.52,-0.31,1.17\ngB,-1.08,0.44,-0.27\ngC,0.37,1.29,-0.58\n");
    write_file(d.file("samples.tsv"), "sample,replicate,time\ns1,A,0\ns2,A,0.00001\ns3,A,1\n");
    RunResult r = prep(d, {"--time-grid"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("data.txt")), "replicate\tA\tA\tA\ntime\t1\t2\t3\n"
                                             "gA\t0.52\t-0.31\t1.17\ngB\t-1.08\t0.44\t-0.27\ngC\t0.37\t1.29\t-0.58\n");
    EXPECT_EQ(read_file(d.file("time_grid.tsv")), "time\tgrid\n0\t1\n0.00001\t2\n1\t3\n");
    EXPECT_NE(r.err.find("Times: the times' common step, 1.0000000000000001e-05, needs more than 100000 grid points: "
                         "each time goes to its rank among the distinct times.\n"),
              std::string::npos)
        << r.err;
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(1, 1, 5, 1)));
    RunResult em = run_program(program_path("KORVEL-EM"), d.path());
    EXPECT_EQ(em.status, 0) << em.err;
}

/* pandas' read_csv and R's read.delim read these names as missing values (pandas' default
 * na_values, R's na.strings "NA"); the empty name is refused as no name at all. */
TEST(KorvelPrep, RefusesGeneNamesThatPandasOrRReadAsMissing)
{
    const std::vector<std::string> missing = {"#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN",
                                              "-nan", "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA",
                                              "NULL", "NaN", "None", "n/a", "nan", "null"};
    const std::string sheet = "sample,replicate,time\ns1,A,1\ns2,A,2\n";
    const std::string head = "Reading \"expr.csv\" as comma-separated and \"samples.tsv\" as comma-separated.\n";
    for (const std::string &name : missing) {
        TempDir d;
        write_file(d.file("expr.csv"), "id,s1,s2\ngA,1,2\n\"" + name + "\",3,4\n");
        write_file(d.file("samples.tsv"), sheet);
        RunResult r = prep(d);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, head + "KORVEL-PREP: gene name \"" + name + "\" of the expression matrix \"expr.csv\" reads as "
                             "a missing value in pandas and R, which would lose that gene in the result tables: rename "
                             "it.\n")
            << name;
        EXPECT_FALSE(file_exists(d.file("data.txt"))) << name;
    }
    /* all of them: ten named; names that only look alike are names */
    TempDir d;
    std::string expr = "id,s1,s2\n";
    for (const std::string &name : missing) expr += "\"" + name + "\",1,2\n";
    write_file(d.file("expr.csv"), expr + "na,1,2\nNA1,1,2\nNone.1,3,4\n");
    write_file(d.file("samples.tsv"), sheet);
    RunResult r = prep(d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, head + "KORVEL-PREP: 18 gene names of the expression matrix \"expr.csv\" read as missing values in "
                            "pandas and R, which would lose those genes in the result tables: rename \"#N/A\", "
                            "\"#N/A N/A\", \"#NA\", \"-1.#IND\", \"-1.#QNAN\", \"-NaN\", \"-nan\", \"1.#IND\", "
                            "\"1.#QNAN\", \"<NA>\" and 8 more.\n");
    write_file(d.file("expr.csv"), "id,s1,s2\nna,1,2\nNA1,1,2\nNone.1,3,4\n");
    r = prep(d);
    EXPECT_EQ(r.status, 0) << r.err;
}

/* A table that is no UTF-8 text is refused before it is cut into cells, naming the file and its
 * encoding (UTF-16, by its byte-order mark or its NUL bytes) or the line of its first NUL byte. */
TEST(KorvelPrep, RefusesAFileThatIsNoTextNamingItsEncodingOrItsNulByte)
{
    auto fixture = [](const char *name) { return read_file(source_path(std::string("tests/apps/fixtures/prep/") + name)); };
    struct Case {
        std::string expr, samples, err;
    } cases[] = {
        {fixture("expr_utf16le_bom.txt"), kSamples,
         "The expression matrix \"expr.csv\" cannot be read: it is UTF-16 LE text (it starts with that byte-order "
         "mark); save it as UTF-8.\n"},
        {kExpr, fixture("samples_utf16be.csv"),
         "The sample sheet \"samples.tsv\" cannot be read: it looks like UTF-16 BE text (every second byte is a NUL "
         "byte); save it as UTF-8.\n"},
        {kExpr, fixture("samples_utf16le.csv"),
         "The sample sheet \"samples.tsv\" cannot be read: it looks like UTF-16 LE text (every second byte is a NUL "
         "byte); save it as UTF-8.\n"},
        {fixture("expr_nul.csv"), kSamples,
         "The expression matrix \"expr.csv\" cannot be read: line 3 holds a NUL byte; save the file as plain text "
         "(ASCII or UTF-8).\n"},
        {kExpr, std::string("time,sample,replicate\n0,s1,A1\n2,s2,A") + '\0' + "1\n",
         "The sample sheet \"samples.tsv\" cannot be read: line 3 holds a NUL byte; save the file as plain text (ASCII "
         "or UTF-8).\n"},
        {"\xFE\xFF", kSamples,
         "The expression matrix \"expr.csv\" cannot be read: it is UTF-16 BE text (it starts with that byte-order "
         "mark); save it as UTF-8.\n"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("expr.csv"), c.expr);
        write_file(d.file("samples.tsv"), c.samples);
        RunResult r = prep(d);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"expr.csv", "samples.tsv"})) << c.err;
    }
    /* a UTF-8 byte-order mark is no refusal */
    TempDir d;
    write_file(d.file("expr.csv"), "\xEF\xBB\xBF" + std::string(kExpr));
    write_file(d.file("samples.tsv"), "\xEF\xBB\xBF" + std::string(kSamples));
    RunResult r = prep(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("data.txt")), kOrdered);
}

} // namespace

namespace {

/* arth800 as a user gives it to KORVEL-PREP: its matrix (genes x samples) and sample sheet (hours). */
void write_arth800_tables(const TempDir &d)
{
    std::istringstream in(read_file(shared_data("data/arth800/data.txt")));
    std::string reps, times, line, expr = "gene";
    std::getline(in, reps), std::getline(in, times);
    std::istringstream r(reps), t(times);
    std::string rep, time, sheet = "sample\treplicate\ttime\n";
    std::getline(r, rep, '\t'), std::getline(t, time, '\t');
    for (int j = 1; std::getline(r, rep, '\t') && std::getline(t, time, '\t'); j++) {
        sheet += "s" + std::to_string(j) + "\t" + rep + "\t" + std::to_string(std::stoi(time) - 1) + "\n";
        expr += "\ts" + std::to_string(j);
    }
    expr += "\n";
    while (std::getline(in, line)) expr += line + "\n";
    write_file(d.file("expr.tsv"), expr);
    write_file(d.file("samples.tsv"), sheet);
}

/* On arth800 centred over all samples, the largest module at sdim 4 is the offset between its two
 * replicates: KORVEL-EM warns of it and the report page says the same; centred within each
 * replicate, neither does. */
TEST(KorvelPrepRealData, ArabidopsisOffsetModuleIsNamedUnlessEachReplicateIsCentred)
{
    SKIP_UNLESS_SHARED_DATA("data/arth800/data.txt");
    const std::string warning = "module 4 follows the offset between replicates rep1 and rep2 (its coefficients correlate ";
    for (const char *centring : {"--center", "--center-replicates"}) {
        TempDir d;
        write_arth800_tables(d);
        RunResult p = run_program(program_path("KORVEL-PREP"), d.path(), {}, {"--expr", "expr.tsv", "--samples", "samples.tsv", centring});
        ASSERT_EQ(p.status, 0) << p.err;
        std::string set = read_file(source_path("examples/KORVEL-EM.set"));
        ASSERT_EQ(set.rfind("3\t", 0), 0u);
        write_file(d.file("KORVEL-EM.set"), "4" + set.substr(1));
        RunResult em = run_program(program_path("KORVEL-EM"), d.path());
        ASSERT_EQ(em.status, 0) << em.err;
        RunResult rep = run_program(program_path("KORVEL-REPORT"), d.path());
        ASSERT_EQ(rep.status, 0) << rep.err;
        const std::string page = read_file(d.file("report.html"));
        const bool offset = std::string(centring) == "--center";
        EXPECT_EQ(em.err.find("Warning: " + warning) != std::string::npos, offset) << centring << ": " << em.err;
        EXPECT_EQ(page.find("Module" + warning.substr(6)) != std::string::npos, offset) << centring;
        EXPECT_EQ(page.find("follows the offset between replicates") != std::string::npos, offset) << centring;
    }
}

} // namespace
