/*
 * Checks that a model parameter set can be packed, unpacked and copied without changing a bit, and
 * that its normalisation is a pure change of state coordinates with the promised diagonal form.
 * Seeded random sets feed the tests; for the normalisation the same set is drawn twice and one of
 * the two is constrained, so before and after can be compared. Expected matrices come from plain
 * loops rather than BLAS. The bitwise comparison and the buffer walk expand the field list, so
 * they follow its order and cover parts added to it. The death tests expect exit status 1 and the
 * text of the failed condition.
 */
#include "model/mdlprms.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <gsl/gsl_rng.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include "numeric/parts.h"

namespace {

/* A parameter set with Gaussian H, F, mu0, V0 and Q and noise variances R spread over
 * (0.3, 2.7), so that the normalisation differs from a plain SVD of H. */
Own<MdlPrms> random_model(int nobj, int sdim, unsigned long seed)
{
    Own<gsl_rng> rng(gsl_rng_alloc(gsl_rng_mt19937));
    // The same seed and shape give the same set, because the draws below come in a fixed order.
    // normalise depends on this; reordering the loops would change the values of each test set.
    gsl_rng_set(rng.get(), seed);
    Own<MdlPrms> mp(MdlPrms_alloc(nobj, sdim));
    // These pointers refer to the matrices inside mp, so writing through them fills the set
    // itself.
    Gmat *H = MdlPrms_get_obs_mat(mp.get()), *F = MdlPrms_get_sys_mat(mp.get()), *V0 = MdlPrms_get_iniv(mp.get());
    for (size_t i = 0; i < H->size1; i++)
        for (size_t k = 0; k < H->size2; k++) gsl_matrix_set(H, i, k, gsl_ran_gaussian(rng.get(), 1.385));
    for (size_t k = 0; k < F->size1; k++) {
        for (size_t l = 0; l < F->size2; l++) {
            gsl_matrix_set(F, k, l, gsl_ran_gaussian(rng.get(), 0.43));
            // V0 and Q are fixed, not drawn: 2.385 times the identity and all ones. An orthogonal
            // change of state coordinates leaves such matrices as they are, V' (2.385 I) V = 2.385
            // I.
            gsl_matrix_set(V0, k, l, k == l ? 2.385 : 0.0);
        }
        gsl_vector_set(MdlPrms_get_inie(mp.get()), k, gsl_ran_gaussian(rng.get(), 1.7));
        gsl_vector_set(MdlPrms_get_sys_noise(mp.get()), k, 1.0);
    }
    // The lower end 0.3 keeps the variances positive, which the divisions by R and the square
    // roots further down need.
    for (size_t i = 0; i < H->size1; i++) gsl_vector_set(MdlPrms_get_obs_noise(mp.get()), i, gsl_ran_flat(rng.get(), 0.3, 2.7));
    return mp;
}

// The caller owns the copy. The tests scale such copies in place, so that the H and R of the model
// stay as they were for later comparisons.
Own<Gmat> copy(const Gmat *A)
{
    Own<Gmat> B(gsl_matrix_alloc(A->size1, A->size2));
    gsl_matrix_memcpy(B.get(), A);
    return B;
}

Own<Gvec> copy(const Gvec *a)
{
    Own<Gvec> b(gsl_vector_alloc(a->size));
    gsl_vector_memcpy(b.get(), a);
    return b;
}

/* Largest absolute element of A - B. */
double max_diff(const Gmat *A, const Gmat *B)
{
    // The loops run over the shape of A and B is not checked against it, so the caller must pass
    // two matrices of the same shape.
    double m = 0;
    for (size_t i = 0; i < A->size1; i++)
        for (size_t j = 0; j < A->size2; j++) m = std::fmax(m, std::fabs(gsl_matrix_get(A, i, j) - gsl_matrix_get(B, i, j)));
    return m;
}

/* A B with plain loops, independent of BLAS; transposes on request. */
Own<Gmat> prod(const Gmat *A, bool tA, const Gmat *B, bool tB)
{
    // The product is n x p with inner length m. m is taken from A alone, so B has to match it. A
    // transposed factor is read with its indices swapped: two 9 x 3 matrices with tA set give n =
    // 3, m = 9, p = 3.
    size_t n = tA ? A->size2 : A->size1, m = tA ? A->size1 : A->size2, p = tB ? B->size1 : B->size2;
    Own<Gmat> C(gsl_matrix_calloc(n, p));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < p; j++) {
            double s = 0;
            for (size_t k = 0; k < m; k++)
                s += (tA ? gsl_matrix_get(A, k, i) : gsl_matrix_get(A, i, k)) * (tB ? gsl_matrix_get(B, j, k) : gsl_matrix_get(B, k, j));
            gsl_matrix_set(C.get(), i, j, s);
        }
    return C;
}

// before and after start from identical draws, and after is then constrained in place. eigen and V
// are what the constraining step returned for it.
struct Normalised {
    Own<MdlPrms> before, after;
    Own<Gvec> eigen;
    Own<Gmat> V;
};

Normalised normalise(int nobj, int sdim, unsigned long seed)
{
    // The set is drawn twice instead of copied, so these tests do not depend on MdlPrms_memcpy.
    // The initialisers follow the order in which the members are declared.
    Normalised r{random_model(nobj, sdim, seed), random_model(nobj, sdim, seed), Own<Gvec>(gsl_vector_calloc(sdim)),
                 Own<Gmat>(gsl_matrix_calloc(sdim, sdim))};
    // Rewrites after and fills eigen (sdim values) and V (sdim x sdim). It stops the process when
    // nobj is smaller than sdim, so callers must ask for at least as many objects as states.
    MdlPrms_constrain(r.after.get(), r.eigen.get(), r.V.get());
    return r;
}

/* Every element of every part of a and b has the same bits. */
void expect_same_bits(const MdlPrms *a, const MdlPrms *b)
{
// Bytes are compared because == would call 0.0 and -0.0 equal and a not-a-number different from
// itself. The shapes are asserted first, since both buffers are sized from x; a mismatch there
// leaves this function at once.
#define MDLPRMS_FIELD(type, name, rows, cols, getter)                                                     \
    {                                                                                                  \
        const type *x = a->name, *y = b->name;                                                         \
        ASSERT_EQ(mygsl_part_nrow(x), mygsl_part_nrow(y)) << #name;                                    \
        ASSERT_EQ(mygsl_part_ncol(x), mygsl_part_ncol(y)) << #name;                                    \
        std::vector<double> bx(mygsl_part_nrow(x) * mygsl_part_ncol(x)), by(bx.size());                \
        mygsl_part_pack(x, bx.data());                                                                 \
        mygsl_part_pack(y, by.data());                                                                 \
        EXPECT_EQ(memcmp(bx.data(), by.data(), bx.size() * sizeof(double)), 0) << #name;               \
    }
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

// Two overloads give the field macro one way to reach an element of either type. For a vector the
// column index is ignored.
double *element(Gvec *v, size_t i, size_t) { return gsl_vector_ptr(v, i); }
double *element(Gmat *m, size_t i, size_t j) { return gsl_matrix_ptr(m, i, j); }

std::vector<double> packed(const MdlPrms *mp)
{
    // The size has to be asked for first: the packing call gets a bare pointer and no length.
    std::vector<double> buf(MdlPrms_pack_size(mp));
    MdlPrms_pack(mp, buf.data());
    return buf;
}

/* The doubles of a set: nobj and sdim, then mu0 (s), V0 (s x s), H (n x s), F (s x s), R (n), Q (s). */
TEST(MdlPrmsPack, SizeCountsShapeAndEveryPart)
{
    // The smallest shape, more objects than states, and fewer objects than states. The last is
    // allowed here, although constraining a set refuses it.
    for (auto ns : {std::pair<int, int>{1, 1}, {9, 3}, {2, 5}}) {
        Own<MdlPrms> mp(MdlPrms_alloc(ns.first, ns.second));
        size_t n = static_cast<size_t>(ns.first), s = static_cast<size_t>(ns.second);
        // Written out by hand instead of taken from the field list, so a part added to the list
        // needs its own term here. For 9 x 3 the sum is 2 + 3 + 9 + 27 + 9 + 9 + 3 = 62.
        EXPECT_EQ(MdlPrms_pack_size(mp.get()), 2 + s + s * s + n * s + s * s + n + s) << n << " x " << s;
    }
}

/* A random set with a negative zero, a subnormal and a not-a-number with a payload among its
 * values, packed and unpacked into a fresh set: every part comes back bit for bit. */
TEST(MdlPrmsPack, UnpackGivesThePackedSetBackExactly)
{
    Own<MdlPrms> mp = random_model(7, 3, 2385);
    uint64_t bits = 0x7ff8000000002385ULL;
    double payload;
    // The bytes are copied because an assignment would convert the integer to a number of about
    // that size instead of keeping its bit pattern.
    memcpy(&payload, &bits, sizeof payload);
    gsl_matrix_set(MdlPrms_get_sys_mat(mp.get()), 2, 1, -0.0);
    // Three times the smallest subnormal is still subnormal, so a step that flushes such values to
    // zero would show.
    gsl_vector_set(MdlPrms_get_obs_noise(mp.get()), 6, std::numeric_limits<double>::denorm_min() * 3);
    gsl_matrix_set(MdlPrms_get_iniv(mp.get()), 0, 2, payload);
    std::vector<double> buf = packed(mp.get());
    // The shape leads the buffer, stored as doubles; unpacking compares these two entries with the
    // target set.
    EXPECT_EQ(buf[0], 7.0);
    EXPECT_EQ(buf[1], 3.0);
    Own<MdlPrms> back(MdlPrms_alloc(7, 3));
    MdlPrms_unpack(back.get(), buf.data());
    expect_same_bits(mp.get(), back.get());
    std::vector<double> again = packed(back.get());
    ASSERT_EQ(again.size(), buf.size());
    EXPECT_EQ(memcmp(again.data(), buf.data(), buf.size() * sizeof(double)), 0)
        << "packing again gives the same buffer";
}

/* For every part in turn, one changed element changes exactly the double at its place in the
 * buffer: parts in the order of the field list, a matrix row by row. */
TEST(MdlPrmsPack, AChangedElementChangesItsOneDouble)
{
    const int nobj = 5, sdim = 2;
    Own<MdlPrms> mp = random_model(nobj, sdim, 77);
    const std::vector<double> before = packed(mp.get());
    // Skips the two shape entries. For nobj = 5 and sdim = 2 the parts then start at 2 (mu0), 4
    // (V0), 8 (H), 18 (F), 22 (R) and 27 (Q), and the buffer ends at 29.
    size_t offset = 2;
// The last element of each part is changed, here H(4, 1) at 8 + 4 * 2 + 1 = 17. The old value is
// put back before offset moves on, because the next part is compared with the same untouched
// buffer.
#define MDLPRMS_FIELD(type, name, rows, cols, getter)                                                  \
    {                                                                                               \
        SCOPED_TRACE(#name);                                                                        \
        type *part = MdlPrms_get_##getter(mp.get());                                                   \
        size_t nr = mygsl_part_nrow(part), nc = mygsl_part_ncol(part), i = nr - 1, j = nc - 1;      \
        double *x = element(part, i, j);                                                            \
        double old = *x;                                                                            \
        *x = old + 1.5;                                                                             \
        std::vector<double> after = packed(mp.get());                                               \
        ASSERT_EQ(after.size(), before.size());                                                     \
        for (size_t k = 0; k < after.size(); k++) {                                                 \
            if (k == offset + i * nc + j) {                                                         \
                EXPECT_EQ(after[k], old + 1.5);                                                     \
            } else {                                                                                \
                EXPECT_EQ(memcmp(&after[k], &before[k], sizeof(double)), 0) << k;                   \
            }                                                                                       \
        }                                                                                           \
        *x = old;                                                                                   \
        offset += nr * nc;                                                                          \
    }
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
    EXPECT_EQ(offset, before.size()) << "the parts fill the buffer";
}

TEST(MdlPrmsPackDeathTest, UnpackRefusesABufferOfAnotherShape)
{
    Own<MdlPrms> mp = random_model(4, 2, 5);
    std::vector<double> buf = packed(mp.get());
    // Each target differs from the 4 x 2 buffer in one dimension. more_states has the right number
    // of objects, so it passes the first check and reaches the one on buf[1].
    Own<MdlPrms> more_objects(MdlPrms_alloc(5, 2)), more_states(MdlPrms_alloc(4, 3));
    // This pattern is anchored at both ends, so the message must be the whole of what is printed;
    // the two below it match a part.
    EXPECT_EXIT(MdlPrms_unpack(more_objects.get(), buf.data()), testing::ExitedWithCode(1),
                "^precondition failed: buf\\[0\\] == MdlPrms_get_nobj\\(mp\\) "
                "\\(model/mdlprms.cpp:[0-9]+\\)\n$");
    EXPECT_EXIT(MdlPrms_unpack(more_states.get(), buf.data()), testing::ExitedWithCode(1),
                "precondition failed: buf\\[1\\] == MdlPrms_get_sdim\\(mp\\)");
    EXPECT_EXIT(MdlPrms_pack(mp.get(), nullptr), testing::ExitedWithCode(1),
                "precondition failed: buf != nullptr");
}

TEST(MdlPrmsMemcpy, CopiesEveryPartBitForBit)
{
    Own<MdlPrms> a = random_model(6, 2, 31), b(MdlPrms_alloc(6, 2));
    MdlPrms_memcpy(b.get(), a.get());
    expect_same_bits(a.get(), b.get());
}

TEST(MdlPrmsMemcpyDeathTest, RefusesAnotherShape)
{
    Own<MdlPrms> a = random_model(6, 2, 31), c(MdlPrms_alloc(6, 3));
    EXPECT_EXIT(MdlPrms_memcpy(c.get(), a.get()), testing::ExitedWithCode(1),
                "precondition failed: MdlPrms_get_sdim\\(dst\\) == MdlPrms_get_sdim\\(src\\)");
}

// Taken as an absolute bound where the compared values are of moderate size, and multiplied by the
// eigenvalue or trace where the rounding error grows with them.
const double kTol = 1e-12;

TEST(MdlPrmsConstrain, IsAChangeOfStateCoordinates)
{
    Normalised z = normalise(9, 3, 20251);
    const MdlPrms *a = z.before.get(), *b = z.after.get();
    const Gmat *V = z.V.get();
    /* V orthogonal */
    Own<Gmat> VtV = prod(V, true, V, false), I(gsl_matrix_alloc(3, 3));
    gsl_matrix_set_identity(I.get());
    EXPECT_LT(max_diff(VtV.get(), I.get()), kTol);
    /* H_new = H V, F_new = V' F V, mu0_new = V' mu0 */
    Own<Gmat> HV = prod(MdlPrms_get_obs_mat(a), false, V, false);
    EXPECT_LT(max_diff(MdlPrms_get_obs_mat(b), HV.get()), kTol);
    // F is transformed from both sides, first F V and then V' (F V), because it maps states to
    // states; H and mu0 need V on one side only.
    Own<Gmat> FV = prod(MdlPrms_get_sys_mat(a), false, V, false), VtFV = prod(V, true, FV.get(), false);
    EXPECT_LT(max_diff(MdlPrms_get_sys_mat(b), VtFV.get()), kTol);
    // The views show the vectors as 3 x 1 matrices without copying, so prod and max_diff can take
    // them. They point into z and are valid as long as it lives.
    gsl_matrix_const_view mu = gsl_matrix_const_view_vector(MdlPrms_get_inie(a), 3, 1);
    gsl_matrix_const_view mu_new = gsl_matrix_const_view_vector(MdlPrms_get_inie(b), 3, 1);
    Own<Gmat> Vtmu = prod(V, true, &mu.matrix, false);
    EXPECT_LT(max_diff(&mu_new.matrix, Vtmu.get()), kTol);
    /* R, Q and V0 untouched, bit for bit */
    EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_obs_noise(a), MdlPrms_get_obs_noise(b)));
    // Exact equality can be asked for since both sets came from the same draws and these parts
    // must not be recomputed, not even with a result that differs by rounding.
    EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_sys_noise(a), MdlPrms_get_sys_noise(b)));
    EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_iniv(a), MdlPrms_get_iniv(b)));
}

TEST(MdlPrmsConstrain, MeetsTheConstraintWithNonIncreasingEigen)
{
    Normalised z = normalise(11, 4, 7);
    const MdlPrms *b = z.after.get();
    /* H' R^-1 H = diag(eigen) */
    Own<Gmat> iRH = copy(MdlPrms_get_obs_mat(b));
    // Divides row i of the copy by R_i in place, which gives R^-1 H for the product that follows.
    mygsl_inv_diagA_prod_B(MdlPrms_get_obs_noise(b), iRH.get());
    Own<Gmat> C = prod(MdlPrms_get_obs_mat(b), true, iRH.get(), false);
    // The first eigenvalue is the largest, as the loop confirms, so it sets the size of the
    // rounding error allowed in each element, including the zeros off the diagonal.
    double scale = gsl_vector_get(z.eigen.get(), 0);
    for (size_t k = 0; k < 4; k++) {
        for (size_t l = 0; l < 4; l++)
            EXPECT_NEAR(gsl_matrix_get(C.get(), k, l), k == l ? gsl_vector_get(z.eigen.get(), k) : 0.0, kTol * scale) << k << l;
        if (k > 0) {
            EXPECT_LE(gsl_vector_get(z.eigen.get(), k), gsl_vector_get(z.eigen.get(), k - 1));
        }
        EXPECT_GT(gsl_vector_get(z.eigen.get(), k), 0.0);
    }
    /* the trace is invariant: sum of eigen = sum of H_ik^2 / R_i of the estimated H */
    double tr = 0;
    // H comes from the set before the change. R may be read from the changed set because
    // constraining leaves it alone. An orthogonal V keeps the trace: tr(V' M V) = tr(M).
    const Gmat *H0 = MdlPrms_get_obs_mat(z.before.get());
    for (size_t i = 0; i < 11; i++)
        for (size_t k = 0; k < 4; k++)
            tr += gsl_matrix_get(H0, i, k) * gsl_matrix_get(H0, i, k) / gsl_vector_get(MdlPrms_get_obs_noise(b), i);
    EXPECT_NEAR(mygsl_vector_sum(z.eigen.get()), tr, kTol * tr);
}

TEST(MdlPrmsConstrain, SdimOneScalesNothingButTheSign)
{
    Normalised z = normalise(5, 1, 99);
    const MdlPrms *a = z.before.get(), *b = z.after.get();
    // An orthogonal 1 x 1 matrix is 1 or -1. H and mu0 are multiplied by v and may change sign,
    // whereas F becomes v F v = F.
    double v = gsl_matrix_get(z.V.get(), 0, 0);
    EXPECT_NEAR(std::fabs(v), 1.0, kTol);
    double len2 = 0;
    for (size_t i = 0; i < 5; i++) {
        double h = gsl_matrix_get(MdlPrms_get_obs_mat(a), i, 0);
        len2 += h * h / gsl_vector_get(MdlPrms_get_obs_noise(a), i);
        EXPECT_NEAR(gsl_matrix_get(MdlPrms_get_obs_mat(b), i, 0), v * h, kTol);
    }
    // With one state H' R^-1 H is a single number, so the eigenvalue is the sum of h^2 / R_i
    // itself.
    EXPECT_NEAR(gsl_vector_get(z.eigen.get(), 0), len2, kTol * len2);
    EXPECT_NEAR(gsl_matrix_get(MdlPrms_get_sys_mat(b), 0, 0), gsl_matrix_get(MdlPrms_get_sys_mat(a), 0, 0), kTol);
    EXPECT_NEAR(gsl_vector_get(MdlPrms_get_inie(b), 0), v * gsl_vector_get(MdlPrms_get_inie(a), 0), kTol);
}

TEST(MdlPrmsModuleMat, MatchesFormulaAndInvertsTheScaledObservation)
{
    for (int sdim : {1, 3}) {
        Normalised z = normalise(8, sdim, 4242 + sdim);
        const MdlPrms *b = z.after.get();
        // The returned matrix is new and owned by the caller. It has one row per state and one
        // column per object, the transpose of the layout of H.
        Own<Gmat> Psi(MdlPrms_module_mat(b, z.eigen.get()));
        ASSERT_EQ(Psi->size1, static_cast<size_t>(sdim));
        ASSERT_EQ(Psi->size2, 8u);
        /* Psi(k, i) = H_ik / (eigen_k sqrt(R_i)) */
        for (size_t k = 0; k < Psi->size1; k++)
            for (size_t i = 0; i < 8; i++) {
                double want = gsl_matrix_get(MdlPrms_get_obs_mat(b), i, k) /
                              (gsl_vector_get(z.eigen.get(), k) * std::sqrt(gsl_vector_get(MdlPrms_get_obs_noise(b), i)));
                EXPECT_NEAR(gsl_matrix_get(Psi.get(), k, i), want, 1e-14 * (1 + std::fabs(want)));
            }
        /* Psi diag(R)^-1/2 H = I */
        Own<Gmat> W = copy(MdlPrms_get_obs_mat(b));
        Own<Gvec> r = copy(MdlPrms_get_obs_noise(b));
        // The root has to be taken before the scaling: r then holds sqrt(R_i), and dividing the
        // rows of W by it gives R^-1/2 H, not R^-1 H.
        mygsl_vector_sqrt(r.get());
        mygsl_inv_diagA_prod_B(r.get(), W.get());
        // Element (k, l) is the sum over i of H_ik H_il / R_i, divided by eigen_k. The constraint
        // makes that sum eigen_k for k = l and 0 otherwise, hence the identity.
        Own<Gmat> P = prod(Psi.get(), false, W.get(), false), I(gsl_matrix_alloc(sdim, sdim));
        gsl_matrix_set_identity(I.get());
        EXPECT_LT(max_diff(P.get(), I.get()), 1e-12) << sdim;
    }
}

TEST(MdlPrmsConstrainDeathTest, RefusesMismatchedShapes)
{
    // wide has 2 objects and 3 states, and e3 and V3 fit it, so the condition on nobj is what
    // stops the first call. The calls with ok then pass one argument of the wrong size at a time.
    Own<MdlPrms> wide = random_model(2, 3, 5), ok = random_model(4, 2, 5);
    Own<Gvec> e3(gsl_vector_calloc(3)), e2(gsl_vector_calloc(2));
    Own<Gmat> V3(gsl_matrix_calloc(3, 3)), V2(gsl_matrix_calloc(2, 2));
    EXPECT_EXIT(MdlPrms_constrain(wide.get(), e3.get(), V3.get()), testing::ExitedWithCode(1),
                "precondition failed: MdlPrms_get_nobj\\(mp\\) >= MdlPrms_get_sdim\\(mp\\)");
    EXPECT_EXIT(MdlPrms_constrain(ok.get(), e3.get(), V2.get()), testing::ExitedWithCode(1),
                "precondition failed: Gvec_get_dim\\(eigen\\) == MdlPrms_get_sdim\\(mp\\)");
    EXPECT_EXIT(MdlPrms_constrain(ok.get(), e2.get(), V3.get()), testing::ExitedWithCode(1),
                "precondition failed: Gmat_get_nrow\\(V\\) == MdlPrms_get_sdim\\(mp\\)");
    EXPECT_EXIT(MdlPrms_module_mat(ok.get(), e3.get()), testing::ExitedWithCode(1),
                "precondition failed: Gvec_get_dim\\(eigen\\) == MdlPrms_get_sdim\\(mp\\)");
}

}  // namespace
