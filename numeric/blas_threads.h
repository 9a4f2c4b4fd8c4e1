/* The BLAS on the calling thread only. OpenBLAS would otherwise split a product over threads of
 * its own, differently for different core counts (and its results with them); the engine's own
 * threads work on gene blocks instead (numeric/thread_pool.h). Every program calls this first. */
#ifndef KORVEL_NUMERIC_BLAS_THREADS_H
#define KORVEL_NUMERIC_BLAS_THREADS_H

/* Once per process; nothing with the reference CBLAS, which has no threads. */
void mygsl_blas_single_threaded(void);

#endif
