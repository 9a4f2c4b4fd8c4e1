#include "engine/obsv.h"

#include <cmath>
#include <cstdlib>

#include "engine/threads.h"
#include "engine/update.h"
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
    O->nblk = Engine_nblocks(O->nobj);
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

    /* Tyy: each replicate's sum in time order over the columns the filter reads, then the
     * replicates in order. */
    int ntp = TSdat_get_ntp(tsd[0]);
    Engine_for_blocks(O->nobj, [O, ntp](int, int first, int len) {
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
    }
    free(O->sc_iRH);
    free(O->sc_Tyx);
    free(O->sc_HT);
    for (Gvec *v : {O->c, O->Tyy, O->plnR}) gsl_vector_free(v);
    free(O->tsd);
    free(O->col0);
    free(O->span);
    free(O->span0);
    free(O);
}

/* Scratch for every thread slot of the engine's threads as they are now. */
static void obsv_slots(Obsv *O)
{
    int want = Engine_get_threads();
    if (O->nslot >= want) return;
    size_t rows = static_cast<size_t>(Engine_block_rows(O->nobj)), K = static_cast<size_t>(O->sdim);
    for (Gmat ***a : {&O->sc_iRH, &O->sc_Tyx, &O->sc_HT}) {
        Gmat **grown = util_calloc_of<Gmat *>(static_cast<size_t>(want));
        for (int k = 0; k < want; k++) grown[k] = k < O->nslot ? (*a)[k] : gsl_matrix_calloc(rows, K);
        free(*a);
        *a = grown;
    }
    O->nslot = want;
}

/* Rows 0..len-1 of a slot's scratch matrix. */
static gsl_matrix_view obsv_scratch(Gmat *const *sc, int len, size_t K)
{
    int slot = Engine_thread_slot();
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
    /* R^-1 H of the block and the sum of ln R_i over its rows, the latter as the logarithm of the
     * product of the R_i, kept as a mantissa and a power of two so that it cannot overflow: one
     * logarithm per block instead of one per gene. */
    gsl_matrix_view iRHb = obsv_scratch(O->sc_iRH, len, K);
    double mant = 1.0;
    long expo = 0;
    for (size_t i = i0; i < i0 + n; i++) {
        double r = gsl_vector_get(R, i), ir = 1.0 / r;
        const double *h = H->data + i * H->tda;
        double *g = iRHb.matrix.data + (i - i0) * iRHb.matrix.tda;
        for (size_t j = 0; j < K; j++) g[j] = h[j] * ir;
        int e;
        mant *= std::frexp(r, &e);
        expo += e;
        if (mant < 0x1p-500) {
            mant = std::frexp(mant, &e);
            expo += e;
        }
    }
    gsl_vector_set(O->plnR, static_cast<size_t>(b), std::log(mant) + static_cast<double>(expo) * M_LN2);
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

void Obsv_project(Obsv *O, const MdlPrms *mp)
{
    REQUIRE(O != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(MdlPrms_get_nobj(mp) == O->nobj);
    REQUIRE(MdlPrms_get_sdim(mp) == O->sdim);
    obsv_slots(O);
    Engine_for_blocks(O->nobj, [O, mp](int b, int first, int len) { obsv_project_block(O, mp, b, first, len); });
    obsv_reduce(O);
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
    }
    gsl_matrix_memcpy(X->tHiRH, O->G);
    X->lndetR = O->lndetR;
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
        int n = TSdat_get_time(Y, k);
        gsl_vector_view row = gsl_matrix_row(O->Xs, static_cast<size_t>(O->col0[m] + k));
        if (TSdat_get_time_index(Y, n) == k)
            gsl_vector_memcpy(&row.vector, X->smth_exp[n]);
        else
            gsl_vector_set_zero(&row.vector);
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
    Engine_for_blocks(O->nobj, [O, T, K](int, int first, int len) {
        gsl_matrix_view Tb = gsl_matrix_submatrix(T->Tyx, static_cast<size_t>(first), 0, static_cast<size_t>(len), K);
        obsv_data_block(O, &Tb.matrix, first, len);
    });
    gsl_vector_memcpy(T->Tyy, O->Tyy);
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
    Engine_for_blocks(O->nobj, [O, mp, T, nsamp, project, K](int b, int first, int len) {
        gsl_matrix_view Tyx = obsv_scratch(O->sc_Tyx, len, K), HT = obsv_scratch(O->sc_HT, len, K);
        obsv_data_block(O, &Tyx.matrix, first, len);
        Update_MdlPrms_rows(mp, T, O->Tyy, &Tyx.matrix, &HT.matrix, nsamp, first, len);
        if (project == TRUE) obsv_project_block(O, mp, b, first, len);
    });
    if (project == TRUE) {
        obsv_reduce(O);
    } else {
        Update_MdlPrms_equal_noise(mp);
        Obsv_project(O, mp);
    }
    O->fresh = TRUE;
}
