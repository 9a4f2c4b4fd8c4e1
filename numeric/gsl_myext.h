/* The numeric helpers on top of GSL in one include: the matrix types and their dimension queries,
 * the allocation-free LU, element and array operations, the exact "%.15f" formatter, the model
 * files and the GSL error handler. Each job has its own header beside this one. */
#ifndef KORVEL_NUMERIC_GSL_MYEXT_H
#define KORVEL_NUMERIC_GSL_MYEXT_H

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>

#include "numeric/arrays.h"
#include "numeric/dims.h"
#include "numeric/elementwise.h"
#include "numeric/error_handler.h"
#include "numeric/format_f15.h"
#include "numeric/lu.h"
#include "numeric/matrix_file.h"
#include "numeric/types.h"

#endif
