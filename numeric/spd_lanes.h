/* Small symmetric positive definite systems solved side by side, one per lane of a batch (by
 * L D L' factorisation): the per-gene K x K solves of the M-step with missing cells. Each lane does exactly the scalar
 * operations of one system in one fixed order, so a lane's result does not depend on the lane it
 * sits in, on the systems beside it, or on the instruction set the batch runs on (no fused
 * multiply-add). A batch stores element j of every lane together: lane w of element j is at
 * [j * MYGSL_LANES + w]; a symmetric matrix is its lower triangle packed by rows, element (a, b),
 * a >= b, at position mygsl_packed(a, b). */
#ifndef KORVEL_NUMERIC_SPD_LANES_H
#define KORVEL_NUMERIC_SPD_LANES_H

#include <cstddef>

constexpr size_t MYGSL_LANES = 8;

/* Position of element (a, b), a >= b, of a packed lower triangle. */
constexpr size_t mygsl_packed(size_t a, size_t b) { return a * (a + 1) / 2 + b; }
/* Elements of the packed lower triangle of a K x K matrix. */
constexpr size_t mygsl_packed_size(size_t K) { return K * (K + 1) / 2; }

/* Doubles of the workspace of mygsl_lanes_spd_solve. */
constexpr size_t mygsl_lanes_work_size(size_t K) { return (mygsl_packed_size(K) + K) * MYGSL_LANES; }
/* For every lane w: x_w := A_w^-1 x_w, A_w (K x K, packed lower) by its L D L' factorisation in
 * work (mygsl_lanes_work_size(K) doubles). ok[w] := 1 when every pivot of lane w was positive,
 * else 0 (A_w is then not numerically positive definite and x_w holds no solution). A is read
 * only. */
void mygsl_lanes_spd_solve(const double *A, double *work, double *x, int *ok, size_t K);
/* row := a - b[0] - ... - b[n-1] (P elements; the subtractions in that order, a may be row),
 * then lane w of the batch A (P elements) := row. */
void mygsl_lanes_put_difference(double *A, size_t w, double *row, const double *a, const double *const *b, size_t n,
                                size_t P);

#endif
