/*
 * Derives the selection and the network from the projection matrix: Gnet_select ranks each row of
 * Psi, and the index list it returns is what Gnet_network takes as sel to pick columns. Both check
 * their arguments before allocating, keep scratch vectors and matrices in Own, and return one raw
 * object for the caller to free.
 */
#include "gnet/gnet.h"

#include <gsl/gsl_permutation.h>
#include <gsl/gsl_sort_vector.h>

#include "util/own.h"
#include "util/util.h"

Iary *Gnet_select(const Gmat *Psi, int L)
{
    REQUIRE(Psi != nullptr);
    REQUIRE(L >= 1);
    REQUIRE(L <= Gmat_get_ncol(Psi));
    const size_t s = Psi->size1, nobj = Psi->size2;
    Iary *sel = Iary_new(2 * L * static_cast<int>(s));
    Own<Gvec> row(gsl_vector_alloc(nobj));
    Own<gsl_permutation> perm(gsl_permutation_alloc(nobj));
    for (size_t k = 0; k < s; k++) {
        gsl_matrix_get_row(row.get(), Psi, k);
        gsl_sort_vector_index(perm.get(), row.get());
        // The index sort is ascending, so one reversal puts the largest first and the second
        // restores the order for the smallest. Row (3, 1, 2) with L = 1 sorts to 1, 2, 0 and adds
        // 0, then 1.
        gsl_permutation_reverse(perm.get());
        for (int q = 0; q < L; q++) Iary_add(sel, static_cast<int>(gsl_permutation_get(perm.get(), static_cast<size_t>(q))));
        gsl_permutation_reverse(perm.get());
        for (int q = 0; q < L; q++) Iary_add(sel, static_cast<int>(gsl_permutation_get(perm.get(), static_cast<size_t>(q))));
    }
    return sel;
}

Gmat *Gnet_network(const Gmat *Psi, const Gmat *F, const Gvec *eigen, const Iary *sel)
{
    REQUIRE(Psi != nullptr);
    REQUIRE(F != nullptr);
    REQUIRE(eigen != nullptr);
    REQUIRE(sel != nullptr);
    const int s = Gmat_get_nrow(Psi), nobj = Gmat_get_ncol(Psi), n = Iary_get_size(sel);
    REQUIRE(Gmat_get_nrow(F) == s);
    REQUIRE(Gmat_get_ncol(F) == s);
    REQUIRE(Gvec_get_dim(eigen) == s);
    REQUIRE(n >= 1);
    for (int j = 0; j < n; j++) REQUIRE(Iary_get(sel, j) >= 0 && Iary_get(sel, j) < nobj);

    const size_t ss = static_cast<size_t>(s), nn = static_cast<size_t>(n);
    Own<Gvec> d(gsl_vector_alloc(ss));
    // The square root is taken in place, so it works on a copy of the const eigen.
    gsl_vector_memcpy(d.get(), eigen);
    mygsl_vector_sqrt(d.get());
    Own<Gmat> Psel(gsl_matrix_alloc(ss, nn));
    Own<Gvec> col(gsl_vector_alloc(ss));
    // An object standing twice in sel gets its column twice, and so equal rows and columns in G.
    for (size_t j = 0; j < nn; j++) {
        gsl_matrix_get_col(col.get(), Psi, static_cast<size_t>(Iary_get(sel, static_cast<int>(j))));
        gsl_matrix_set_col(Psel.get(), j, col.get());
    }
    Own<Gmat> A(gsl_matrix_alloc(ss, ss)); /* diag(sqrt(eigen)) F */
    gsl_matrix_memcpy(A.get(), F);
    mygsl_diagA_prod_B(d.get(), A.get());
    Own<Gmat> T(gsl_matrix_alloc(ss, nn)); /* A Psel */
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, A.get(), Psel.get(), 0.0, T.get());
    Gmat *G = gsl_matrix_alloc(nn, nn);
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, Psel.get(), T.get(), 0.0, G);
    return G;
}
