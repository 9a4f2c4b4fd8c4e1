#include "em/starts.h"

#include <cmath>
#include <cstdlib>

#include "util/outfile.h"
#include "util/util.h"

/* Doubles of one packed record: the start number, then the result fields. */
static size_t RepliStart_pack_size(void) { return 1 + REPLI_NRESULTS; }

RepliStarts *RepliStarts_new(int nstart)
{
    RepliStarts *s = util_calloc_of<RepliStarts>();
    s->n = nstart > 1 ? nstart : 1;
    s->v = util_calloc_of<RepliStart>(static_cast<size_t>(s->n));
    return s;
}

void RepliStarts_free(RepliStarts *s)
{
    REQUIRE(s != nullptr);
    free(s->v);
    free(s);
}

int RepliStarts_get_n(const RepliStarts *s)
{
    REQUIRE(s != nullptr);
    REQUIRE(s->n >= 1);
    return s->n;
}

const RepliStart *RepliStarts_get(const RepliStarts *s, int start)
{
    REQUIRE(s != nullptr);
    REQUIRE(1 <= start && start <= s->n);
    return &s->v[start - 1];
}

void RepliStarts_record(RepliStarts *s, int start, const Repli *r)
{
    REQUIRE(s != nullptr);
    REQUIRE(r != nullptr);
    REQUIRE(1 <= start && start <= s->n);
    REQUIRE(s->v[start - 1].start == 0);
    RepliStart *rec = &s->v[start - 1];
    rec->start = start;
#define REPLI_RESULT_FIELD(type, name, fresh, what) rec->name = r->name;
    REPLI_RESULT_FIELDS(REPLI_RESULT_FIELD)
#undef REPLI_RESULT_FIELD
}

int RepliStarts_is_complete(const RepliStarts *s)
{
    REQUIRE(s != nullptr);
    for (int k = 0; k < s->n; k++)
        if (s->v[k].start != k + 1) return FALSE;
    return TRUE;
}

int RepliStart_failed(const RepliStart *rec)
{
    REQUIRE(rec != nullptr);
    return std::isfinite(rec->cllh) ? FALSE : TRUE;
}

size_t RepliStarts_pack_size(const RepliStarts *s)
{
    return static_cast<size_t>(RepliStarts_get_n(s)) * RepliStart_pack_size();
}

void RepliStarts_pack(const RepliStarts *s, double *buf)
{
    REQUIRE(s != nullptr);
    REQUIRE(buf != nullptr);
    double *p = buf;
    for (int k = 0; k < s->n; k++) {
        const RepliStart *rec = &s->v[k];
        *p++ = static_cast<double>(rec->start);
        p = Repli_results_pack(rec, p);
    }
}

void RepliStarts_merge(RepliStarts *s, const double *buf)
{
    REQUIRE(s != nullptr);
    REQUIRE(buf != nullptr);
    const size_t m = RepliStart_pack_size();
    for (int k = 0; k < s->n; k++) {
        const double *p = buf + static_cast<size_t>(k) * m;
        int start = static_cast<int>(*p++);
        if (start == 0) continue;
        REQUIRE(start == k + 1);
        REQUIRE(s->v[k].start == 0);
        RepliStart *rec = &s->v[k];
        rec->start = start;
        Repli_results_unpack(rec, p);
    }
}

/* A real of the summary: "%.17g", NA when not a number, Inf or -Inf when infinite. */
static void RepliStarts_print_real(FILE *fp, double x)
{
    if (std::isnan(x)) {
        fputs("NA", fp);
    } else if (std::isinf(x)) {
        fputs(x > 0 ? "Inf" : "-Inf", fp);
    } else {
        fprintf(fp, "%.17g", x);
    }
}

void RepliStarts_print(FILE *fp, const RepliStarts *s, int kept)
{
    REQUIRE(fp != nullptr);
    REQUIRE(s != nullptr);
    REQUIRE(RepliStarts_is_complete(s) == TRUE);
    REQUIRE(1 <= kept && kept <= s->n);
    fputs("start\titerations\tllh\tmonotone\tconverged\tstatus\tfailed_at\tnfall\tmaxfall\tlastdiff\tkept\n", fp);
    for (int k = 0; k < s->n; k++) {
        const RepliStart *rec = &s->v[k];
        int failed = RepliStart_failed(rec);
        fprintf(fp, "%d\t%d\t", rec->start, rec->cloop);
        RepliStarts_print_real(fp, rec->cllh);
        fprintf(fp, "\t%s\t%s\t%s\t", rec->monotone == TRUE ? "Monotone" : "Not Monotone",
                rec->converged == TRUE ? "Converged" : "Not Converged", failed == TRUE ? "failed" : "ok");
        if (rec->failed_at > 0) {
            fprintf(fp, "%d", rec->failed_at);
        } else {
            fputs("NA", fp);
        }
        fprintf(fp, "\t%d\t", rec->nfall);
        RepliStarts_print_real(fp, rec->maxfall);
        fputc('\t', fp);
        RepliStarts_print_real(fp, rec->lastdiff);
        fprintf(fp, "\t%s\n", rec->start == kept ? "TRUE" : "FALSE");
    }
}

void RepliStarts_write(const RepliStarts *s, int kept)
{
    OutFile *of = OutFile_open(REPLI_STARTS_FILE);
    RepliStarts_print(OutFile_fp(of), s, kept);
    OutFile_commit(of);
}
