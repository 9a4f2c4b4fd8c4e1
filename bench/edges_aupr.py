#!/usr/bin/env python3
"""AUPR and AUROC of the order of gene_edges.tsv against a gold standard, every ordered pair of the
data's genes counted (self-pairs left out), the pairs the file does not hold tied last; with
--random, the expected values of a random ranking instead. The same figures as scikit-learn's
average_precision_score and roc_auc_score on scores that follow the file's order, without
needing it. Usage: edges_aupr.py DATA GOLD [EDGES | --random]; prints AUPR and AUROC, tab-separated,
and with EDGES the share of the first 100 edges that touch each of the genes named in the
environment variable GENES (comma-separated) as a third figure."""
import os
import sys


def figures(order, truth, pairs):
    """order: the ranked pairs, best first; truth: the set of true pairs; pairs: every pair."""
    seen = set(order)
    rest = [p for p in pairs if p not in seen]
    P = len(truth)
    groups = [[p] for p in order] + ([rest] if rest else [])
    tp = fp = 0
    ap = 0.0
    auc = 0.0
    N = len(pairs) - P
    for g in groups:
        t = sum(1 for p in g if p in truth)
        f = len(g) - t
        auc += f * (tp + t / 2.0)  # true pairs above each false one, ties counted half
        tp += t
        fp += f
        if t:
            ap += (t / P) * (tp / (tp + fp))
    return ap, auc / (P * N) if P and N else float("nan")


def main():
    data, gold = sys.argv[1], sys.argv[2]
    genes = [line.split('\t')[0] for k, line in enumerate(open(data)) if k >= 2]
    pairs = [(c, r) for c in genes for r in genes if c != r]
    truth = set()
    for line in open(gold):
        f = line.rstrip('\n').split('\t')
        if len(f) >= 3 and f[2] == '1':
            truth.add((f[0], f[1]))
    if sys.argv[3] == '--random':
        print('%.3f\t%.3f' % (len(truth) / len(pairs), 0.5))
        return
    lines = open(sys.argv[3]).read().split('\n')
    head = lines[0].split('\t')
    order = [tuple(l.split('\t')[:2]) for l in lines[1:] if l]
    ap, auc = figures(order, truth, pairs)
    out = '%.3f\t%.3f' % (ap, auc)
    marked = [g for g in os.environ.get('GENES', '').split(',') if g]
    if marked:
        top = order[:100]
        out += '\t%d' % sum(1 for c, r in top if c in marked or r in marked)
    print(out)


if __name__ == '__main__':
    main()
