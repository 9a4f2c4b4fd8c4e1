/* ThreadPool: the threads of the gene-dimensional products, over blocks of rows fixed by the
 * number of rows (genes) alone, never by the number of threads. Each block's share of a product is
 * computed by one thread with a single-threaded BLAS call, and its caller adds the blocks' partial
 * sums in block order afterwards, so every result is the same, bit for bit, for any thread count. */
#ifndef KORVEL_NUMERIC_THREAD_POOL_H
#define KORVEL_NUMERIC_THREAD_POOL_H

/* Genes per block: about a 64th of the genes, a multiple of 8 from 64 to 1024 (so a few hundred
 * genes already make several blocks, and a block of a large set stays a few hundred kB of data);
 * the last block holds the rest. */
#define THREAD_POOL_BLOCK_SHARE 64
#define THREAD_POOL_BLOCK_MIN 64
#define THREAD_POOL_BLOCK_MAX 1024

/* Threads the block loops use from now on, n >= 1 (1 in a fresh process). */
void ThreadPool_set_threads(int n);
int ThreadPool_get_threads(void);
/* The least genes a loop gives each thread, >= 1 (THREAD_POOL_GRAIN in a fresh process): a product
 * over fewer genes runs on fewer threads, as waking threads would cost more than they save. It
 * changes no result; tests lower it to run small data sets on many threads. */
#define THREAD_POOL_GRAIN 1024
void ThreadPool_set_grain(int genes);
/* Genes per block, blocks of nobj >= 1 genes, and the first gene and the length of block b. */
int ThreadPool_block_rows(int nobj);
int ThreadPool_nblocks(int nobj);
void ThreadPool_block(int nobj, int b, int *first, int *len);
/* fn(b, first, len, ctx) for every block b of nobj genes, on the pool's threads (at most one per
 * block and per grain of genes); the calls of different blocks may run at once and in any order,
 * so fn writes only what belongs to block b. */
typedef void (*ThreadPool_block_fn)(int b, int first, int len, void *ctx);
void ThreadPool_for_blocks(int nobj, ThreadPool_block_fn fn, void *ctx);
/* The same with a callable fn(b, first, len). */
template <typename Fn> void ThreadPool_for_blocks(int nobj, Fn &&fn)
{
    ThreadPool_for_blocks(
        nobj, [](int b, int first, int len, void *ctx) { (*static_cast<Fn *>(ctx))(b, first, len); },
        static_cast<void *>(&fn));
}
/* fn(k, ctx) for k = 0..n-1, the items of a fit of nobj genes that are independent of each other
 * (its replicates), one thread each when the fit's gene blocks run on more than one thread. */
typedef void (*ThreadPool_item_fn)(int k, void *ctx);
void ThreadPool_for_items(int nobj, int n, ThreadPool_item_fn fn, void *ctx);
template <typename Fn> void ThreadPool_for_items(int nobj, int n, Fn &&fn)
{
    ThreadPool_for_items(
        nobj, n, [](int k, void *ctx) { (*static_cast<Fn *>(ctx))(k); }, static_cast<void *>(&fn));
}
/* The threads ThreadPool_for_items(nobj, n, ...) runs its items on, 1..n (1 when n is 0). */
int ThreadPool_item_threads(int nobj, int n);
/* The slot of the calling thread within a loop of the pool, 0 .. ThreadPool_get_threads() - 1 (0
 * outside one): what a block may use as scratch of its own while it runs. */
int ThreadPool_thread_slot(void);
/* The cores this process may run on (its CPU affinity), >= 1. */
int ThreadPool_cores_available(void);

#endif
