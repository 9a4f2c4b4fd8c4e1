/* ReplicateOffset: a module of a fit that follows an offset between two replicates, found from the
 * data and the fit's module matrix. KORVEL-EM warns of it after a fit and KORVEL-REPORT shows the
 * same finding, in the same words, from the files the fit wrote. */
#ifndef KORVEL_TSDAT_REPLICATE_OFFSET_H
#define KORVEL_TSDAT_REPLICATE_OFFSET_H

#include <string>
#include <vector>

#include "numeric/types.h"
#include "tsdat/tsdat.h"

/* A module follows an offset between replicates when its row of the module matrix, over the
 * genes, correlates above this (in absolute value) with the genes' differences between the mean
 * levels of two replicates, the part of the differences that goes with the genes' levels taken out. */
#define REPLICATE_OFFSET_LIMIT 0.8
/* Genes the finding needs: over fewer, such a correlation comes too easily by chance. */
#define REPLICATE_OFFSET_MIN_GENES 50

struct ReplicateOffset {
    int module;   /* 0-based row of the module matrix */
    int a, b;     /* 0-based replicates, a < b: the pair of the largest correlation */
    double r;     /* |correlation|, above REPLICATE_OFFSET_LIMIT */
};

/* The correlation over the genes of row k of Psi (s x N) with d (N; NAN where a gene has no
 * difference), NAN when either does not vary or fewer than three genes have a difference. */
double ReplicateOffset_correlation(const Gmat *Psi, int k, const std::vector<double> &d);
/* Every module of Psi (s x N, the module matrix of a fit of Ys) that follows an offset between two
 * replicates, in module order; none with one replicate or fewer than REPLICATE_OFFSET_MIN_GENES genes. */
std::vector<ReplicateOffset> ReplicateOffset_find(const TSdatA *Ys, const Gmat *Psi);
/* "module k follows the offset between replicates A and B (...); consider KORVEL-PREP
 * --center-replicates." with labels naming the replicates (their labels in data.txt), or their
 * numbers when labels does not name every replicate of o. */
std::string ReplicateOffset_text(const ReplicateOffset &o, const std::vector<std::string> &labels);

#endif
