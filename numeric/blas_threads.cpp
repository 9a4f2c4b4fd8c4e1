#include "numeric/blas_threads.h"

#ifdef KORVEL_OPENBLAS
extern "C" void openblas_set_num_threads(int num_threads);
#endif

void mygsl_blas_single_threaded(void)
{
#ifdef KORVEL_OPENBLAS
    static const bool done = (openblas_set_num_threads(1), true);
    (void)done;
#endif
}
