#!/usr/bin/env python3
"""AUROC and AUPR of two rankings of every ordered gene pair of a DREAM4 network against its gold
standard: |G| of the module model (G = Psi' diag(sqrt(eigen)) F Psi from the model files, G[r, c]
gene c acting on gene r) and |score| of gene_edges.tsv; self-pairs left out, pairs missing from
gene_edges.tsv ranked last. Usage: dream4_score.py MODEL_DIR EDGES_FILE GOLD_FILE; prints one line
of tab-separated figures: pairs, true edges, AUROC and AUPR of |G|, of |score|, and of a random
ranking (0.5 and the share of true edges, its expected values)."""
import sys

import numpy as np
from sklearn.metrics import average_precision_score, roc_auc_score


def matrix(path):
    return np.array([[float(x) for x in line.split('\t')] for line in open(path) if line.strip()])


def main(model_dir, edges_file, gold_file):
    psi = matrix(model_dir + '/projection_matrix.dat')          # modules x genes
    F = matrix(model_dir + '/system_matrix.dat')
    eigen = matrix(model_dir + '/eigen.dat').ravel()
    G = psi.T @ (np.sqrt(eigen)[:, None] * F) @ psi             # genes x genes, G[r, c]: c -> r
    names = [line.split('\t')[0] for k, line in enumerate(open(model_dir + '/../../data.txt')) if k >= 2]
    index = {g: k for k, g in enumerate(names)}
    n = len(names)
    truth = np.zeros((n, n))                                     # truth[r, c]: c -> r
    for line in open(gold_file):
        c, r, v = line.rstrip('\n').split('\t')
        truth[index[r], index[c]] = float(v)
    score = np.zeros((n, n))
    head = True
    for line in open(edges_file):
        if head:
            head = False
            continue
        f = line.rstrip('\n').split('\t')
        score[index[f[1]], index[f[0]]] = abs(float(f[2]))
    off = ~np.eye(n, dtype=bool)
    y = truth[off]
    figures = [off.sum(), int(y.sum())]
    for s in (np.abs(G)[off], score[off]):
        figures += [roc_auc_score(y, s), average_precision_score(y, s)]
    figures += [0.5, y.mean()]
    print('\t'.join(str(v) if isinstance(v, (int, np.integer)) else '%.3f' % v for v in figures))


if __name__ == '__main__':
    main(*sys.argv[1:4])
