/* Fuzz targets of the input readers: the line reader and the table reader (with the settings
 * check), the data file reader, the matrix and vector file readers, the checkpoint reader, KORVEL-PREP's
 * readers and the report's readers of a result directory. Each target takes one
 * input as the bytes of a file and returns normally for every input; a fault it finds aborts.
 * Used by the libFuzzer programs beside this file and by the test that replays the kept inputs;
 * not part of the two programs.
 *
 * An input error ends a program through util_exit_failure. Here the failure hook throws instead
 * (test-only), so that the reader returns to the target with its stack unwound; the hook slot is
 * free because no reader opens a result file. The target then requires that the reader said what
 * was wrong in one line on standard error naming the file (and at most one line of what to do),
 * and not through a failed precondition, which no input may reach in these readers. */
#ifndef KORVEL_FUZZ_KORVEL_FUZZ_H
#define KORVEL_FUZZ_KORVEL_FUZZ_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "em/checkpoint.h"
#include "em/ipgen.h"
#include "em/multistart.h"
#include "files/files.h"
#include "prep/prep.h"
#include "report/report.h"
#include "report/report_utf8.h"
#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "settings/em_settings.h"
#include "util/mystring.h"
#include "util/own.h"
#include "util/sha256.h"
#include "util/table.h"
#include "util/util.h"

/* Stops the target when the condition does not hold: a fault of the code under test. */
#define KORVEL_FUZZ_CHECK(cond)                                                                        \
    ((cond) ? (void)0 : (fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__), \
                          abort()))

namespace korvel_fuzz {

/* What the failure hook throws. */
struct Stop {};

inline void throw_stop(void) { throw Stop(); }

/* Standard output and error of the code under test, held in memory while it runs. */
class Capture {
public:
    Capture()
    {
        fflush(stdout);
        fflush(stderr);
        out_ = open_memstream(&obuf_, &olen_);
        err_ = open_memstream(&ebuf_, &elen_);
        KORVEL_FUZZ_CHECK(out_ != nullptr && err_ != nullptr);
        saved_out_ = stdout;
        saved_err_ = stderr;
        stdout = out_;
        stderr = err_;
    }
    ~Capture()
    {
        restore();
        fclose(out_);
        fclose(err_);
        free(obuf_);
        free(ebuf_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    std::string err()
    {
        fflush(err_);
        return std::string(ebuf_, elen_);
    }
    /* Back to the real streams, so that a fault can be reported. */
    void restore()
    {
        stdout = saved_out_;
        stderr = saved_err_;
    }

private:
    FILE *out_, *err_, *saved_out_, *saved_err_;
    char *obuf_ = nullptr, *ebuf_ = nullptr;
    size_t olen_ = 0, elen_ = 0;
};

/* Runs fn, a call of the code under test on the file named `name` in its messages. Returns true
 * when fn returned, false when it stopped with an input error: one line on standard error that
 * names the file (quoted), perhaps followed by one line of what to do, of bounded length. A failed
 * precondition is a fault. */
template <typename Fn> bool run(const std::string &name, Fn fn)
{
    util_set_failure_hook(throw_stop);
    Capture cap;
    try {
        fn();
        return true;
    } catch (const Stop &) {
        std::string e = cap.err();
        bool precondition = e.rfind("precondition failed: ", 0) == 0;
        /* the message, and at most one more line saying what to do about it */
        const size_t first = e.find('\n');
        bool one_line = !e.empty() && first != std::string::npos &&
                        (first == e.size() - 1 || e.find('\n', first + 1) == e.size() - 1);
        bool named = e.substr(0, first).find("\"" + name + "\"") != std::string::npos;
        if (precondition || !one_line || !named || e.size() > 600 + name.size()) {
            cap.restore();
            fprintf(stderr, "fuzz: reader stopped with this on standard error:\n%s\n", e.c_str());
            abort();
        }
        return false;
    }
}

/* The input as a file of its own under $TMPDIR; the same name for every input of the process,
 * removed when the process exits normally. */
inline const std::string &as_file(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        const char *dir = getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/korvel-fuzz-XXXXXX";
        int fd = mkstemp(&tmpl[0]);
        KORVEL_FUZZ_CHECK(fd >= 0);
        close(fd);
        mygsl_error_handler_install();
        return tmpl;
    }();
    static const bool cleanup = atexit([] { unlink(path.c_str()); }) == 0;
    (void)cleanup;
    /* overwritten in place and cut to size: a truncation to zero makes ext4 write the file out */
    int fd = open(path.c_str(), O_WRONLY);
    KORVEL_FUZZ_CHECK(fd >= 0);
    KORVEL_FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    KORVEL_FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(size)) == 0);
    KORVEL_FUZZ_CHECK(close(fd) == 0);
    return path;
}


/* The line rules on the bytes: no carriage return in a line, a non-empty line ends in its only
 * line feed, the cells of a line are its tab-separated pieces, and no byte appears from nowhere. */
inline void check_lines(const uint8_t *data, size_t size)
{
    if (size == 0) return; /* fmemopen takes no empty buffer */
    Own<FILE> fp(fmemopen(const_cast<uint8_t *>(data), size, "r"));
    KORVEL_FUZZ_CHECK(fp != nullptr);
    size_t kept = 0;
    int lone_cr = FALSE;
    StrLineStop stop = STR_LINE_WHOLE;
    while (Own<Str> line = Own<Str>(Str_dos_get_line_cr(fp.get(), STR_LINE_MAX, &lone_cr, &stop))) {
        const std::string s(line->buff, static_cast<size_t>(line->size));
        KORVEL_FUZZ_CHECK(s.find('\r') == std::string::npos);
        KORVEL_FUZZ_CHECK(s.empty() || s.find('\n') == s.size() - 1);
        Own<Array> cells(Str_tab_separate(line.get()));
        size_t ntab = 0, bytes = 0;
        for (char c : s) ntab += c == '\t';
        for (int k = 0; k < Array_get_size(cells.get()); k++)
            bytes += static_cast<size_t>(Str_get_size(static_cast<Str *>(Array_get(cells.get(), k))));
        KORVEL_FUZZ_CHECK(Array_get_size(cells.get()) == (s.empty() ? 0 : static_cast<int>(ntab) + 1));
        KORVEL_FUZZ_CHECK(s.empty() || bytes + ntab + 1 == s.size());
        kept += s.empty() ? 0 : s.size() - 1;
    }
    KORVEL_FUZZ_CHECK(kept <= size);
}

/* The line reader and cell splitter on the bytes, the table reader on them as a file with every
 * cell getter, and the settings check of KORVEL-EM on that table. */
inline int table(const uint8_t *data, size_t size)
{
    check_lines(data, size);
    const std::string &path = as_file(data, size);
    Own<Table> t;
    if (!run(path, [&] { t.reset(Table_read(path.c_str())); })) return 0;
    KORVEL_FUZZ_CHECK(t->nr >= 0 && t->nc >= 0 && Array_get_size(t->cells) == t->nr * t->nc);
    run(path, [&] {
        for (int i = 0; t->nc > 0 && i < t->nr; i++) {
            for (int j = 0; j < t->nc; j++) {
                char *c = Table_to_Cstr(t.get(), i, j);
                KORVEL_FUZZ_CHECK(strlen(c) <= static_cast<size_t>(Str_get_size(Table_get(t.get(), i, j))));
                free(c);
                (void)Table_get_int(t.get(), i, j);
                (void)Table_get_double(t.get(), i, j);
            }
        }
    });
    run(FILES_EM_SETTINGS, [&] { EMset_check(t.get(), 4); });
    return 0;
}

/* The data file reader; a data set it returns must hold its invariants. */
inline int data(const uint8_t *bytes, size_t size)
{
    const std::string &path = as_file(bytes, size);
    Own<TSdatA> Ys;
    if (!run(path, [&] { Ys.reset(TSdatA_read(path.c_str())); })) return 0;
    const int ntsd = TSdatA_get_ntsd(Ys.get()), nobj = TSdatA_get_nobj(Ys.get());
    const int ntp = TSdat_get_ntp(TSdatA_get(Ys.get(), 0));
    int nsamp = 0;
    for (int j = 0; j < ntsd; j++) {
        const TSdat *Y = TSdatA_get(Ys.get(), j);
        KORVEL_FUZZ_CHECK(TSdat_get_ntp(Y) == ntp && TSdat_get_nobj(Y) == nobj);
        for (int k = 0; k < TSdat_get_notp(Y); k++) {
            int n = TSdat_get_time(Y, k), missing = 0;
            for (int i = 0; i < nobj; i++) {
                KORVEL_FUZZ_CHECK(std::isfinite(TSdat_get_elm2(Y, i, k)));
                if (TSdat_is_missing(Y, i, k) == TRUE) {
                    KORVEL_FUZZ_CHECK(TSdat_get_elm2(Y, i, k) == 0.0);
                    missing++;
                }
            }
            /* the column read at time n is the last one with that time that holds a value */
            if (missing < nobj) KORVEL_FUZZ_CHECK(TSdat_get_time_index(Y, n) >= k);
        }
        for (int n = 1; n <= ntp; n++) {
            int k = TSdat_get_time_index(Y, n);
            KORVEL_FUZZ_CHECK(k == -1 || TSdat_get_time(Y, k) == n);
        }
        nsamp += TSdat_get_notp(Y);
    }
    KORVEL_FUZZ_CHECK(nsamp == TSdatA_get_nsamp(Ys.get()));
    for (int i = 0; i < nobj; i++) KORVEL_FUZZ_CHECK(TSdatA_get_name(Ys.get(), i) != nullptr);
    return 0;
}

/* KORVEL-PREP's readers and the data file they make: the bytes up to the first NUL are the
 * expression matrix, the rest the sample sheet. Every table is read or refused with a reason of
 * one line; a data file made from them must be one the data reader takes, with every gene of the
 * matrix in order and no more columns than samples. */
inline int prep(const uint8_t *bytes, size_t size)
{
    const std::string in(reinterpret_cast<const char *>(bytes), size);
    const size_t nul = in.find('\0');
    const std::string expr = in.substr(0, nul), sheet = nul == std::string::npos ? "" : in.substr(nul + 1);
    PrepTable e, s;
    std::string why;
    for (const auto &p : {std::make_pair(&expr, &e), std::make_pair(&sheet, &s)})
        if (Prep_read_table(*p.first, p.second, &why) != 1) {
            KORVEL_FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos);
            return 0;
        }
    for (int opt = 0; opt < 2; opt++) {
        PrepOptions o;
        o.center = o.time_grid = o.average_duplicates = opt == 1;
        PrepResult r;
        if (Prep_make(e, s, o, &r, &why) != 1) {
            KORVEL_FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos);
            continue;
        }
        const std::string &path = as_file(reinterpret_cast<const uint8_t *>(r.data.data()), r.data.size());
        Own<TSdatA> Ys;
        KORVEL_FUZZ_CHECK(run(path, [&] { Ys.reset(TSdatA_read(path.c_str())); }));
        KORVEL_FUZZ_CHECK(TSdatA_get_nobj(Ys.get()) == static_cast<int>(e.rows.size()) - 1);
        KORVEL_FUZZ_CHECK(TSdatA_get_nsamp(Ys.get()) <= static_cast<int>(e.rows[0].size()) - 1);
    }
    return 0;
}

/* The checked matrix and vector readers, which must agree with the plain readers wherever they
 * accept a file. (The plain readers stop at a precondition on files the checked ones refuse.) */
inline int matrix(const uint8_t *data, size_t size)
{
    const std::string &path = as_file(data, size);
    Own<Gmat> m, plain;
    if (run(path, [&] { m.reset(mygsl_matrix_read_checked(path.c_str())); })) {
        KORVEL_FUZZ_CHECK(run(path, [&] { plain.reset(mygsl_matrix_read(path.c_str())); }));
        KORVEL_FUZZ_CHECK(gsl_matrix_equal(m.get(), plain.get()) == 1);
        for (size_t k = 0; k < m->size1 * m->size2; k++) KORVEL_FUZZ_CHECK(std::isfinite(m->data[k]));
    }
    Own<Gvec> v, vplain;
    if (run(path, [&] { v.reset(mygsl_vector_read_checked(path.c_str())); })) {
        KORVEL_FUZZ_CHECK(run(path, [&] { vplain.reset(mygsl_vector_read(path.c_str())); }));
        KORVEL_FUZZ_CHECK(gsl_vector_equal(v.get(), vplain.get()) == 1);
        KORVEL_FUZZ_CHECK(m != nullptr && m->size2 == 1 && m->size1 == v->size);
    }
    return 0;
}

/* The data set of the checkpoint target's loop: 3 genes, two replicates of 3 time points. */
inline const char *checkpoint_data_text(void)
{
    return "label\ta\ta\ta\tb\tb\tb\n"
           "time\t1\t2\t3\t1\t2\t3\n"
           "g1\t0.52\t-0.31\t1.17\t0.24\t-0.93\t0.61\n"
           "g2\t-1.08\t0.44\t-0.27\t0.85\t0.12\t-0.66\n"
           "g3\t0.37\t1.29\t-0.58\t-0.41\t0.73\t0.05\n";
}
/* The digests the checkpoint target's loop takes as those of its inputs. */
inline std::string checkpoint_data_sha(void) { return Sha256_hex(checkpoint_data_text(), strlen(checkpoint_data_text())); }
inline std::string checkpoint_set_sha(void) { return Sha256_hex("fuzz settings", 13); }

/* The loop a checkpoint input is taken up in: 2 starts of at most 4 E-steps over the data above,
 * 1 state, plain or accelerated, generator taus2 (whose state is small enough for the inputs of
 * scripts/fuzz.sh) seeded with 1; the models of starts 1 and 2 drawn as the program draws them. */
struct CheckpointLoop {
    Own<TSdatA> Ys;
    Own<IPgen> ipg;
    Own<Repli> kept, trial;
    Own<RepliStarts> rec;
    explicit CheckpointLoop(int accel)
    {
        static const std::string data = [] {
            const char *dir = getenv("TMPDIR");
            std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/korvel-fuzz-data-XXXXXX";
            int fd = mkstemp(&tmpl[0]);
            KORVEL_FUZZ_CHECK(fd >= 0);
            const size_t n = strlen(checkpoint_data_text());
            KORVEL_FUZZ_CHECK(write(fd, checkpoint_data_text(), n) == static_cast<ssize_t>(n));
            KORVEL_FUZZ_CHECK(close(fd) == 0);
            return tmpl;
        }();
        static const bool cleanup = atexit([] { unlink(data.c_str()); }) == 0;
        (void)cleanup;
        Ys.reset(TSdatA_read(data.c_str()));
        gsl_rng *g = gsl_rng_alloc(gsl_rng_taus2);
        gsl_rng_set(g, 1);
        IPgenOpts gen = {1, 0.0, 1.0, 0.1, 0.9, 0.0, 1.0};
        ipg.reset(IPgen_new(&gen, g));
        RepliOpts o = {4, 1e-9, FALSE, FALSE, FALSE, 0.0, accel};
        kept.reset(Repli_new(Ys.get(), IPgen_gen(ipg.get(), TSdatA_get(Ys.get(), 0)), &o));
        trial.reset(Repli_new(Ys.get(), IPgen_gen(ipg.get(), TSdatA_get(Ys.get(), 0)), &o));
        rec.reset(RepliStarts_new(2));
    }
};

/* The checkpoint reader: a text it refuses gets a reason of one line; a text it accepts is exactly
 * the one Checkpoint_text writes for what it read; one that also fits the loop above (plain or
 * accelerated as the text says) is taken up and the loop runs to its end. */
inline int checkpoint(const uint8_t *bytes, size_t size)
{
    const std::string &path = as_file(bytes, size);
    Checkpoint ck;
    std::string why;
    if (Checkpoint_read(path.c_str(), &ck, &why) != TRUE) {
        KORVEL_FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos);
        return 0;
    }
    KORVEL_FUZZ_CHECK(Checkpoint_text(&ck) == std::string(reinterpret_cast<const char *>(bytes), size));
    CheckpointLoop L(ck.accel);
    gsl_rng *rng = IPgen_get_rgen(L.ipg.get());
    if (Checkpoint_fits(&ck, L.kept.get(), L.trial.get(), L.rec.get(), rng, checkpoint_data_sha(), checkpoint_set_sha(),
                        &why) != TRUE) {
        KORVEL_FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos);
        return 0;
    }
    Checkpoint_restore(&ck, L.kept.get(), L.trial.get(), L.rec.get(), rng);
    int kept = Repli_iterate_from(L.kept.get(), L.trial.get(), 2, L.ipg.get(), ck.start, ck.kept_start, nullptr,
                                  nullptr, L.rec.get());
    KORVEL_FUZZ_CHECK(RepliStarts_is_complete(L.rec.get()) == TRUE && 1 <= kept && kept <= 2);
    return 0;
}

/* The files of a result directory the report reads, as a report input names them. */
inline const char *const *report_files(size_t *n)
{
    static const char *const files[] = {
        FILES_EM_SETTINGS,     FILES_BIC,          FILES_STARTS,         FILES_TRACE,
        FILES_MODULES,         FILES_MODULE_NETWORK, FILES_MODULE_NODES, FILES_NETWORK_EDGES,
        FILES_NETWORK_NODES,   FILES_GENE_EDGES,   FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY,
        FILES_STATE_SMOOTHING, FILES_MODULE_DISPLAY, FILES_DATA};
    *n = sizeof files / sizeof files[0];
    return files;
}

/* The files every report input's directory holds unless the input is one of them: a data file of
 * 3 genes in two replicates, and a gene network naming g1 and g3, so that the data file is read. */
inline const char *report_data_text(void)
{
    return "replicate\ta\ta\tb\tb\n"
           "time\t1\t2\t1\t2\n"
           "g1\t0.52\tNA\t0.24\t-0.93\n"
           "g2\t-1.08\t0.44\t\t0.12\n"
           "g3\t0.37\t1.29\t-0.41\tnan\n";
}
inline const char *report_nodes_text(void) { return "gene\tlists\tcoefficients\ttop_module\ng1\t1(+)\t0.5\t1\ng3\t1(-)\t-0.25\t1\n"; }

/* The folders of the report target: under one temporary root, the result directory run/ with a
 * scanned value's folder run/scan/sdim-2/, and assets/, a page template and four libraries of a
 * few bytes; every file removed when the process exits normally. */
struct ReportDirs {
    std::string root, run, assets;
};

inline void report_write(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    KORVEL_FUZZ_CHECK(fd >= 0);
    KORVEL_FUZZ_CHECK(text.empty() || write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    KORVEL_FUZZ_CHECK(close(fd) == 0);
}

inline const ReportDirs &report_dirs(void)
{
    static const ReportDirs dirs = [] {
        const char *dir = getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/korvel-fuzz-report-XXXXXX";
        KORVEL_FUZZ_CHECK(mkdtemp(&tmpl[0]) != nullptr);
        ReportDirs d{tmpl, tmpl + "/run", tmpl + "/assets"};
        for (const std::string &sub : {d.run, d.run + "/" FILES_SCAN_DIR, d.run + "/" + Files_scan_value_dir(2), d.assets})
            KORVEL_FUZZ_CHECK(mkdir(sub.c_str(), 0700) == 0);
        report_write(d.assets + "/" REPORT_TEMPLATE, "<html><!--KORVEL:LIBRARIES--><!--KORVEL:DOCUMENT--></html>\n");
        for (const char *lib : REPORT_LIBRARIES) report_write(d.assets + "/" + lib, "var x = 1;\n");
        mygsl_error_handler_install();
        return d;
    }();
    static const bool cleanup = atexit([] {
        size_t n;
        const char *const *files = report_files(&n);
        for (size_t k = 0; k < n; k++) unlink((dirs.run + "/" + files[k]).c_str());
        unlink((dirs.assets + "/" REPORT_TEMPLATE).c_str());
        for (const char *lib : REPORT_LIBRARIES) unlink((dirs.assets + "/" + lib).c_str());
        for (const std::string &sub : {dirs.run + "/" + Files_scan_value_dir(2), dirs.run + "/" FILES_SCAN_DIR, dirs.run,
                                       dirs.assets, dirs.root})
            rmdir(sub.c_str());
    }) == 0;
    (void)cleanup;
    return dirs;
}

/* The report's readers: the input's first line names one of report_files, the rest is that file,
 * written into the result directory beside the data file and the gene network above (an input
 * of their name taking their place). Report_document stops only where the data reader refuses the
 * data file (one line naming it); otherwise its document is JSON (UTF-8 throughout), with a warning
 * among its notes only when the input is not UTF-8, every note one line, and its page holds the
 * document with no character that could end the script. The input's file goes after each input. */
inline int report(const uint8_t *bytes, size_t size)
{
    const std::string in(reinterpret_cast<const char *>(bytes), size);
    const size_t lf = in.find('\n');
    if (lf == std::string::npos) return 0;
    const std::string name = in.substr(0, lf);
    size_t n;
    const char *const *files = report_files(&n);
    bool known = false;
    for (size_t k = 0; k < n; k++) known = known || name == files[k];
    if (!known) return 0;
    const ReportDirs &d = report_dirs();
    report_write(d.run + "/" FILES_DATA, report_data_text());
    report_write(d.run + "/" FILES_NETWORK_NODES, report_nodes_text());
    report_write(d.run + "/" + name, in.substr(lf + 1));
    std::string doc, notes;
    const std::string data = d.run + "/" FILES_DATA;
    const bool done = run(data, [&] { doc = Report_document(d.run, &notes); });
    if (name != FILES_DATA && name != FILES_NETWORK_NODES) unlink((d.run + "/" + name).c_str());
    if (!done) {
        KORVEL_FUZZ_CHECK(name == FILES_DATA);
        return 0;
    }
    KORVEL_FUZZ_CHECK(nlohmann::json::accept(doc));
    const nlohmann::json parsed = nlohmann::json::parse(doc);
    KORVEL_FUZZ_CHECK(parsed.is_object() && parsed["name"] == "run");
    KORVEL_FUZZ_CHECK(notes.empty() || notes.back() == '\n');
    const std::string warning = "Warning: text that is not UTF-8 ";
    size_t warnings = 0;
    for (size_t a = 0; a < notes.size();) {
        const size_t b = notes.find('\n', a);
        const std::string line = notes.substr(a, b - a);
        if (line.rfind(warning, 0) == 0)
            warnings++;
        else
            KORVEL_FUZZ_CHECK(line.rfind("Warning: " + name + " is left out: ", 0) == 0);
        a = b + 1;
    }
    KORVEL_FUZZ_CHECK(warnings <= 1);
    KORVEL_FUZZ_CHECK(warnings == 0 || ReportUtf8_is_valid(in) != TRUE);
    std::string page, why;
    KORVEL_FUZZ_CHECK(Report_page(d.assets, doc, "", &page, &why) == 1);
    const std::string open = "id=\"korvel-document\">";
    const size_t a = page.find(open), b = page.rfind("</script>");
    KORVEL_FUZZ_CHECK(a != std::string::npos && b != std::string::npos && a < b);
    KORVEL_FUZZ_CHECK(page.find_first_of("<>&", a + open.size()) == b);
    return 0;
}

}  // namespace korvel_fuzz

#endif
