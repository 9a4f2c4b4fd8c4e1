#include "em/starts.h"

#include <cmath>
#include <cstdlib>

#include "util/outfile.h"
#include "util/util.h"

RepliStarts *RepliStarts_new(int nstart)
{
    RepliStarts *s = util_calloc_of<RepliStarts>();
    s->n = nstart > 1 ? nstart : 1;
    s->v = util_calloc_of<RepliStart>(static_cast<size_t>(s->n));
    for (int k = 0; k < s->n; k++) s->v[k].trace = new std::vector<double>();
    return s;
}

void RepliStarts_free(RepliStarts *s)
{
    REQUIRE(s != nullptr);
    for (int k = 0; k < s->n; k++) delete s->v[k].trace;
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
    *rec->trace = Repli_get_trace(r);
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

double RepliStarts_gap(const RepliStarts *s, int kept, int start)
{
    REQUIRE(s != nullptr);
    REQUIRE(1 <= kept && kept <= s->n && 1 <= start && start <= s->n);
    const RepliStart *k = RepliStarts_get(s, kept), *r = RepliStarts_get(s, start);
    REQUIRE(k->start == kept && r->start == start);
    if (RepliStart_failed(k) == TRUE || RepliStart_failed(r) == TRUE) return NAN;
    return start == kept ? 0.0 : k->cllh - r->cllh;
}

std::vector<double> RepliStarts_pack(const RepliStarts *s)
{
    REQUIRE(s != nullptr);
    std::vector<double> buf;
    for (int k = 0; k < s->n; k++) {
        const RepliStart *rec = &s->v[k];
        buf.push_back(static_cast<double>(rec->start));
        if (rec->start == 0) continue;
        double f[REPLI_NRESULTS];
        Repli_results_pack(rec, f);
        buf.insert(buf.end(), f, f + REPLI_NRESULTS);
        buf.push_back(static_cast<double>(rec->trace->size() / 2));
        buf.insert(buf.end(), rec->trace->begin(), rec->trace->end());
    }
    return buf;
}

void RepliStarts_merge(RepliStarts *s, const double *buf, size_t size)
{
    REQUIRE(s != nullptr);
    REQUIRE(buf != nullptr);
    size_t at = 0;
    for (int k = 0; k < s->n; k++) {
        REQUIRE(at < size);
        int start = static_cast<int>(buf[at++]);
        if (start == 0) continue;
        REQUIRE(start == k + 1);
        REQUIRE(s->v[k].start == 0);
        REQUIRE(at + REPLI_NRESULTS + 1 <= size);
        RepliStart *rec = &s->v[k];
        rec->start = start;
        Repli_results_unpack(rec, buf + at);
        at += REPLI_NRESULTS;
        size_t m = static_cast<size_t>(buf[at++]);
        REQUIRE(2 * m <= size - at);
        rec->trace->assign(buf + at, buf + at + 2 * m);
        at += 2 * m;
    }
    REQUIRE(at == size);
}

int RepliStarts_trace_fits(const std::vector<double> &pairs, int nloop, double cloop)
{
    if (pairs.size() % 2 != 0 || pairs.size() / 2 > static_cast<size_t>(nloop)) return FALSE;
    double last = 0;
    for (size_t j = 0; j < pairs.size(); j += 2) {
        double it = pairs[j];
        if (!(it == std::floor(it) && it > last && it <= nloop && it <= cloop)) return FALSE;
        last = it;
    }
    return TRUE;
}

int RepliStarts_buffer_fits(const RepliStarts *s, const std::vector<double> &buf, int done, int nloop)
{
    REQUIRE(s != nullptr);
    size_t at = 0;
    for (int k = 0; k < s->n; k++) {
        if (at >= buf.size() || buf[at++] != (k < done ? k + 1 : 0)) return FALSE;
        if (k >= done) continue;
        if (buf.size() - at < REPLI_NRESULTS + 1 || Repli_results_fit(buf.data() + at) != TRUE) return FALSE;
        const double cloop = buf[at]; /* the first result field */
        at += REPLI_NRESULTS;
        const double m = buf[at++];
        if (!(m >= 0 && m <= nloop && m == std::floor(m)) || 2 * static_cast<size_t>(m) > buf.size() - at) return FALSE;
        std::vector<double> pairs(buf.begin() + static_cast<long>(at), buf.begin() + static_cast<long>(at + 2 * static_cast<size_t>(m)));
        if (RepliStarts_trace_fits(pairs, nloop, cloop) != TRUE) return FALSE;
        at += pairs.size();
    }
    return at == buf.size() ? TRUE : FALSE;
}
