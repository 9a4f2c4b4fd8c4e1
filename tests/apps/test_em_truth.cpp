/* KORVEL-EM on data simulated from a known model: the fit must end monotone and converged and
 * recover the model's invariants (the eigenvalues of F and of H' R^-1 H do not depend on the
 * state coordinates). */
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gsl/gsl_eigen.h>
#include <gtest/gtest.h>

#include "numeric/gsl_myext.h"
#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

/* Eigenvalues of a square matrix, sorted by real part, then imaginary part. */
std::vector<std::complex<double>> eigenvalues(const Gmat *A)
{
    size_t n = A->size1;
    Own<Gmat> W(gsl_matrix_alloc(n, n));
    gsl_matrix_memcpy(W.get(), A);
    gsl_vector_complex *ev = gsl_vector_complex_alloc(n);
    gsl_eigen_nonsymm_workspace *ws = gsl_eigen_nonsymm_alloc(n);
    gsl_eigen_nonsymm(W.get(), ev, ws);
    std::vector<std::complex<double>> out;
    for (size_t i = 0; i < n; i++) {
        gsl_complex z = gsl_vector_complex_get(ev, i);
        out.emplace_back(GSL_REAL(z), GSL_IMAG(z));
    }
    gsl_eigen_nonsymm_free(ws);
    gsl_vector_complex_free(ev);
    std::sort(out.begin(), out.end(), [](std::complex<double> a, std::complex<double> b) {
        return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
    });
    return out;
}

/* Eigenvalues of H' diag(R)^-1 H, non-increasing. */
std::vector<double> information_eigenvalues(const Gmat *H, const Gvec *R)
{
    size_t n = H->size1, k = H->size2;
    Own<Gmat> iRH(gsl_matrix_alloc(n, k)), M(gsl_matrix_alloc(k, k));
    gsl_matrix_memcpy(iRH.get(), H);
    mygsl_inv_diagA_prod_B(R, iRH.get());
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, H, iRH.get(), 0.0, M.get());
    Own<Gvec> ev(gsl_vector_alloc(k));
    gsl_eigen_symm_workspace *ws = gsl_eigen_symm_alloc(k);
    gsl_eigen_symm(M.get(), ev.get(), ws);
    gsl_eigen_symm_free(ws);
    std::vector<double> out(ev->data, ev->data + k);
    std::sort(out.rbegin(), out.rend());
    return out;
}

/* Complete data, and 5%, 20% and 50% of the value cells missing at random (the fit then stays
 * monotone and finds the same invariants from fewer values). */
class KorvelEmTruth : public testing::TestWithParam<const char *> {};

TEST_P(KorvelEmTruth, RecoversTheSimulatedModel)
{
    TempDir d;
    RunResult sim = run_program(program_path("korvel-sim"), d.path(), {},
                                {"-g", "60", "-k", "2", "-t", "40", "-r", "10", "-u", "0.1", "-m", GetParam(), "-s", "11",
                                 "-o", "."});
    ASSERT_EQ(sim.status, 0) << sim.err;
    EMset set = test_settings(2, 1, 5000, 1);
    set.cond = 1e-3;
    write_file(d.file("KORVEL-EM.set"), settings_text(set));
    RunResult r = run_program(program_path("KORVEL-EM"), d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bic = read_file(d.file("bic.dat"));
    EXPECT_NE(bic.find("\tMonotone\tConverged\n"), std::string::npos) << bic;

    Own<Gmat> F(mygsl_matrix_read(d.file("system_matrix.dat").c_str()));
    Own<Gmat> Ft(mygsl_matrix_read(d.file("true_system_matrix.dat").c_str()));
    Own<Gmat> Ht(mygsl_matrix_read(d.file("true_observation_matrix.dat").c_str()));
    Own<Gvec> Rt(mygsl_vector_read(d.file("true_variance_obserbation.dat").c_str()));
    Own<Gvec> eig(mygsl_vector_read(d.file("eigen.dat").c_str()));
    std::vector<std::complex<double>> ef = eigenvalues(F.get()), et = eigenvalues(Ft.get());
    for (size_t k = 0; k < ef.size(); k++)
        EXPECT_LT(std::abs(ef[k] - et[k]), 0.05) << "eigenvalue " << k << " of F: " << ef[k] << " vs " << et[k];
    std::vector<double> it = information_eigenvalues(Ht.get(), Rt.get());
    for (size_t k = 0; k < it.size(); k++)
        EXPECT_NEAR(gsl_vector_get(eig.get(), k) / it[k], 1.0, 0.15) << "eigen " << k << ": " << gsl_vector_get(eig.get(), k) << " vs " << it[k];
}

INSTANTIATE_TEST_SUITE_P(MissingShare, KorvelEmTruth, testing::Values("0", "0.05", "0.2", "0.5"));

}  // namespace
