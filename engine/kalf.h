/* The estimation engine in one include: the workspace Stat and the statistics Suff, the
 * gene-dimensional products over gene blocks (numeric/thread_pool.h), the Kalman filter with the
 * log-likelihood, the smoother and lag-one covariances, the E-step statistics, the closed-form
 * M-step and data recovering. Each has its own header beside this one. */
#ifndef KORVEL_ENGINE_KALF_H
#define KORVEL_ENGINE_KALF_H

#include "engine/filter.h"
#include "engine/gene_products.h"
#include "engine/means_pass.h"
#include "engine/recover.h"
#include "engine/smoother.h"
#include "engine/stat.h"
#include "engine/suff_stats.h"
#include "engine/update.h"

#endif
