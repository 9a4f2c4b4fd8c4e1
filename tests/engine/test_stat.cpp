/* The workspace Stat (every listed part shaped, zero and reset; means by kind as a matrix) and the
 * statistics record Suff. The parts are reached through the records' field lists, so that a field
 * added to a list is covered here without another line. */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/stat.h"
#include "util/own.h"
#include "util/util.h"

namespace
{

using StatP = Own<Stat>;
using SuffP = Own<Suff>;
using MdlPrmsP = Own<MdlPrms>;
using TSdatP = Own<TSdat>;
using GmatP = Own<Gmat>;

/* A replicate of nobj objects on 1..ntp observed at time point 1 only. */
TSdatP replicate(int nobj, int ntp)
{
    TSdatP Y(TSdat_new(nobj, 1, ntp));
    // The loop marks the whole of itimes with -1 first, so the assignment of itimes[0] has to
    // follow it. For ntp = 3 the result is itimes = (0, -1, -1) and times = (1): the values in
    // times count from 1, while itimes is indexed from 0.
    for (int t = 0; t < ntp; t++) Y->itimes[t] = -1;
    Y->times[0] = 1;
    Y->itimes[0] = 0;
    return Y;
}

/* Shapes, filling and the zero test of each kind of part. A permutation is filled with the
 * reversal, and "zero" for it means that it still is the reversal: zeroing keeps the pivots. */
size_t nrow(const Gvec *v) { return v->size; }
size_t nrow(const Gmat *A) { return A->size1; }
size_t nrow(const gsl_permutation *p) { return p->size; }
// A vector or a permutation counts as one column, so the list macros can compare nrow and ncol
// with the listed rows and cols whatever the type of the part; overload resolution picks the right
// version.
size_t ncol(const Gvec *) { return 1; }
size_t ncol(const Gmat *A) { return A->size2; }
size_t ncol(const gsl_permutation *) { return 1; }
void fill(Gvec *v, double x) { gsl_vector_set_all(v, x); }
void fill(Gmat *A, double x) { gsl_matrix_set_all(A, x); }
// The value is ignored. The call reverses the present order, so it gives the reversal only from
// the identity: (0, 1, 2) becomes (2, 1, 0), and a second fill would turn it back.
void fill(gsl_permutation *p, double) { gsl_permutation_reverse(p); }
bool is_zero(const Gvec *v) { return gsl_vector_isnull(v) == 1; }
bool is_zero(const Gmat *A) { return gsl_matrix_isnull(A) == 1; }
bool is_zero(const gsl_permutation *p)
{
    // For size 3 the loop asks for 2, 1, 0. With a single element the reversal and the identity
    // are the same.
    for (size_t i = 0; i < p->size; i++)
        if (p->data[i] != p->size - 1 - i) return false;
    return true;
}

/* Writes x into every array and object of X (the reversal into the pivots) and the pass state. */
void fill_all(Stat *X, double x)
{
    // The slot counts in the field lists name ntp, so this local has to keep its name for the
    // macros to expand.
    int ntp = X->ntp;
#define STAT_ARRAY(type, name, slots, rows, cols) \
    for (int n = 0; n < (slots); n++) fill(X->name[n], x);
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols) fill(X->name, x);
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
#define STAT_SCALAR(type, name, fresh) X->name = static_cast<type>(x);
    STAT_SCALARS(STAT_SCALAR)
#undef STAT_SCALAR
}

/* Every array and object zero, the pivots the reversal (when filled) and the pass state that of a
 * fresh workspace: llh 0, no update with data, nothing smoothed, no lag-one pass. */
void expect_all_zero(const Stat *X, bool pivots_reversed)
{
    // Used by the slot counts of the lists as well as by the check of nsmth. The object macro
    // below skips X->p by address, compared as void pointers because the parts differ in type:
    // is_zero on the pivots asks for the reversal, which is there only after a fill.
    int ntp = X->ntp;
#define STAT_ARRAY(type, name, slots, rows, cols) \
    for (int n = 0; n < (slots); n++) {           \
        EXPECT_TRUE(is_zero(X->name[n])) << #name << "[" << n << "]"; \
    }
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols)                                        \
    if (static_cast<const void *>(X->name) != static_cast<const void *>(X->p)) { \
        EXPECT_TRUE(is_zero(X->name)) << #name;                                  \
    }
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
    if (pivots_reversed) {
        EXPECT_TRUE(is_zero(X->p)) << "the pivots stay";
    }
    EXPECT_EQ(X->llh, 0.0);
    EXPECT_EQ(X->ndata, 0);
    // The smoothed slots run from 0 to ntp, so ntp + 1 lies one past the last of them.
    EXPECT_EQ(X->nsmth, ntp + 1);
    EXPECT_EQ(X->lagone_done, FALSE);
}

TEST(StatNew, GivesZeroPartsOfTheRunsDimensionsInEverySlot)
{
    // The dimensions 7, 3 and ntp = 1 or 5 differ from one another, so rows and columns taken the
    // wrong way round fail the shape checks. The lists use these names in their expressions.
    const int nobj = 7, sdim = 3;
    for (int ntp : {1, 5}) {
        SCOPED_TRACE("ntp " + std::to_string(ntp));
        TSdatP Y = replicate(nobj, ntp);
        MdlPrmsP mp(MdlPrms_alloc(nobj, sdim));
        StatP X(Stat_new(Y.get(), mp.get()));
        EXPECT_EQ(Stat_get_ntp(X.get()), ntp);
        EXPECT_EQ(Stat_get_sdim(X.get()), sdim);
        EXPECT_EQ(Stat_get_llh(X.get()), 0.0);
        // Nothing has been filled yet, so the pivots are not expected to be the reversal.
        expect_all_zero(X.get(), false);
        /* Every slot and object is its own object of the listed shape. */
        std::set<const void *> seen;
// One set serves both lists: insert reports false for a pointer met before, so a slot that shares
// its storage object with another slot or with a single object fails too.
#define STAT_ARRAY(type, name, slots, rows, cols)                                   \
    for (int n = 0; n < (slots); n++) {                                             \
        EXPECT_EQ(nrow(X->name[n]), static_cast<size_t>(rows)) << #name;            \
        EXPECT_EQ(ncol(X->name[n]), static_cast<size_t>(cols)) << #name;            \
        EXPECT_TRUE(seen.insert(X->name[n]).second) << #name;                       \
    }
        STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols)                                         \
    EXPECT_EQ(nrow(X->name), static_cast<size_t>(rows)) << #name;                   \
    EXPECT_EQ(ncol(X->name), static_cast<size_t>(cols)) << #name;                   \
    EXPECT_TRUE(seen.insert(X->name).second) << #name;
        STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
        /* The shapes the filter relies on, independently of the list. */
        EXPECT_EQ(X->B->size1, static_cast<size_t>(sdim));
        EXPECT_EQ(X->B->size2, static_cast<size_t>(ntp));
        EXPECT_EQ(X->c->size, static_cast<size_t>(ntp));
        EXPECT_EQ(X->p->size, static_cast<size_t>(sdim));
        // Index ntp is the last of the ntp + 1 filtered slots; an array one slot short would show
        // here.
        EXPECT_EQ(X->filt_var[ntp]->size1, static_cast<size_t>(sdim));
    }
}

TEST(StatSetZero, ClearsEveryPartAndThePassStateButKeepsPivots)
{
    for (int ntp : {1, 4}) {
        SCOPED_TRACE("ntp " + std::to_string(ntp));
        TSdatP Y = replicate(6, ntp);
        MdlPrmsP mp(MdlPrms_alloc(6, 3));
        StatP X(Stat_new(Y.get(), mp.get()));
        // The value must stay nonzero when cast to an integer type: -2.385 becomes -2, which
        // differs from the fresh values 0 and ntp + 1. A value between -1 and 1 would become 0 and
        // hide a counter that is not reset.
        fill_all(X.get(), -2.385);
        Stat_set_zero(X.get());
        expect_all_zero(X.get(), true);
    }
}

TEST(StatMeanToGmatL, CopiesSlotMeansIntoColumns)
{
    const int ntp = 3, sdim = 2;
    TSdatP Y = replicate(4, ntp);
    MdlPrmsP mp(MdlPrms_alloc(4, sdim));
    StatP X(Stat_new(Y.get(), mp.get()));
    // pred_exp has one slot fewer than the other two, so the number of slots goes with the kind.
    struct {
        char kind;
        Gvec **means;
        int slots;
    } kinds[] = {{'p', X->pred_exp, ntp}, {'f', X->filt_exp, ntp + 1}, {'s', X->smth_exp, ntp + 1}};
    // The values differ between kinds, slots and rows, so a mix-up of any of them shows. With 'p'
    // equal to 112 in ASCII, slot 2, row 1 of pred_exp holds 140 + 0.74 - 2.9 = 137.84.
    for (const auto &k : kinds)
        for (int n = 0; n < k.slots; n++)
            for (int i = 0; i < sdim; i++)
                gsl_vector_set(k.means[n], static_cast<size_t>(i), k.kind * 1.25 + n * 0.37 - i * 2.9);
    for (const auto &k : kinds) {
        SCOPED_TRACE(std::string(1, k.kind));
        // The number of columns of A decides how many slots are copied, from slot 0 on; both a
        // single column and the full width are tried.
        for (int ncol : {1, k.slots}) {
            GmatP A(gsl_matrix_calloc(sdim, static_cast<size_t>(ncol)));
            Stat_mean_to_Gmat_l(A.get(), X.get(), k.kind);
            // Exact comparison is right here: the same expression gives both sides and copying
            // does not round.
            for (int n = 0; n < ncol; n++)
                for (int i = 0; i < sdim; i++)
                    EXPECT_EQ(gsl_matrix_get(A.get(), static_cast<size_t>(i), static_cast<size_t>(n)),
                              k.kind * 1.25 + n * 0.37 - i * 2.9);
        }
    }
}

TEST(StatMeanToGmatLDeathTest, RejectsWrongRowsKindOrTooManyColumns)
{
    for (int ntp : {1, 3}) {
        SCOPED_TRACE("ntp " + std::to_string(ntp));
        const int sdim = 2;
        TSdatP Y = replicate(4, ntp);
        MdlPrmsP mp(MdlPrms_alloc(4, sdim));
        StatP X(Stat_new(Y.get(), mp.get()));
        // Each matrix breaks one rule. For ntp = 3, wide has columns 0 to 3, one too many for 'p'
        // but right for 'f' and 's', and wider goes on to column 4, too many for those as well.
        GmatP rows(gsl_matrix_calloc(sdim + 1, ntp)), wide(gsl_matrix_calloc(sdim, ntp + 1)),
            wider(gsl_matrix_calloc(sdim, ntp + 2));
        // EXPECT_EXIT runs the call in a child process, so X and the matrices remain usable for
        // the next checks.
        EXPECT_EXIT(Stat_mean_to_Gmat_l(rows.get(), X.get(), 'f'), ::testing::ExitedWithCode(1),
                    "precondition failed: Gmat_get_nrow\\(A\\) == Stat_get_sdim\\(X\\)");
        EXPECT_EXIT(Stat_mean_to_Gmat_l(wide.get(), X.get(), 'p'), ::testing::ExitedWithCode(1),
                    "precondition failed: n <= Stat_get_ntp\\(X\\) - 1 .*engine/stat.cpp");
        // The pattern wants the file name directly after the closing bracket of the condition,
        // which tells this bound from the one for 'p' with its "- 1".
        for (char kind : {'f', 's'})
            EXPECT_EXIT(Stat_mean_to_Gmat_l(wider.get(), X.get(), kind), ::testing::ExitedWithCode(1),
                        "precondition failed: n <= Stat_get_ntp\\(X\\) \\(engine/stat.cpp");
        // The matrix has the right number of rows, so the check of the kind is the one that stops
        // the call.
        for (char kind : {'l', 'x'})
            EXPECT_EXIT(Stat_mean_to_Gmat_l(wide.get(), X.get(), kind), ::testing::ExitedWithCode(1),
                        "precondition failed: kind == 'p'");
    }
}

TEST(SuffNew, GivesZeroStatisticsShapedByReplicateAndWorkspace)
{
    const int nobj = 5, sdim = 3;
    TSdatP Y = replicate(nobj, 2);
    MdlPrmsP mp(MdlPrms_alloc(nobj, sdim));
    StatP X(Stat_new(Y.get(), mp.get()));
    SuffP T(Suff_new(Y.get(), X.get()));
    std::set<const void *> seen;
// The pivots p take part in the checks of shape and distinctness but not in the zero test, since
// nothing has reversed them here.
#define SUFF_FIELD(type, name, rows, cols)                                          \
    EXPECT_EQ(nrow(T->name), static_cast<size_t>(rows)) << #name;                   \
    EXPECT_EQ(ncol(T->name), static_cast<size_t>(cols)) << #name;                   \
    EXPECT_TRUE(seen.insert(T->name).second) << #name;                              \
    if (static_cast<const void *>(T->name) != static_cast<const void *>(T->p)) { \
        EXPECT_TRUE(is_zero(T->name)) << #name;                                  \
    }
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    EXPECT_EQ(T->Tyx->size1, static_cast<size_t>(nobj));
    EXPECT_EQ(T->HT->size1, static_cast<size_t>(nobj));
    EXPECT_EQ(T->Tyy->size, static_cast<size_t>(nobj));
    // Pointers are compared: the getters must hand out the record's own matrices, not copies.
    EXPECT_EQ(Suff_get_Txx(T.get()), T->Txx);
    EXPECT_EQ(Suff_get_Tx1x1(T.get()), T->Tx1x1);
    EXPECT_EQ(T->lag_exact, FALSE);
}

TEST(SuffSetZero, ClearsEveryFieldButKeepsPivotsAndTheLagOrientation)
{
    TSdatP Y = replicate(5, 2);
    MdlPrmsP mp(MdlPrms_alloc(5, 3));
    StatP X(Stat_new(Y.get(), mp.get()));
    SuffP T(Suff_new(Y.get(), X.get()));
    // TRUE is the opposite of what a new record holds, so a flag that survives clearing can be
    // told from one that is reset.
    Suff_set_lag_exact(T.get(), TRUE);
#define SUFF_FIELD(type, name, rows, cols) fill(T->name, 1.83);
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    Suff_set_zero(T.get());
// This includes p, for which the test passes only if the reversal made by the fill is still in
// place.
#define SUFF_FIELD(type, name, rows, cols) EXPECT_TRUE(is_zero(T->name)) << #name;
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    EXPECT_EQ(T->lag_exact, TRUE);
}

} // namespace
