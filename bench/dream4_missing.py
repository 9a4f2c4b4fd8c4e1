#!/usr/bin/env python3
"""data.txt with missing cells: K genes drawn with a fixed seed lose a share F of their cells, the
others none. Usage: dream4_missing.py DATA K F SEED >OUT; prints the drawn genes' names,
comma-separated, on standard error."""
import random
import sys


def main(path, k, share, seed):
    lines = open(path).read().rstrip('\n').split('\n')
    rng = random.Random(int(seed))
    genes = rng.sample(range(2, len(lines)), int(k))
    names = []
    for g in sorted(genes):
        cells = lines[g].split('\t')
        cols = list(range(1, len(cells)))
        for j in rng.sample(cols, int(round(float(share) * len(cols)))):
            cells[j] = 'NA'
        lines[g] = '\t'.join(cells)
        names.append(cells[0])
    sys.stdout.write('\n'.join(lines) + '\n')
    sys.stderr.write(','.join(names) + '\n')


if __name__ == '__main__':
    main(*sys.argv[1:5])
