/* Malformed inputs run through both programs. Every case starts from a directory in which
 * KORVEL-EM and KORVEL-GNET have run successfully, replaces one input and runs the programs that
 * read it: each must stop with status 1 (never by a signal), say on standard error which file is
 * wrong, and leave every earlier result file as it was. Inputs that look odd but are valid (a
 * byte-order mark, labels that differ only in case or a trailing space, very long cells) must run
 * to the end. */
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

using Files = std::map<std::string, std::string>;

const char *const kEm = "KORVEL-EM";
const char *const kGnet = "KORVEL-GNET";
// A cell of 1,048,576 digits is still well-formed decimal text, yet far beyond the largest double
// (about 1.8e308). As a number it must therefore be refused for its size and not its spelling; as
// an object name or a remark it is merely long.
const std::string kMiB(1 << 20, '7');
// The three bytes are U+FEFF encoded in UTF-8.
const std::string kBom = "\xEF\xBB\xBF";

/* Settings of a quick run: sdim 2, one start of at most 30 E-steps, cond written 1e-4, each line
 * with the setting's name as its remark ("30\tnloop"), which the cases below edit. */
std::string em_settings()
{
    // The cond override is written as the text "1e-4" because the cases below look for exactly
    // "1e-4\tcond" in the settings.
    std::string s = settings_text(test_settings(2, 1, 30, 3), {{"cond", "1e-4"}});
    // Each colon is cut together with the rest of its line, while the line feed stays. After the
    // cut, position colon holds that line feed, so the next search goes on with the following
    // line.
    for (size_t colon = s.find(':'); colon != std::string::npos; colon = s.find(':', colon))
        s.erase(colon, s.find('\n', colon) - colon);
    return s;
}

// Empty pieces are kept: "a\n" gives "a" and "", and an empty string gives one empty piece. This
// lets join restore the text exactly, including its final line feed, so an edit through with_cell
// changes nothing but the cell.
std::vector<std::string> split(const std::string &s, char sep)
{
    // One piece exists before the first character is read, so v.back() is valid at once and the
    // result is never empty.
    std::vector<std::string> v(1);
    for (char c : s) {
        if (c == sep) {
            v.emplace_back();
        } else {
            v.back() += c;
        }
    }
    return v;
}

// Inverse of split for the same separator; it writes no separator after the last piece.
std::string join(const std::vector<std::string> &v, char sep)
{
    std::string s;
    for (size_t k = 0; k < v.size(); k++) s += (k ? std::string(1, sep) : "") + v[k];
    return s;
}

/* text with cell (line i, cell j), both from 0, replaced by cell. */
std::string with_cell(const std::string &text, size_t i, size_t j, const std::string &cell)
{
    std::vector<std::string> lines = split(text, '\n');
    std::vector<std::string> cells = split(lines.at(i), '\t');
    cells.at(j) = cell;
    lines[i] = join(cells, '\t');
    return join(lines, '\n');
}

/* The first n lines of text. */
std::string first_lines(const std::string &text, size_t n)
{
    // p is the offset just past the k-th line feed, so the result keeps its last line end. The
    // text must hold at least n line feeds: a failed find returns npos, and npos + 1 is 0, which
    // would start again from the top.
    size_t p = 0;
    for (size_t k = 0; k < n; k++) p = text.find('\n', p) + 1;
    return text.substr(0, p);
}

// Returns s unchanged when from does not occur, so a case whose pattern no longer matches the
// settings or data text would run on valid input and fail its checks. from must not be empty.
std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text. Turning "\n" into "\r\n" depends on this, since
    // the replacement contains the pattern and would otherwise be found again without end.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

/* The regular files of the directory with their contents. */
Files files_of(const TempDir &d)
{
    Files f;
    for (const std::string &n : list_dir(d.path())) {
        struct stat st;
        // Directories are left out, so the case that puts a directory in place of data.txt does
        // not count it as a file.
        if (stat(d.file(n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) f[n] = read_file(d.file(n));
    }
    return f;
}

/* The directory after one good run of both programs: 12 genes in two replicates (13 sample
 * columns, lines 3 to 14 of data.txt), L = 2. */
const Files &good_run()
{
    // A function-local static is initialised on the first call only, so both tests share one run
    // of the programs. The file contents are held in memory, and each case writes its own copy to
    // a new directory.
    static const Files files = [] {
        TempDir d;
        write_file(d.file("data.txt"), small_data_text(12, 7));
        write_file(d.file("KORVEL-EM.set"), em_settings());
        write_file(d.file("KORVEL-GNET.set"), "2\n");
        // KORVEL-EM has to run first, because it writes the projection, system and eigenvalue
        // files that KORVEL-GNET reads.
        RunResult em = run_program(program_path(kEm), d.path());
        // Only the EXPECT form works here: a failing ASSERT returns without a value, which a
        // lambda returning Files does not allow.
        EXPECT_EQ(em.status, 0) << em.err;
        RunResult gnet = run_program(program_path(kGnet), d.path());
        EXPECT_EQ(gnet.status, 0) << gnet.err;
        return files_of(d);
    }();
    return files;
}

/* The programs that read the file, in the order they run. */
std::vector<std::string> readers_of(const std::string &file)
{
    // The order matters for callers, which run the programs one after the other in the same
    // directory. Everything not named here, the model files included, is an input of KORVEL-GNET
    // alone. Running KORVEL-EM in those cases would write the model files anew and so remove the
    // bad content under test.
    if (file == "data.txt") return {kEm, kGnet};
    if (file == "KORVEL-EM.set") return {kEm};
    return {kGnet};
}

// There is one err and one out per case, so for data.txt both programs must print the same text
// byte for byte.
struct BadCase {
    const char *what;
    // A trailing slash, as in "data.txt/", asks for a directory of that name in place of the file;
    // bytes is then unused.
    std::string file;  /* the input replaced */
    std::string bytes; /* its new content */
    std::string err;   /* the whole of standard error of every program that reads the file */
    std::string out;   /* the whole of standard output */
};

// GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(MalformedInputDeathTest, StopsNamingTheFileAndKeepsEarlierResults)
{
    const Files &good = good_run();
    // Stops here if either program left no results: data_smoothing.dat comes from KORVEL-EM,
    // gnet_display.dat from KORVEL-GNET. The good.at() calls below would throw on a file that is
    // not there.
    ASSERT_TRUE(good.count("gnet_display.dat") && good.count("data_smoothing.dat"));
    const std::string data = good.at("data.txt"), set = em_settings();
    // Standard output is compared as a whole, so this wording and spelling can only change
    // together with the text the programs print.
    const std::string cloumn = " is different from preceding lines. Abort.\n";
    // The space before the line feed is part of the expected output.
    const std::string bool_msg = "Boolean values must be \"TRUE\" or \"FALSE\". Abort. \n";
    const std::string lone_cr = ", line 1: a carriage return is not followed by a line feed; save the file with LF or "
                                "CR LF line ends.\n";
    const std::string nul = " holds a NUL byte; save the file as plain text (ASCII or UTF-8).\n";
    const std::string lines_need = "; it needs a line of replicate labels, a line of time points and at least one "
                                   "object line.\n";
    /* a time that is a number all the same is followed by what to do */
    const std::string not_time = "\" is not an integer of at least 1.\nThe time points must be whole numbers from 1; "
                                 "KORVEL-PREP maps other times (0, fractions, hours) onto that grid (see KORVEL-PREP --help).\n";
    const std::string gnet_L = "Settings file \"KORVEL-GNET.set\": the number of objects to list per module and "
                               "direction is ";
    std::string ragged = data; /* line 5 loses its last cell */
    {
        std::vector<std::string> l = split(ragged, '\n');
        l[4] = l[4].substr(0, l[4].rfind('\t'));
        ragged = join(l, '\n');
    }
    const std::string psi = good.at("projection_matrix.dat");

    const std::vector<BadCase> cases = {
        /* data.txt, read first by both programs */
        {"empty data", "data.txt", "", "Data file \"data.txt\" has 0 lines" + lines_need, ""},
        {"header lines only", "data.txt", first_lines(data, 2), "Data file \"data.txt\" has 2 lines" + lines_need, ""},
        {"a single line", "data.txt", first_lines(data, 1), "Data file \"data.txt\" has 1 line" + lines_need, ""},
        {"mixed cell counts", "data.txt", ragged, "\"data.txt\": line 5 has 13 cells, line 1 has 14.\n",
         "The cloumn size of line 5" + cloumn},
        {"trailing empty line", "data.txt", data + "\n", "\"data.txt\": line 15 is empty, line 1 has 14 cells.\n",
         "The cloumn size of line 15" + cloumn},
        {"CR LF with a trailing empty line", "data.txt", replace_all(data, "\n", "\r\n") + "\r\n",
         "\"data.txt\": line 15 is empty, line 1 has 14 cells.\n", "The cloumn size of line 15" + cloumn},
        {"CR-only line ends", "data.txt", replace_all(data, "\n", "\r"), "\"data.txt\"" + lone_cr, ""},
        {"NUL byte in a name", "data.txt", replace_all(data, "g3\t", std::string("g\0" "3\t", 4)),
         "\"data.txt\", line 6" + nul, ""},
        /* the first NUL byte ends the reading: a carriage return after it is never seen */
        {"NUL byte before a lone carriage return", "data.txt", replace_all(data, "g3\t", std::string("g\0" "3\r\t", 5)),
         "\"data.txt\", line 6" + nul, ""},
        {"UTF-16 file", "data.txt", "\xFF\xFE" + replace_all(data, "\t", std::string("\0\t", 2)),
         "\"data.txt\", line 1" + nul, ""},
        {"data file is a directory", "data.txt/", "", "\"data.txt\": the file cannot be read: Is a directory.\n", ""},
        {"1 MiB value", "data.txt", with_cell(data, 3, 1, kMiB),
         "Data file \"data.txt\", line 4, column 2: value \"" + kMiB.substr(0, 40) +
             "...\" is too large in magnitude to be a finite number.\n",
         ""},
        {"non-numeric value", "data.txt", with_cell(data, 13, 13, "n/a"),
         "Data file \"data.txt\", line 14, column 14: value \"n/a\" is not a decimal number.\n", ""},
        {"partly numeric value", "data.txt", with_cell(data, 6, 4, "0.3x"),
         "Data file \"data.txt\", line 7, column 5: value \"0.3x\" is not a decimal number.\n", ""},
        {"time 0", "data.txt", with_cell(data, 1, 1, "0"),
         "Data file \"data.txt\", line 2, column 2: time \"0" + not_time, ""},
        {"negative time", "data.txt", with_cell(data, 1, 9, "-2"),
         "Data file \"data.txt\", line 2, column 10: time \"-2" + not_time, ""},
        {"non-integer time", "data.txt", with_cell(data, 1, 3, "2.5"),
         "Data file \"data.txt\", line 2, column 4: time \"2.5" + not_time, ""},
        {"time 1e9", "data.txt", with_cell(data, 1, 7, "1e9"),
         "Data file \"data.txt\", line 2, column 8: time \"1e9" + not_time, ""},
        {"time 10^9", "data.txt", with_cell(data, 1, 7, "1000000000"),
         "Data file \"data.txt\", line 2, column 8: time \"1000000000\" is larger than the largest time point this "
         "program handles, 100000.\n",
         ""},

        /* KORVEL-EM.set */
        {"empty settings", "KORVEL-EM.set", "",
         "\"KORVEL-EM.set\": 0 settings lines found; the file must hold 15, one per line.\n", ""},
        {"a single settings line", "KORVEL-EM.set", first_lines(set, 1),
         "\"KORVEL-EM.set\": 1 settings lines found; the file must hold 15, one per line.\n", ""},
        {"a remark on some lines only", "KORVEL-EM.set", replace_all(set, "\tnloop", ""),
         "\"KORVEL-EM.set\": line 4 has 1 cell, line 1 has 2.\n", "The cloumn size of line 4" + cloumn},
        {"trailing empty settings line", "KORVEL-EM.set", set + "\n",
         "\"KORVEL-EM.set\": line 16 is empty, line 1 has 2 cells.\n", "The cloumn size of line 16" + cloumn},
        {"CR-only settings", "KORVEL-EM.set", replace_all(set, "\n", "\r"), "\"KORVEL-EM.set\"" + lone_cr, ""},
        {"NUL byte in settings", "KORVEL-EM.set", replace_all(set, "30\t", std::string("30\0\t", 4)),
         "\"KORVEL-EM.set\", line 4" + nul, ""},
        {"NUL byte before a lone carriage return in settings", "KORVEL-EM.set",
         replace_all(set, "30\t", std::string("30\0\r\t", 5)), "\"KORVEL-EM.set\", line 4" + nul, ""},
        {"boolean 1", "KORVEL-EM.set", replace_all(set, "FALSE\tequal", "1\tequal"),
         "\"KORVEL-EM.set\", line 2: equal_obsn must be TRUE or FALSE (found \"1\").\n", bool_msg},
        {"boolean with a trailing space", "KORVEL-EM.set", replace_all(set, "FALSE\tupdate", "FALSE \tupdate"),
         "\"KORVEL-EM.set\", line 5: update_inie must be TRUE or FALSE (found \"FALSE \").\n", bool_msg},
        {"empty number cell", "KORVEL-EM.set", replace_all(set, "30\tnloop", "\tnloop"),
         "\"KORVEL-EM.set\", line 4: nloop must be an integer (found \"\").\n", ""},
        {"letters in an integer", "KORVEL-EM.set", replace_all(set, "30\tnloop", "2OOO\tnloop"),
         "\"KORVEL-EM.set\", line 4: nloop must be an integer (found \"2OOO\").\n", ""},
        {"exponent in an integer", "KORVEL-EM.set", replace_all(set, "2\tsdim", "2e0\tsdim"),
         "\"KORVEL-EM.set\", line 1: sdim must be an integer (found \"2e0\").\n", ""},
        {"partly numeric real", "KORVEL-EM.set", replace_all(set, "1e-4\tcond", "1e-4abc\tcond"),
         "\"KORVEL-EM.set\", line 6: cond must be a decimal number (found \"1e-4abc\").\n", ""},
        {"nan", "KORVEL-EM.set", replace_all(set, "0\tridge", "nan\tridge"),
         "\"KORVEL-EM.set\", line 8: ridge must be a decimal number (found \"nan\").\n", ""},
        {"infinite real", "KORVEL-EM.set", replace_all(set, "1\tsd0", "1e400\tsd0"),
         "\"KORVEL-EM.set\", line 14: sd0 \"1e400\" is too large in magnitude to be a finite number.\n", ""},
        {"integer out of range", "KORVEL-EM.set", replace_all(set, "3\tbase", "99999999999\tbase"),
         "\"KORVEL-EM.set\", line 15: base \"99999999999\" is too large in magnitude for an integer.\n", ""},
        {"1 MiB setting", "KORVEL-EM.set", replace_all(set, "2\tsdim", "x" + kMiB + "\tsdim"),
         "\"KORVEL-EM.set\", line 1: sdim must be an integer (found \"x" + kMiB.substr(0, 39) + "...\").\n", ""},

        /* the inputs of KORVEL-GNET */
        {"L not a number", "KORVEL-GNET.set", "two\n",
         "Settings file \"KORVEL-GNET.set\", line 1: the number of objects to list per module and direction must be "
         "an integer (found \"two\").\n",
         ""},
        {"L partly numeric", "KORVEL-GNET.set", "2x\n",
         "Settings file \"KORVEL-GNET.set\", line 1: the number of objects to list per module and direction must be "
         "an integer (found \"2x\").\n",
         ""},
        {"L out of range", "KORVEL-GNET.set", "99999999999\n",
         gnet_L + "99999999999; it must lie between 1 and the number of objects of \"data.txt\", 12.\n", ""},
        {"L with a trailing empty line", "KORVEL-GNET.set", "2\n\n",
         "\"KORVEL-GNET.set\": line 2 is empty, line 1 has 1 cell.\n", "The cloumn size of line 2" + cloumn},
        {"NUL byte in L", "KORVEL-GNET.set", std::string("2\0\n", 3), "\"KORVEL-GNET.set\", line 1" + nul, ""},
        {"empty projection", "projection_matrix.dat", "",
         "Matrix file \"projection_matrix.dat\" holds no values.\n", ""},
        {"projection transposed", "projection_matrix.dat", "0.1\t0.2\n0.3\t0.4\n0.5\t0.6\n",
         "Projection matrix \"projection_matrix.dat\" has 2 columns, but \"data.txt\" has 12 objects; the two must "
         "be equal.\n",
         ""},
        {"projection with a non-number", "projection_matrix.dat", with_cell(psi, 1, 7, "-"),
         "Matrix file \"projection_matrix.dat\", line 2, column 8: value \"-\" is not a decimal number.\n", ""},
        {"projection with a trailing empty line", "projection_matrix.dat", psi + "\n",
         "\"projection_matrix.dat\": line 3 is empty, line 1 has 12 cells.\n", "The cloumn size of line 3" + cloumn},
        {"empty system matrix", "system_matrix.dat", "\n", "Matrix file \"system_matrix.dat\" holds no values.\n",
         ""},
        {"system matrix one row short", "system_matrix.dat", first_lines(good.at("system_matrix.dat"), 1),
         "System matrix \"system_matrix.dat\" is 1 x 2, but \"projection_matrix.dat\" has 2 modules; it must be 2 x "
         "2.\n",
         ""},
        {"system matrix with a non-number", "system_matrix.dat", "0.5\t0.1\n0.2\tabc\n",
         "Matrix file \"system_matrix.dat\", line 2, column 2: value \"abc\" is not a decimal number.\n", ""},
        {"empty eigen", "eigen.dat", "", "Vector file \"eigen.dat\" holds no values.\n", ""},
        {"eigen with two columns", "eigen.dat", "4.5\t1\n2.5\t1\n",
         "Vector file \"eigen.dat\" has 2 values per line; it must hold one value per line.\n", ""},
        {"eigen with a non-number", "eigen.dat", "4.5\ninf\n",
         "Vector file \"eigen.dat\", line 2, column 1: value \"inf\" is not a decimal number.\n", ""},
    };
    // Each case has a directory of its own, so nothing carries over from one bad input to the
    // next.
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        // before is both what is written to the directory and what must be found there afterwards:
        // all files of the good run, results included, with one input exchanged.
        Files before = good;
        std::string file = c.file;
        // The name also leaves before, because files_of skips directories; otherwise the
        // comparison at the end would miss a file.
        if (file.back() == '/') { /* a directory where the file should be */
            file.pop_back();
            before.erase(file);
        } else {
            before[file] = c.bytes;
        }
        for (const auto &f : before) write_file(d.file(f.first), f.second);
        // Tests c.file and not file, which has lost its slash by now.
        if (c.file.back() == '/') mkdir(d.file(file).c_str(), 0700);
        // Two readers share the directory. The first has to leave everything unchanged, so the
        // second meets the same bad input.
        for (const std::string &prog : readers_of(file)) {
            RunResult r = run_program(program_path(prog), d.path());
            // Checked apart from the status so that a crash is reported as such.
            EXPECT_EQ(r.signal, 0) << prog;
            EXPECT_EQ(r.status, 1) << prog;
            // Equality with the whole text also rules out additional warnings or a second message.
            EXPECT_EQ(r.err, c.err) << prog;
            EXPECT_EQ(r.out, c.out) << prog;
        }
        Files after = files_of(d);
        // Together with the loop below this shows that both sets of files are equal: the same
        // number, and each earlier one present with its old content.
        EXPECT_EQ(after.size(), before.size()) << "no result file added, none removed, no temporary file left";
        for (const auto &f : before) {
            // count comes first because operator[] would insert an empty entry for a file that is
            // gone.
            EXPECT_TRUE(after.count(f.first) && after[f.first] == f.second) << f.first << " changed";
        }
    }
}

/* The replicate number of every sample column, from the header of an estimate file whose columns
 * are the grid points 1..T of each replicate: one entry per replicate. */
std::vector<std::string> replicates_of_estimates(const std::string &text)
{
    // The first cell of the header is the label of the name column, so replicate numbers start at
    // index 1.
    std::vector<std::string> ids = split(split(text, '\n')[0], '\t'), reps;
    // Neighbouring equal numbers are merged: 1 1 1 2 2 gives {"1", "2"}. A number that came back
    // after another one would be listed again, so replicates whose columns are not together would
    // show up in the comparison.
    for (size_t k = 1; k < ids.size(); k++)
        if (reps.empty() || reps.back() != ids[k]) reps.push_back(ids[k]);
    return reps;
}

// change maps a file name to its new content. check gets in before only the files of the good run
// that were not replaced, and in after everything found once the programs have run.
struct OddCase {
    const char *what;
    std::vector<const char *> programs;
    Files change;
    std::function<void(const Files &before, const Files &after)> check;
};

TEST(MalformedInput, OddButValidInputsRunToTheEnd)
{
    const Files &good = good_run();
    const std::string data = good.at("data.txt"), set = em_settings();
    const std::vector<std::string> labels = split(split(data, '\n')[0], '\t');
    // One label for the name column and 13 sample columns; the column numbers passed to relabel
    // below rely on this layout.
    ASSERT_EQ(labels.size(), 14u);
    // Sets the replicate label of sample columns from to to, both included, in the first line
    // only; time points and values stay as they are.
    auto relabel = [&](size_t from, size_t to, const std::string &label) {
        std::string t = data;
        for (size_t j = from; j <= to; j++) t = with_cell(t, 0, j, label);
        return t;
    };
    /* every result file as in the good run */
    auto same_results = [](const Files &before, const Files &after) {
        // A file that is missing afterwards makes at() throw, which fails the test.
        for (const auto &f : before) EXPECT_EQ(after.at(f.first), f.second) << f.first;
    };
    auto replicates = [](const std::vector<std::string> &module_ids, const std::vector<std::string> &estimate_ids) {
        // The lists are captured by value because the returned function runs later, when the
        // arguments of replicates no longer exist.
        return [=](const Files &, const Files &after) {
            EXPECT_EQ(split(split(after.at("module_display.dat"), '\n')[0], '\t'), module_ids);
            EXPECT_EQ(replicates_of_estimates(after.at("data_filtering.dat")), estimate_ids);
        };
    };
    // Labels are told apart exactly. Columns 1 to 7 are replicate 1 and 8 to 13 replicate 2, so
    // "Rep1" in columns 4 to 7 gives three replicates of 3, 4 and 6 samples, and "rep2 " in
    // columns 11 to 13 gives 7, 3 and 3. Gene g5 is on the eighth line of data.txt, hence index 7
    // for its row in data_smoothing.dat.
    const std::vector<OddCase> cases = {
        {"byte-order mark in the inputs of KORVEL-EM", {kEm, kGnet},
         {{"data.txt", kBom + data}, {"KORVEL-EM.set", kBom + set}, {"KORVEL-GNET.set", kBom + "2\n"}},
         same_results},
        {"byte-order mark in the model files", {kGnet},
         {{"projection_matrix.dat", kBom + good.at("projection_matrix.dat")},
          {"system_matrix.dat", kBom + good.at("system_matrix.dat")},
          {"eigen.dat", kBom + good.at("eigen.dat")}},
         same_results},
        {"labels differing in case", {kEm, kGnet}, {{"data.txt", relabel(4, 7, "Rep1")}},
         replicates({"Module", "Replicate ID", "1", "1", "1", "2", "2", "2", "2", "3", "3", "3", "3", "3", "3"},
                    {"1", "2", "3"})},
        {"label with a trailing space", {kEm, kGnet}, {{"data.txt", relabel(11, 13, "rep2 ")}},
         replicates({"Module", "Replicate ID", "1", "1", "1", "1", "1", "1", "1", "2", "2", "2", "3", "3", "3"},
                    {"1", "2", "3"})},
        {"1 MiB remark in the settings", {kEm}, {{"KORVEL-EM.set", replace_all(set, "\tmu0", "\t" + kMiB)}}, same_results},
        {"1 MiB object name", {kEm, kGnet}, {{"data.txt", replace_all(data, "\ng5\t", "\n" + kMiB + "\t")}},
         [](const Files &, const Files &after) {
             /* the name is written whole as the label of its row */
             EXPECT_EQ(split(after.at("data_smoothing.dat"), '\n').at(7).substr(0, kMiB.size() + 1), kMiB + "\t");
         }},
    };
    for (const OddCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        Files in = good;
        for (const auto &f : c.change) in[f.first] = f.second;
        for (const auto &f : in) write_file(d.file(f.first), f.second);
        for (const char *prog : c.programs) {
            RunResult r = run_program(program_path(prog), d.path());
            EXPECT_EQ(r.signal, 0) << prog;
            // The message is cut to 300 characters since an error may quote very long input.
            EXPECT_EQ(r.status, 0) << prog << ": " << r.err.substr(0, 300);
            /* nothing but warnings (the kept run of 30 E-steps does not converge) */
            EXPECT_EQ(std::regex_replace(r.err, std::regex("Warning: [^\n]*\n"), ""), "") << prog;
        }
        Files after = files_of(d), before;
        EXPECT_EQ(after.size(), in.size());
        // Replaced inputs are left out: they differ from the good run by design, for instance by
        // their byte-order mark, and same_results would report them.
        for (const auto &f : good)
            if (!c.change.count(f.first)) before[f.first] = f.second;
        c.check(before, after);
    }
}

}  // namespace
