#include "numeric/dims.h"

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
