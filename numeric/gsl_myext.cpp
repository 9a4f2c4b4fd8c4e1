#include "numeric/gsl_myext.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>
#include <gsl/gsl_permute.h>

#include "util/outfile.h"
#include "util/table.h"
#include "util/util.h"

int Gmat_get_nrow(const Gmat *A)
{
    REQUIRE(A != nullptr);
    REQUIRE(A->size1 > 0);
    return static_cast<int>(A->size1);
}

int Gmat_get_ncol(const Gmat *A)
{
    REQUIRE(A != nullptr);
    REQUIRE(A->size2 > 0);
    return static_cast<int>(A->size2);
}

int Gvec_get_dim(const Gvec *x)
{
    REQUIRE(x != nullptr);
    REQUIRE(x->size > 0);
    return static_cast<int>(x->size);
}

int Gdiag_get_dim(const Gdiag *A)
{
    REQUIRE(A != nullptr);
    REQUIRE(Gvec_get_dim(A) > 0);
    return Gvec_get_dim(A);
}

/* x := A^-1 x for the n elements of x at stride sx, from the factor lu (row stride tda) and the
 * permutation pd of A: x := P x, forward substitution with L, back substitution with U, each
 * element formed as its dot-product form in increasing column order (as the reference dtrsv). */
static void mygsl_lu_svx_raw(const double *lu, size_t tda, const size_t *pd, size_t n, double *x, size_t sx)
{
    gsl_permute(pd, x, sx, n);
    for (size_t i = 1; i < n; i++) {
        const double *l = lu + i * tda;
        double t = x[i * sx];
        for (size_t k = 0; k < i; k++) t -= l[k] * x[k * sx];
        x[i * sx] = t;
    }
    x[(n - 1) * sx] = x[(n - 1) * sx] / lu[(n - 1) * tda + (n - 1)];
    for (size_t i = n - 1; i-- > 0;) {
        const double *u = lu + i * tda;
        double t = x[i * sx];
        for (size_t k = i + 1; k < n; k++) t -= u[k] * x[k * sx];
        x[i * sx] = t / u[i];
    }
}

int mygsl_LU_decomp(Gmat *A, gsl_permutation *p, int *signum)
{
    REQUIRE(A != nullptr && p != nullptr && signum != nullptr);
    int n = Gmat_get_nrow(A);
    REQUIRE(Gmat_get_ncol(A) == n);
    REQUIRE(static_cast<int>(p->size) == n);
    const size_t N = A->size1, tda = A->tda;
    double *a = A->data;
    size_t *pd = p->data;
    for (size_t i = 0; i < N; i++) pd[i] = i;
    *signum = 1;
    for (size_t j = 0; j < N; j++) {
        /* pivot: the first row i >= j of largest |A(i,j)| (row j when none is above 0) */
        size_t jp = j;
        double amax = 0.0;
        for (size_t i = j; i < N; i++) {
            double v = std::fabs(a[i * tda + j]);
            if (v > amax) {
                amax = v;
                jp = i;
            }
        }
        double *aj = a + j * tda;
        if (jp != j) {
            double *ap = a + jp * tda;
            for (size_t k = 0; k < N; k++) {
                double t = aj[k];
                aj[k] = ap[k];
                ap[k] = t;
            }
            size_t t = pd[j];
            pd[j] = pd[jp];
            pd[jp] = t;
            *signum = -*signum;
        }
        double ajj = aj[j];
        if (std::fabs(ajj) >= GSL_DBL_MIN) {
            double r = 1.0 / ajj;
            for (size_t i = j + 1; i < N; i++) a[i * tda + j] = r * a[i * tda + j];
        } else {
            for (size_t i = j + 1; i < N; i++) a[i * tda + j] /= ajj;
        }
        /* A22 := A22 - l u' with l the column below the pivot and u the row right of it */
        for (size_t i = j + 1; i < N; i++) {
            double *ai = a + i * tda;
            double t = -1.0 * ai[j];
            for (size_t k = j + 1; k < N; k++) ai[k] += aj[k] * t;
        }
    }
    return 0;
}

void mygsl_LU_solve_cols(const Gmat *LU, const gsl_permutation *p, Gmat *B)
{
    REQUIRE(LU != nullptr && p != nullptr && B != nullptr);
    int n = Gmat_get_nrow(LU);
    REQUIRE(Gmat_get_ncol(LU) == n);
    REQUIRE(static_cast<int>(p->size) == n);
    REQUIRE(Gmat_get_nrow(B) == n);
    for (size_t c = 0; c < B->size2; c++)
        mygsl_lu_svx_raw(LU->data, LU->tda, p->data, LU->size1, B->data + c, B->tda);
}

int mygsl_LU_inv(Gmat *iA, const Gmat *A, Gmat *LU, gsl_permutation *p)
{
    REQUIRE(iA != nullptr && A != nullptr && LU != nullptr && p != nullptr);
    int n = Gmat_get_nrow(A);
    REQUIRE(Gmat_get_ncol(A) == n);
    REQUIRE(Gmat_get_nrow(iA) == n && Gmat_get_ncol(iA) == n);
    REQUIRE(Gmat_get_nrow(LU) == n && Gmat_get_ncol(LU) == n);
    REQUIRE(static_cast<int>(p->size) == n);
    int sign;
    gsl_matrix_memcpy(LU, A);
    mygsl_LU_decomp(LU, p, &sign);
    return gsl_linalg_LU_invert(LU, p, iA);
}

void mygsl_invA_prod_B(const Gmat *A, Gmat *B, Gmat *LU, gsl_permutation *p, Gvec *w)
{
    REQUIRE(A != nullptr && B != nullptr && LU != nullptr && p != nullptr && w != nullptr);
    int n = Gmat_get_nrow(A);
    REQUIRE(Gmat_get_ncol(A) == n);
    REQUIRE(Gmat_get_nrow(B) == n);
    REQUIRE(Gmat_get_nrow(LU) == n && Gmat_get_ncol(LU) == n);
    REQUIRE(static_cast<int>(p->size) == n);
    REQUIRE(Gvec_get_dim(w) == n);
    int sign;
    gsl_matrix_memcpy(LU, A);
    mygsl_LU_decomp(LU, p, &sign);
    mygsl_LU_solve_cols(LU, p, B);
}

void mygsl_A_prod_invB(Gmat *A, const Gmat *B, Gmat *LU, gsl_permutation *p, Gvec *w)
{
    REQUIRE(A != nullptr && B != nullptr && LU != nullptr && p != nullptr && w != nullptr);
    int n = Gmat_get_nrow(B);
    REQUIRE(Gmat_get_ncol(B) == n);
    REQUIRE(Gmat_get_ncol(A) == n);
    REQUIRE(Gmat_get_nrow(LU) == n && Gmat_get_ncol(LU) == n);
    REQUIRE(static_cast<int>(p->size) == n);
    REQUIRE(Gvec_get_dim(w) == n);
    int sign;
    gsl_matrix_transpose_memcpy(LU, B);
    mygsl_LU_decomp(LU, p, &sign);
    /* Row i of A solves B' x = a_i in place: x' B = a_i'. */
    for (size_t i = 0; i < A->size1; i++)
        mygsl_lu_svx_raw(LU->data, LU->tda, p->data, LU->size1, A->data + i * A->tda, 1);
}

void mygsl_diagA_prod_B(const Gdiag *A, Gmat *B)
{
    REQUIRE(Gdiag_get_dim(A) == Gmat_get_nrow(B));
    for (size_t i = 0; i < B->size1; i++) {
        gsl_vector_view r = gsl_matrix_row(B, i);
        gsl_vector_scale(&r.vector, gsl_vector_get(A, i));
    }
}

void mygsl_inv_diagA_prod_B(const Gdiag *A, Gmat *B)
{
    REQUIRE(Gdiag_get_dim(A) == Gmat_get_nrow(B));
    for (size_t i = 0; i < B->size1; i++) {
        double a = gsl_vector_get(A, i);
        for (size_t j = 0; j < B->size2; j++) gsl_matrix_set(B, i, j, gsl_matrix_get(B, i, j) / a);
    }
}

void mygsl_A_prod_diagB(Gmat *A, const Gdiag *B)
{
    REQUIRE(Gmat_get_ncol(A) == Gdiag_get_dim(B));
    for (size_t i = 0; i < A->size1; i++) {
        for (size_t j = 0; j < A->size2; j++)
            gsl_matrix_set(A, i, j, gsl_matrix_get(A, i, j) * gsl_vector_get(B, j));
    }
}

void mygsl_A_prod_inv_diagB(Gmat *A, const Gdiag *B)
{
    REQUIRE(Gmat_get_ncol(A) == Gdiag_get_dim(B));
    for (size_t i = 0; i < A->size1; i++) {
        for (size_t j = 0; j < A->size2; j++)
            gsl_matrix_set(A, i, j, gsl_matrix_get(A, i, j) / gsl_vector_get(B, j));
    }
}

void mygsl_diag_memcpy(Gmat *A, const Gdiag *D)
{
    REQUIRE(A != nullptr && D != nullptr);
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    REQUIRE(Gmat_get_ncol(A) == Gvec_get_dim(D));
    gsl_matrix_set_zero(A);
    for (size_t i = 0; i < D->size; i++) gsl_matrix_set(A, i, i, gsl_vector_get(D, i));
}

void mygsl_matrix_set_diag_all(Gmat *A, double x)
{
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    gsl_matrix_set_zero(A);
    for (size_t i = 0; i < A->size1; i++) gsl_matrix_set(A, i, i, x);
}

void mygsl_add_const_to_diags(Gmat *A, double x)
{
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    for (size_t i = 0; i < A->size1; i++) gsl_matrix_set(A, i, i, gsl_matrix_get(A, i, i) + x);
}

void mygsl_vector_sqrt(Gvec *v)
{
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) gsl_vector_set(v, i, std::sqrt(gsl_vector_get(v, i)));
}

void mygsl_vector_quad(Gvec *v)
{
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) {
        double x = gsl_vector_get(v, i);
        gsl_vector_set(v, i, x * x);
    }
}

double mygsl_vector_sum(const Gvec *v)
{
    REQUIRE(v != nullptr);
    double s = 0.0;
    for (size_t i = 0; i < v->size; i++) s += gsl_vector_get(v, i);
    return s;
}

void mygsl_vector_const_div(Gvec *v, double cst)
{
    REQUIRE(cst != 0.0);
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) gsl_vector_set(v, i, gsl_vector_get(v, i) / cst);
}

double mygsl_tx_prod_y(const Gvec *x, const Gvec *y)
{
    REQUIRE(Gvec_get_dim(x) == Gvec_get_dim(y));
    double r;
    gsl_blas_ddot(x, y, &r);
    return r;
}

Gvec **mygsl_vector_array_alloc(int n, int dim)
{
    REQUIRE(n > 0);
    REQUIRE(dim > 0);
    Gvec **vs = util_calloc_of<Gvec *>(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) vs[k] = gsl_vector_calloc(static_cast<size_t>(dim));
    return vs;
}

Gmat **mygsl_matrix_array_alloc(int n, int nrow, int ncol)
{
    REQUIRE(n > 0);
    REQUIRE(nrow > 0 && ncol > 0);
    Gmat **Ms = util_calloc_of<Gmat *>(static_cast<size_t>(n));
    for (int k = 0; k < n; k++)
        Ms[k] = gsl_matrix_calloc(static_cast<size_t>(nrow), static_cast<size_t>(ncol));
    return Ms;
}

void mygsl_vector_array_set_zero(Gvec **vs, int size)
{
    REQUIRE(vs != nullptr);
    REQUIRE(size > 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(vs[k] != nullptr);
        gsl_vector_set_zero(vs[k]);
    }
}

void mygsl_matrix_array_set_zero(Gmat **Ms, int size)
{
    REQUIRE(Ms != nullptr);
    REQUIRE(size > 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(Ms[k] != nullptr);
        gsl_matrix_set_zero(Ms[k]);
    }
}

void mygsl_matrix_array_free(Gmat **Ms, int size)
{
    REQUIRE(Ms != nullptr);
    REQUIRE(size >= 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(Ms[k] != nullptr);
        gsl_matrix_free(Ms[k]);
    }
    free(Ms);
}

void mygsl_vector_array_free(Gvec **vs, int size)
{
    REQUIRE(vs != nullptr);
    REQUIRE(size >= 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(vs[k] != nullptr);
        gsl_vector_free(vs[k]);
    }
    free(vs);
}

int mygsl_format_f15(char *buf, double x)
{
    REQUIRE(buf != nullptr);
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
    if (bexp == 0x7ff || std::fabs(x) >= 18446744073709551616.0) /* 2^64 */
        return snprintf(buf, MYGSL_F15_BUFSIZE, "%.15f", x);
    const uint64_t P = 1000000000000000ULL; /* 10^15 */
    const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
    /* |x| = mant 2^e exactly */
    uint64_t mant = (bexp == 0) ? frac : (frac | (uint64_t(1) << 52));
    int e = (bexp == 0) ? -1074 : bexp - 1075;
    uint64_t ip, fp; /* integer part and the 15 decimals of round(|x| 10^15) */
    if (e >= 0) {
        ip = mant << e;
        fp = 0;
    } else {
        /* q = round(mant 10^15 / 2^s), ties to even; mant 10^15 < 2^103 */
        int s = -e;
        unsigned __int128 v = static_cast<unsigned __int128>(mant) * P, q = 0;
        if (s < 104) {
            q = v >> s;
            unsigned __int128 r = v - (q << s), half = static_cast<unsigned __int128>(1) << (s - 1);
            if (r > half || (r == half && (q & 1) != 0)) q++;
        } /* else |x| 10^15 < 1/2 */
        if (q >> 64 == 0) {
            ip = static_cast<uint64_t>(q) / P;
            fp = static_cast<uint64_t>(q) % P;
        } else {
            ip = static_cast<uint64_t>(q / P);
            fp = static_cast<uint64_t>(q % P);
        }
    }
    char *c = buf;
    if ((bits >> 63) != 0) *c++ = '-';
    char digits[24];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + ip % 10);
        ip /= 10;
    } while (ip != 0);
    while (nd > 0) *c++ = digits[--nd];
    *c++ = '.';
    for (int k = 14; k >= 0; k--) {
        c[k] = static_cast<char>('0' + fp % 10);
        fp /= 10;
    }
    c += 15;
    *c = '\0';
    return static_cast<int>(c - buf);
}

void mygsl_fput_f15(FILE *fp, double x)
{
    REQUIRE(fp != nullptr);
    char buf[MYGSL_F15_BUFSIZE];
    int n = mygsl_format_f15(buf, x);
    fwrite(buf, 1, static_cast<size_t>(n), fp);
}

void mygsl_matrix_fprintf(FILE *fp, const Gmat *m)
{
    REQUIRE(fp != nullptr);
    REQUIRE(m != nullptr);
    for (size_t i = 0; i < m->size1; i++) {
        for (size_t j = 0; j < m->size2; j++) {
            mygsl_fput_f15(fp, gsl_matrix_get(m, i, j));
            putc(j + 1 < m->size2 ? '\t' : '\n', fp);
        }
    }
}

int mygsl_vector_fprintf(FILE *fp, const Gvec *v)
{
    REQUIRE(fp != nullptr);
    REQUIRE(v != nullptr);
    return gsl_vector_fprintf(fp, v, "%.15f");
}

int mygsl_matrix_write(const char *fn, const Gmat *m)
{
    REQUIRE(fn != nullptr);
    REQUIRE(m != nullptr);
    OutFile *of = OutFile_open(fn);
    mygsl_matrix_fprintf(OutFile_fp(of), m);
    OutFile_commit(of);
    return 0;
}

int mygsl_vector_write(const char *fn, const Gvec *v)
{
    REQUIRE(fn != nullptr);
    REQUIRE(v != nullptr);
    OutFile *of = OutFile_open(fn);
    mygsl_vector_fprintf(OutFile_fp(of), v);
    OutFile_commit(of);
    return 0;
}

Gmat *mygsl_matrix_read(const char *fn)
{
    REQUIRE(fn != nullptr);
    Table *t = Table_read(fn);
    int nr = Table_get_nrow(t), nc = Table_get_ncol(t);
    Gmat *m = gsl_matrix_calloc(static_cast<size_t>(nr), static_cast<size_t>(nc));
    for (int i = 0; i < nr; i++) {
        for (int j = 0; j < nc; j++)
            gsl_matrix_set(m, static_cast<size_t>(i), static_cast<size_t>(j), Table_get_double(t, i, j));
    }
    Table_free(t);
    return m;
}

Gvec *mygsl_vector_read(const char *fn)
{
    REQUIRE(fn != nullptr);
    Table *t = Table_read(fn);
    REQUIRE(Table_get_ncol(t) == 1);
    int nr = Table_get_nrow(t);
    Gvec *v = gsl_vector_calloc(static_cast<size_t>(nr));
    for (int i = 0; i < nr; i++) gsl_vector_set(v, static_cast<size_t>(i), Table_get_double(t, i, 0));
    Table_free(t);
    return v;
}

namespace {

struct MygslReadFree {
    void operator()(Table *t) const { Table_free(t); }
};

/* The table of a user's matrix file, or of a vector file (one_column TRUE), with at least one value
 * and every cell a finite decimal number. */
std::unique_ptr<Table, MygslReadFree> mygsl_read_checked_table(const char *fn, int one_column)
{
    REQUIRE(fn != nullptr);
    const char *kind = one_column == TRUE ? "Vector file" : "Matrix file";
    std::unique_ptr<Table, MygslReadFree> t(Table_read(fn));
    if (t->nr == 0 || t->nc == 0) util_input_error("%s \"%s\" holds no values.", kind, fn);
    if (one_column == TRUE && t->nc != 1) {
        util_input_error("Vector file \"%s\" has %d values per line; it must hold one value per line.", fn,
                         t->nc);
    }
    for (int i = 0; i < t->nr; i++) {
        for (int j = 0; j < t->nc; j++) {
            const Str *c = Table_get(t.get(), i, j);
            if (Str_is_decimal(c) != TRUE) {
                util_input_error("%s \"%s\", line %d, column %d: value \"%s\" is not a decimal number.", kind,
                                 fn, i + 1, j + 1, Str_brief_text(c).c_str());
            }
            if (!std::isfinite(Str_to_double(c))) {
                util_input_error("%s \"%s\", line %d, column %d: value \"%s\" is too large in magnitude to "
                                 "be a finite number.",
                                 kind, fn, i + 1, j + 1, Str_brief_text(c).c_str());
            }
        }
    }
    return t;
}

}  // namespace

Gmat *mygsl_matrix_read_checked(const char *fn)
{
    std::unique_ptr<Table, MygslReadFree> t = mygsl_read_checked_table(fn, FALSE);
    Gmat *m = gsl_matrix_calloc(static_cast<size_t>(t->nr), static_cast<size_t>(t->nc));
    for (int i = 0; i < t->nr; i++) {
        for (int j = 0; j < t->nc; j++)
            gsl_matrix_set(m, static_cast<size_t>(i), static_cast<size_t>(j), Table_get_double(t.get(), i, j));
    }
    return m;
}

Gvec *mygsl_vector_read_checked(const char *fn)
{
    std::unique_ptr<Table, MygslReadFree> t = mygsl_read_checked_table(fn, TRUE);
    Gvec *v = gsl_vector_calloc(static_cast<size_t>(t->nr));
    for (int i = 0; i < t->nr; i++) gsl_vector_set(v, static_cast<size_t>(i), Table_get_double(t.get(), i, 0));
    return v;
}

static void mygsl_exit_handler(const char *reason, const char *file, int line, int gsl_errno)
{
    (void)gsl_errno;
    fflush(stdout);
    fprintf(stderr, "gsl: %s:%d: ERROR: %s\n", file, line, reason);
    util_exit_failure();
}

void mygsl_error_handler_install(void) { gsl_set_error_handler(mygsl_exit_handler); }
