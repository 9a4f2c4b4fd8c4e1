#include "engine/obsv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/update.h"
#include "numeric/spd_lanes.h"
#include "numeric/thread_pool.h"
#include "util/util.h"

Obsv *Obsv_new(const TSdat *const *tsd, int ntsd, int sdim)
{
    REQUIRE(tsd != nullptr);
    REQUIRE(ntsd >= 1);
    REQUIRE(sdim >= 1);
    Obsv *O = util_calloc_of<Obsv>();
    O->ntsd = ntsd;
    O->sdim = sdim;
    O->nobj = TSdat_get_nobj(tsd[0]);
    O->tsd = util_calloc_of<const TSdat *>(static_cast<size_t>(ntsd));
    O->col0 = util_calloc_of<int>(static_cast<size_t>(ntsd) + 1);
    for (int m = 0; m < ntsd; m++) {
        REQUIRE(TSdat_get_nobj(tsd[m]) == O->nobj);
        REQUIRE(TSdat_get_ntp(tsd[m]) == TSdat_get_ntp(tsd[0]));
        O->tsd[m] = tsd[m];
        O->col0[m + 1] = O->col0[m] + TSdat_get_notp(tsd[m]);
    }
    O->ncol = O->col0[ntsd];
    O->nblk = ThreadPool_nblocks(O->nobj);
    /* One span over all columns when each replicate's matrix continues the one before. */
    const Gmat *Y0 = TSdat_get_mat(tsd[0]);
    bool together = true;
    for (int m = 1; m < ntsd; m++) {
        const Gmat *Y = TSdat_get_mat(tsd[m]);
        together = together && Y->tda == Y0->tda && Y->data == Y0->data + O->col0[m];
    }
    O->nspan = together ? 1 : ntsd;
    O->span = util_calloc_of<Gmat>(static_cast<size_t>(O->nspan));
    O->span0 = util_calloc_of<int>(static_cast<size_t>(O->nspan));
    for (int k = 0; k < O->nspan; k++) {
        const Gmat *Y = TSdat_get_mat(tsd[k]);
        O->span[k] = *Y;
        O->span[k].owner = 0;
        O->span[k].block = nullptr;
        if (together) O->span[k].size2 = static_cast<size_t>(O->ncol);
        O->span0[k] = O->col0[k];
    }
    size_t N = static_cast<size_t>(O->nobj), K = static_cast<size_t>(sdim), C = static_cast<size_t>(O->ncol),
           nb = static_cast<size_t>(O->nblk);
    O->B = gsl_matrix_calloc(K, C);
    O->c = gsl_vector_calloc(C);
    O->G = gsl_matrix_calloc(K, K);
    O->Xs = gsl_matrix_calloc(C, K);
    O->Tyy = gsl_vector_calloc(N);
    O->pB = gsl_matrix_calloc(nb * K, C);
    O->pG = gsl_matrix_calloc(nb * K, K);
    O->pc = gsl_matrix_calloc(nb, C);
    O->plnR = gsl_vector_calloc(nb);
    O->col_read = util_calloc_of<int>(C);
    for (int m = 0; m < ntsd; m++)
        for (int k = 0; k < TSdat_get_notp(tsd[m]); k++)
            O->col_read[O->col0[m] + k] = TSdat_get_time_index(tsd[m], TSdat_get_time(tsd[m], k)) == k ? TRUE : FALSE;

    /* Missing cells by column (the replicates' lists) and by gene. */
    for (int m = 0; m < ntsd; m++) O->nmiss += tsd[m]->nmiss;
    if (O->nmiss > 0) {
        O->cmiss_ptr = util_calloc_of<int>(C + 1);
        O->cmiss_gene = util_calloc_of<int>(static_cast<size_t>(O->nmiss));
        O->gmiss_ptr = util_calloc_of<int>(N + 1);
        O->gmiss_col = util_calloc_of<int>(static_cast<size_t>(O->nmiss));
        int q = 0;
        for (int m = 0; m < ntsd; m++) {
            const TSdat *Y = tsd[m];
            for (int k = 0; k < Y->notp; k++) {
                int c = O->col0[m] + k;
                O->cmiss_ptr[c] = q;
                if (Y->miss_ptr != nullptr)
                    for (int r = Y->miss_ptr[k]; r < Y->miss_ptr[k + 1]; r++) O->cmiss_gene[q++] = Y->miss_obj[r];
            }
        }
        O->cmiss_ptr[C] = q;
        for (int k = 0; k < q; k++) O->gmiss_ptr[O->cmiss_gene[k] + 1]++;
        for (size_t i = 0; i < N; i++) O->gmiss_ptr[i + 1] += O->gmiss_ptr[i];
        std::vector<int> fill(O->gmiss_ptr, O->gmiss_ptr + N);
        for (size_t c = 0; c < C; c++)
            for (int k = O->cmiss_ptr[c]; k < O->cmiss_ptr[c + 1]; k++)
                O->gmiss_col[fill[static_cast<size_t>(O->cmiss_gene[k])]++] = static_cast<int>(c);
        for (size_t c = 0; c < C; c++) {
            const int nm = O->cmiss_ptr[c + 1] - O->cmiss_ptr[c];
            O->max_take = std::max(O->max_take, 2 * nm <= O->nobj ? nm : O->nobj - nm);
        }
        O->Gc = util_calloc_of<Gmat *>(C);
        O->Vs = util_calloc_of<Gmat *>(C);
        O->Sp = gsl_matrix_calloc(C, mygsl_packed_size(K));
        O->Tp = gsl_vector_calloc(mygsl_packed_size(K));
        O->lndetRc = gsl_vector_calloc(C);
        for (size_t c = 0; c < C; c++) {
            O->Vs[c] = gsl_matrix_calloc(K, K);
            if (O->cmiss_ptr[c + 1] > O->cmiss_ptr[c]) O->Gc[c] = gsl_matrix_calloc(K, K);
        }
    }

    /* Tyy: each replicate's sum in time order over the columns the filter reads, then the
     * replicates in order. */
    int ntp = TSdat_get_ntp(tsd[0]);
    ThreadPool_for_blocks(O->nobj, [O, ntp](int, int first, int len) {
        for (int i = first; i < first + len; i++) {
            double total = 0.0;
            for (int m = 0; m < O->ntsd; m++) {
                const TSdat *Y = O->tsd[m];
                const double *row = TSdat_get_mat(Y)->data + static_cast<size_t>(i) * TSdat_get_mat(Y)->tda;
                double s = 0.0;
                for (int n = 1; n <= ntp; n++) {
                    int k = TSdat_get_time_index(Y, n);
                    if (k >= 0) s += row[k] * row[k];
                }
                total = (m == 0) ? s : total + s;
            }
            gsl_vector_set(O->Tyy, static_cast<size_t>(i), total);
        }
    });
    return O;
}

Obsv *Obsv_new_set(const TSdatA *Ys, int sdim)
{
    REQUIRE(Ys != nullptr);
    return Obsv_new(Ys->tsd, TSdatA_get_ntsd(Ys), sdim);
}

void Obsv_free(Obsv *O)
{
    REQUIRE(O != nullptr);
    for (Gmat *a : {O->B, O->G, O->Xs, O->pB, O->pG, O->pc}) gsl_matrix_free(a);
    for (int k = 0; k < O->nslot; k++) {
        gsl_matrix_free(O->sc_iRH[k]);
        gsl_matrix_free(O->sc_Tyx[k]);
        gsl_matrix_free(O->sc_HT[k]);
        gsl_matrix_free(O->sc_lanes[k]);
        gsl_matrix_free(O->sc_A[k]);
        gsl_matrix_free(O->sc_W[k]);
        gsl_matrix_free(O->sc_LU[k]);
        gsl_permutation_free(O->sc_p[k]);
    }
    for (void *a : {static_cast<void *>(O->sc_iRH), static_cast<void *>(O->sc_Tyx), static_cast<void *>(O->sc_HT),
                    static_cast<void *>(O->sc_lanes), static_cast<void *>(O->sc_A), static_cast<void *>(O->sc_W),
                    static_cast<void *>(O->sc_LU), static_cast<void *>(O->sc_p)})
        free(a);
    if (O->nmiss > 0) {
        for (int c = 0; c < O->ncol; c++) {
            if (O->Gc[c] != nullptr) gsl_matrix_free(O->Gc[c]);
            gsl_matrix_free(O->Vs[c]);
        }
        free(O->Gc);
        free(O->Vs);
        gsl_matrix_free(O->Sp);
        gsl_vector_free(O->Tp);
        gsl_vector_free(O->lndetRc);
    }
    for (int *a : {O->col_read, O->cmiss_ptr, O->cmiss_gene, O->gmiss_ptr, O->gmiss_col}) free(a);
    for (Gvec *v : {O->c, O->Tyy, O->plnR}) gsl_vector_free(v);
    free(O->tsd);
    free(O->col0);
    free(O->span);
    free(O->span0);
    free(O);
}

/* The sum of the logarithms of positive numbers as the logarithm of their product, kept as a
 * mantissa and a power of two so that it cannot overflow: one logarithm for many numbers. */
struct ObsvLogSum {
    double mant = 1.0;
    long expo = 0;
    void add(double r)
    {
        int e;
        mant *= std::frexp(r, &e);
        expo += e;
        if (mant < 0x1p-500) {
            mant = std::frexp(mant, &e);
            expo += e;
        }
    }
    double value() const { return std::log(mant) + static_cast<double>(expo) * M_LN2; }
};

/* Scratch for every thread slot of the engine's threads as they are now. */
static void obsv_slots(Obsv *O)
{
    int want = ThreadPool_get_threads();
    if (O->nslot >= want) return;
    size_t rows = static_cast<size_t>(ThreadPool_block_rows(O->nobj)), K = static_cast<size_t>(O->sdim);
    for (Gmat ***a : {&O->sc_iRH, &O->sc_Tyx, &O->sc_HT, &O->sc_lanes, &O->sc_A, &O->sc_W, &O->sc_LU}) {
        size_t r = a == &O->sc_LU ? K : rows, c = K;
        if (a == &O->sc_A || a == &O->sc_W) r = static_cast<size_t>(std::max(1, O->max_take));
        if (a == &O->sc_lanes) {
            /* the batch's matrices, the solver's workspace, the right-hand sides, one gene's row */
            size_t P = mygsl_packed_size(K);
            r = P + mygsl_lanes_work_size(K) / MYGSL_LANES + K + (P + MYGSL_LANES - 1) / MYGSL_LANES;
            c = MYGSL_LANES;
        }
        Gmat **grown = util_calloc_of<Gmat *>(static_cast<size_t>(want));
        for (int k = 0; k < want; k++) grown[k] = k < O->nslot ? (*a)[k] : gsl_matrix_calloc(r, c);
        free(*a);
        *a = grown;
    }
    gsl_permutation **grown = util_calloc_of<gsl_permutation *>(static_cast<size_t>(want));
    for (int k = 0; k < want; k++) grown[k] = k < O->nslot ? O->sc_p[k] : gsl_permutation_calloc(K);
    free(O->sc_p);
    O->sc_p = grown;
    O->nslot = want;
}

/* Rows 0..len-1 of a slot's scratch matrix. */
static gsl_matrix_view obsv_scratch(Gmat *const *sc, int len, size_t K)
{
    int slot = ThreadPool_thread_slot();
    return gsl_matrix_submatrix(sc[slot], 0, 0, static_cast<size_t>(len), K);
}

/* Block b (rows first..first+len-1) of the projection with H and R of mp into the blocks'
 * partial sums, R^-1 H of the block in the thread's scratch. */
static void obsv_project_block(Obsv *O, const MdlPrms *mp, int b, int first, int len)
{
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    const Gdiag *R = MdlPrms_get_obs_noise(mp);
    const size_t K = static_cast<size_t>(O->sdim), C = static_cast<size_t>(O->ncol);
    size_t i0 = static_cast<size_t>(first), n = static_cast<size_t>(len), bk = static_cast<size_t>(b) * K;
    /* R^-1 H of the block and the sum of ln R_i over its rows (one logarithm per block) */
    gsl_matrix_view iRHb = obsv_scratch(O->sc_iRH, len, K);
    ObsvLogSum lnr;
    for (size_t i = i0; i < i0 + n; i++) {
        double r = gsl_vector_get(R, i), ir = 1.0 / r;
        const double *h = H->data + i * H->tda;
        double *g = iRHb.matrix.data + (i - i0) * iRHb.matrix.tda;
        for (size_t j = 0; j < K; j++) g[j] = h[j] * ir;
        lnr.add(r);
    }
    gsl_vector_set(O->plnR, static_cast<size_t>(b), lnr.value());
    gsl_matrix_const_view Hb = gsl_matrix_const_submatrix(H, i0, 0, n, K);
    gsl_matrix_view Gb = gsl_matrix_submatrix(O->pG, bk, 0, K, K);
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, &Hb.matrix, &iRHb.matrix, 0.0, &Gb.matrix);
    /* (R^-1 H)' Y and y' R^-1 y of every column of every replicate */
    double *pc = O->pc->data + static_cast<size_t>(b) * O->pc->tda;
    for (size_t k = 0; k < C; k++) pc[k] = 0.0;
    for (int m = 0; m < O->nspan; m++) {
        const Gmat *Y = &O->span[m];
        size_t c0 = static_cast<size_t>(O->span0[m]), nc = Y->size2;
        gsl_matrix_const_view Yb = gsl_matrix_const_submatrix(Y, i0, 0, n, nc);
        gsl_matrix_view Bb = gsl_matrix_submatrix(O->pB, bk, c0, K, nc);
        gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, &iRHb.matrix, &Yb.matrix, 0.0, &Bb.matrix);
        for (size_t i = i0; i < i0 + n; i++) {
            double ir = 1.0 / gsl_vector_get(R, i);
            const double *y = Y->data + i * Y->tda;
            for (size_t k = 0; k < nc; k++) pc[c0 + k] += (y[k] * y[k]) * ir;
        }
    }
}

/* G, B, c and lndetR := the blocks' partial sums, added in block order. */
static void obsv_reduce(Obsv *O)
{
    const size_t K = static_cast<size_t>(O->sdim), C = static_cast<size_t>(O->ncol);
    for (int b = 0; b < O->nblk; b++) {
        size_t bk = static_cast<size_t>(b) * K;
        gsl_matrix_const_view Gb = gsl_matrix_const_submatrix(O->pG, bk, 0, K, K);
        gsl_matrix_const_view Bb = gsl_matrix_const_submatrix(O->pB, bk, 0, K, C);
        gsl_vector_const_view cb = gsl_matrix_const_row(O->pc, static_cast<size_t>(b));
        if (b == 0) {
            gsl_matrix_memcpy(O->G, &Gb.matrix);
            gsl_matrix_memcpy(O->B, &Bb.matrix);
            gsl_vector_memcpy(O->c, &cb.vector);
            O->lndetR = gsl_vector_get(O->plnR, 0);
        } else {
            gsl_matrix_add(O->G, &Gb.matrix);
            gsl_matrix_add(O->B, &Bb.matrix);
            gsl_vector_add(O->c, &cb.vector);
            O->lndetR += gsl_vector_get(O->plnR, static_cast<size_t>(b));
        }
    }
}

/* Gc and lndetRc of every column with missing cells, from G and lndetR of all genes: less the
 * missing genes' terms when they are at most half of the genes, else the observed genes' terms
 * summed afresh, so that a column never loses the digits of a large cancellation. */
static void obsv_correct(Obsv *O, const MdlPrms *mp)
{
    if (O->nmiss == 0) return;
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    const Gdiag *R = MdlPrms_get_obs_noise(mp);
    const size_t K = static_cast<size_t>(O->sdim);
    ThreadPool_for_items(O->nobj, O->ncol, [O, H, R, K](int c) {
        Gmat *Gc = O->Gc[c];
        if (Gc == nullptr) return;
        const int *miss = O->cmiss_gene + O->cmiss_ptr[c];
        const int nm = O->cmiss_ptr[c + 1] - O->cmiss_ptr[c];
        const bool subtract = 2 * nm <= O->nobj;
        /* the genes to take: the missing ones, or every gene not among them, gathered as rows of
         * H and of R^-1 H (in the thread's scratch) for one product */
        const size_t nt = static_cast<size_t>(subtract ? nm : O->nobj - nm);
        if (subtract)
            gsl_matrix_memcpy(Gc, O->G);
        else
            gsl_matrix_set_zero(Gc);
        ObsvLogSum lns; /* of their ln R_i */
        if (nt > 0) {
            const int slot = ThreadPool_thread_slot();
            gsl_matrix_view A = gsl_matrix_submatrix(O->sc_A[slot], 0, 0, nt, K),
                            W = gsl_matrix_submatrix(O->sc_W[slot], 0, 0, nt, K);
            size_t q = 0;
            auto take = [&](size_t i) {
                double r = gsl_vector_get(R, i), ir = 1.0 / r;
                const double *h = H->data + i * H->tda;
                double *a = A.matrix.data + q * A.matrix.tda, *w = W.matrix.data + q * W.matrix.tda;
                for (size_t j = 0; j < K; j++) {
                    a[j] = h[j];
                    w[j] = h[j] * ir;
                }
                lns.add(r);
                q++;
            };
            if (subtract) {
                for (int k = 0; k < nm; k++) {
                    /* the rows are scattered over H: ask for the row a few genes ahead */
                    if (k + 8 < nm) __builtin_prefetch(H->data + static_cast<size_t>(miss[k + 8]) * H->tda);
                    take(static_cast<size_t>(miss[k]));
                }
            } else {
                for (int i = 0, m = 0; i < O->nobj; i++) {
                    if (m < nm && miss[m] == i)
                        m++;
                    else
                        take(static_cast<size_t>(i));
                }
            }
            gsl_blas_dgemm(CblasTrans, CblasNoTrans, subtract ? -1.0 : 1.0, &A.matrix, &W.matrix, 1.0, Gc);
        }
        double part = lns.value();
        double lnr = subtract ? O->lndetR - part : part;
        gsl_vector_set(O->lndetRc, static_cast<size_t>(c), lnr);
    });
}

void Obsv_project(Obsv *O, const MdlPrms *mp)
{
    REQUIRE(O != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(MdlPrms_get_nobj(mp) == O->nobj);
    REQUIRE(MdlPrms_get_sdim(mp) == O->sdim);
    obsv_slots(O);
    ThreadPool_for_blocks(O->nobj, [O, mp](int b, int first, int len) { obsv_project_block(O, mp, b, first, len); });
    obsv_reduce(O);
    obsv_correct(O, mp);
    O->fresh = FALSE;
}

void Obsv_load(const Obsv *O, int m, Stat *X)
{
    REQUIRE(O != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(0 <= m && m < O->ntsd);
    REQUIRE(Stat_get_sdim(X) == O->sdim);
    const TSdat *Y = O->tsd[m];
    int ntp = Stat_get_ntp(X);
    REQUIRE(TSdat_get_ntp(Y) == ntp);
    gsl_matrix_set_zero(X->B);
    gsl_vector_set_zero(X->c);
    for (int n = 1; n <= ntp; n++) {
        int k = TSdat_get_time_index(Y, n);
        if (k < 0) continue;
        size_t col = static_cast<size_t>(O->col0[m] + k);
        gsl_vector_const_view src = gsl_matrix_const_column(O->B, col);
        gsl_vector_view dst = gsl_matrix_column(X->B, static_cast<size_t>(n - 1));
        gsl_vector_memcpy(&dst.vector, &src.vector);
        gsl_vector_set(X->c, static_cast<size_t>(n - 1), gsl_vector_get(O->c, col));
        /* the genes observed at n: all of them, or those the column's missing cells leave */
        const bool miss = O->nmiss > 0 && O->Gc[col] != nullptr;
        gsl_matrix_memcpy(X->Gt[n - 1], miss ? O->Gc[col] : O->G);
        gsl_vector_set(X->lndetRt, static_cast<size_t>(n - 1), miss ? gsl_vector_get(O->lndetRc, col) : O->lndetR);
        int nobs = O->nobj - (miss ? O->cmiss_ptr[col + 1] - O->cmiss_ptr[col] : 0);
        gsl_vector_set(X->nobst, static_cast<size_t>(n - 1), nobs);
    }
    X->nobj = O->nobj;
    X->proj_ready = TRUE;
}

void Obsv_take_states(Obsv *O, int m, const Stat *X)
{
    REQUIRE(O != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(0 <= m && m < O->ntsd);
    REQUIRE(X->nsmth == 0);
    const TSdat *Y = O->tsd[m];
    int notp = TSdat_get_notp(Y);
    for (int k = 0; k < notp; k++) {
        int n = TSdat_get_time(Y, k), c = O->col0[m] + k;
        gsl_vector_view row = gsl_matrix_row(O->Xs, static_cast<size_t>(c));
        if (O->col_read[c] == TRUE)
            gsl_vector_memcpy(&row.vector, X->smth_exp[n]);
        else
            gsl_vector_set_zero(&row.vector);
        if (O->nmiss > 0) gsl_matrix_memcpy(O->Vs[c], X->smth_var[n]);
    }
}

/* Tb := rows first..first+len-1 of the sum over spans of Y Xs. */
static void obsv_data_block(const Obsv *O, Gmat *Tb, int first, int len)
{
    const size_t K = static_cast<size_t>(O->sdim), i0 = static_cast<size_t>(first), n = static_cast<size_t>(len);
    for (int m = 0; m < O->nspan; m++) {
        const Gmat *Y = &O->span[m];
        size_t c0 = static_cast<size_t>(O->span0[m]), nc = Y->size2;
        gsl_matrix_const_view Yb = gsl_matrix_const_submatrix(Y, i0, 0, n, nc);
        gsl_matrix_const_view Xm = gsl_matrix_const_submatrix(O->Xs, c0, 0, nc, K);
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, &Yb.matrix, &Xm.matrix, m == 0 ? 0.0 : 1.0, Tb);
    }
}

void Obsv_data_stats(const Obsv *O, Suff *T)
{
    REQUIRE(O != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(Gmat_get_nrow(T->Tyx) == O->nobj);
    REQUIRE(Gmat_get_ncol(T->Tyx) == O->sdim);
    const size_t K = static_cast<size_t>(O->sdim);
    ThreadPool_for_blocks(O->nobj, [O, T, K](int, int first, int len) {
        gsl_matrix_view Tb = gsl_matrix_submatrix(T->Tyx, static_cast<size_t>(first), 0, static_cast<size_t>(len), K);
        obsv_data_block(O, &Tb.matrix, first, len);
    });
    gsl_vector_memcpy(T->Tyy, O->Tyy);
}

/* Observed cells of gene i: the sample columns less its missing ones. */
static int obsv_nobs(const Obsv *O, int i, int nsamp)
{
    return O->nmiss == 0 ? nsamp : nsamp - (O->gmiss_ptr[i + 1] - O->gmiss_ptr[i]);
}

/* Lane w of the batch A := Tp less row c of Sp for each column c the gene's missing cells leave
 * out of the times the filter reads, in column order (summed in row, P elements); Tp alone for
 * gene -1. */
static void obsv_lane_Txx(const Obsv *O, double *A, size_t w, int gene, double *row)
{
    const size_t P = O->Tp->size;
    const double *sp[8];
    int q = gene < 0 ? 0 : O->gmiss_ptr[gene], q1 = gene < 0 ? 0 : O->gmiss_ptr[gene + 1];
    bool first = true;
    while (first || q < q1) {
        size_t ns = 0;
        for (; q < q1 && ns < 8; q++)
            if (O->col_read[O->gmiss_col[q]] == TRUE)
                sp[ns++] = O->Sp->data + static_cast<size_t>(O->gmiss_col[q]) * O->Sp->tda;
        mygsl_lanes_put_difference(A, w, row, first ? O->Tp->data : row, sp, ns, P);
        first = false;
    }
}

/* The rows of H and R of the block's genes with missing cells, over their observed points alone:
 * Txx_i = Txx less m m' + V of the times of its missing cells (the ridge stays, as in Txx),
 * h_i = tyx_i Txx_i^-1 and R_i = (Tyy_i - h_i' tyx_i) / its observed cells, the sum of squares
 * of a least-squares fit (Tyy_i - 2 h_i' tyx_i + h_i' Txx_i h_i, where Txx_i h_i = tyx_i). The
 * genes go MYGSL_LANES at a time through one batch of solves (numeric/spd_lanes.h); a gene whose
 * Txx_i rounding has left not positive definite is solved again by LU. */
static void obsv_update_missing_rows(const Obsv *O, MdlPrms *mp, const Gmat *Tyx, int nsamp, int first, int len)
{
    constexpr size_t W = MYGSL_LANES;
    Gmat *H = MdlPrms_get_obs_mat(mp);
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    const size_t K = static_cast<size_t>(O->sdim), P = mygsl_packed_size(K);
    const int slot = ThreadPool_thread_slot();
    double *A = O->sc_lanes[slot]->data, *work = A + P * W, *x = work + mygsl_lanes_work_size(K), *row = x + K * W;
    int gene[W], ok[W];
    for (int i = first, end = first + len; i < end;) {
        size_t nl = 0;
        for (; i < end && nl < W; i++)
            if (O->gmiss_ptr[i + 1] > O->gmiss_ptr[i]) gene[nl++] = i;
        if (nl == 0) break;
        /* a lane left over solves Txx x = 0 */
        for (size_t w = 0; w < W; w++) {
            const double *tyx = Tyx->data + static_cast<size_t>(gene[w < nl ? w : 0] - first) * Tyx->tda;
            for (size_t j = 0; j < K; j++) x[j * W + w] = w < nl ? tyx[j] : 0.0;
            obsv_lane_Txx(O, A, w, w < nl ? gene[w] : -1, row);
        }
        mygsl_lanes_spd_solve(A, work, x, ok, K);
        for (size_t w = 0; w < nl; w++) {
            size_t g = static_cast<size_t>(gene[w]);
            const double *tyx = Tyx->data + (g - static_cast<size_t>(first)) * Tyx->tda;
            double *h = H->data + g * H->tda, b = 0.0;
            if (!ok[w]) {
                Gmat *LU = O->sc_LU[slot];
                for (size_t a = 0; a < K; a++)
                    for (size_t c = 0; c <= a; c++) LU->data[a * LU->tda + c] = LU->data[c * LU->tda + a] = A[mygsl_packed(a, c) * W + w];
                int sign;
                mygsl_LU_decomp(LU, O->sc_p[slot], &sign);
                /* lane w of x, a column with stride W */
                for (size_t j = 0; j < K; j++) x[j * W + w] = tyx[j];
                gsl_matrix_view hv = gsl_matrix_view_array_with_tda(x + w, K, 1, W);
                mygsl_LU_solve_cols(LU, O->sc_p[slot], &hv.matrix);
            }
            for (size_t j = 0; j < K; j++) {
                h[j] = x[j * W + w];
                b += h[j] * tyx[j];
            }
            gsl_vector_set(R, g, (gsl_vector_get(O->Tyy, g) - b) / obsv_nobs(O, gene[w], nsamp));
        }
    }
}

/* Every R_i := the noise variance pooled over all observed cells: sum of the genes' sums over
 * their observed cells, over the number of observed cells. */
static void obsv_pooled_noise(const Obsv *O, MdlPrms *mp, int nsamp)
{
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    double num = 0.0, den = 0.0;
    for (int i = 0; i < O->nobj; i++) {
        double n = obsv_nobs(O, i, nsamp);
        num += n * gsl_vector_get(R, static_cast<size_t>(i));
        den += n;
    }
    gsl_vector_set_all(R, num / den);
}

void Obsv_update(Obsv *O, MdlPrms *mp, Suff *T, int equal_obsn, int update_inie, int nsamp)
{
    REQUIRE(O != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(MdlPrms_get_nobj(mp) == O->nobj);
    Update_MdlPrms_states(mp, T, O->ntsd, update_inie);
    obsv_slots(O);
    /* Block by block: its data statistics, its rows of H and R and, unless R is shared (its value
     * waits for every block), its share of the next projection, while its data are in cache. */
    const int project = equal_obsn == 1 ? FALSE : TRUE;
    const size_t K = static_cast<size_t>(O->sdim);
    /* Sp row c := m m' + V of column c, the term a missing cell takes out of its gene's Txx, and
     * Tp := Txx, both packed lower triangles */
    if (O->nmiss > 0) {
        for (int c = 0; c < O->ncol; c++) {
            const double *x = O->Xs->data + static_cast<size_t>(c) * O->Xs->tda;
            const Gmat *V = O->Vs[c];
            double *sp = O->Sp->data + static_cast<size_t>(c) * O->Sp->tda;
            for (size_t a = 0; a < K; a++)
                for (size_t b = 0; b <= a; b++) sp[mygsl_packed(a, b)] = x[a] * x[b] + V->data[a * V->tda + b];
        }
        for (size_t a = 0; a < K; a++)
            for (size_t b = 0; b <= a; b++) O->Tp->data[mygsl_packed(a, b)] = T->Txx->data[a * T->Txx->tda + b];
    }
    ThreadPool_for_blocks(O->nobj, [O, mp, T, nsamp, project, K](int b, int first, int len) {
        gsl_matrix_view Tyx = obsv_scratch(O->sc_Tyx, len, K), HT = obsv_scratch(O->sc_HT, len, K);
        obsv_data_block(O, &Tyx.matrix, first, len);
        Update_MdlPrms_rows(mp, T, O->Tyy, &Tyx.matrix, &HT.matrix, nsamp, first, len);
        if (O->nmiss > 0) obsv_update_missing_rows(O, mp, &Tyx.matrix, nsamp, first, len);
        if (project == TRUE) obsv_project_block(O, mp, b, first, len);
    });
    if (project == TRUE) {
        obsv_reduce(O);
        obsv_correct(O, mp);
    } else {
        if (O->nmiss > 0)
            obsv_pooled_noise(O, mp, nsamp);
        else
            Update_MdlPrms_equal_noise(mp);
        Obsv_project(O, mp);
    }
    O->fresh = TRUE;
}
