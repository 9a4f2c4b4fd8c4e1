/* Owning pointers for the tests: Own<T> releases a record of the system with its own _free.
 * Only the overloads a test uses are compiled into it. */
#ifndef KORVEL_TESTS_OWN_H
#define KORVEL_TESTS_OWN_H

#include <memory>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_vector.h>

#include "em/ipgen.h"
#include "em/repli.h"
#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"
#include "util/table.h"

struct OwnFree {
    void operator()(Table *t) const { Table_free(t); }
    void operator()(TSdat *Y) const { TSdat_free(Y); }
    void operator()(TSdatA *Ys) const { TSdatA_free(Ys); }
    void operator()(MdlPrms *mp) const { MdlPrms_free(mp); }
    void operator()(Stat *X) const { Stat_free(X); }
    void operator()(Suff *T) const { Suff_free(T); }
    void operator()(IPgen *g) const { IPgen_free(g); }
    void operator()(Repli *r) const { Repli_free(r); }
    void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
    void operator()(gsl_vector *v) const { gsl_vector_free(v); }
    void operator()(gsl_rng *r) const { gsl_rng_free(r); }
};
template <typename T> using Own = std::unique_ptr<T, OwnFree>;

#endif
