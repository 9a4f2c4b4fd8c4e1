#include "numeric/matrix_file.h"

#include <cmath>

#include "numeric/format_f15.h"
#include "util/outfile.h"
#include "util/table.h"
#include "util/util.h"

void mygsl_matrix_fprintf(FILE *fp, const Gmat *m)
{
    REQUIRE(fp != nullptr);
    REQUIRE(m != nullptr);
    for (size_t i = 0; i < m->size1; i++) {
        for (size_t j = 0; j < m->size2; j++) {
            mygsl_fput_f15(fp, gsl_matrix_get(m, i, j));
            putc(j + 1 < m->size2 ? '\t' : '\n', fp);
        }
    }
}

int mygsl_vector_fprintf(FILE *fp, const Gvec *v)
{
    REQUIRE(fp != nullptr);
    REQUIRE(v != nullptr);
    return gsl_vector_fprintf(fp, v, "%.15f");
}

int mygsl_matrix_write(const char *fn, const Gmat *m)
{
    REQUIRE(fn != nullptr);
    REQUIRE(m != nullptr);
    OutFile *of = OutFile_open(fn);
    mygsl_matrix_fprintf(OutFile_fp(of), m);
    OutFile_commit(of);
    return 0;
}

int mygsl_vector_write(const char *fn, const Gvec *v)
{
    REQUIRE(fn != nullptr);
    REQUIRE(v != nullptr);
    OutFile *of = OutFile_open(fn);
    mygsl_vector_fprintf(OutFile_fp(of), v);
    OutFile_commit(of);
    return 0;
}

Gmat *mygsl_matrix_read(const char *fn)
{
    REQUIRE(fn != nullptr);
    Own<Table> table(Table_read(fn));
    const Table *t = table.get();
    int nr = Table_get_nrow(t), nc = Table_get_ncol(t);
    Gmat *m = gsl_matrix_calloc(static_cast<size_t>(nr), static_cast<size_t>(nc));
    for (int i = 0; i < nr; i++) {
        for (int j = 0; j < nc; j++)
            gsl_matrix_set(m, static_cast<size_t>(i), static_cast<size_t>(j), Table_get_double(t, i, j));
    }
    return m;
}

Gvec *mygsl_vector_read(const char *fn)
{
    REQUIRE(fn != nullptr);
    Own<Table> table(Table_read(fn));
    const Table *t = table.get();
    REQUIRE(Table_get_ncol(t) == 1);
    int nr = Table_get_nrow(t);
    Gvec *v = gsl_vector_calloc(static_cast<size_t>(nr));
    for (int i = 0; i < nr; i++) gsl_vector_set(v, static_cast<size_t>(i), Table_get_double(t, i, 0));
    return v;
}

/* The table of a user's matrix file, or of a vector file (one_column TRUE), with at least one value
 * and every cell a finite decimal number. */
static Own<Table> mygsl_read_checked_table(const char *fn, int one_column)
{
    REQUIRE(fn != nullptr);
    const char *kind = one_column == TRUE ? "Vector file" : "Matrix file";
    Own<Table> t(Table_read(fn));
    if (t->nr == 0 || t->nc == 0) util_user_failure("%s \"%s\" holds no values.", kind, fn);
    if (one_column == TRUE && t->nc != 1) {
        util_user_failure("Vector file \"%s\" has %d values per line; it must hold one value per line.", fn,
                          t->nc);
    }
    for (int i = 0; i < t->nr; i++) {
        for (int j = 0; j < t->nc; j++) {
            const Str *c = Table_get(t.get(), i, j);
            if (Str_is_decimal(c) != TRUE) {
                util_user_failure_at(UtilPlace{kind, fn, i + 1, j + 1}, "value \"%s\" is not a decimal number.",
                                     Str_brief_text(c).c_str());
            }
            if (!std::isfinite(Str_to_double(c))) {
                util_user_failure_at(UtilPlace{kind, fn, i + 1, j + 1},
                                     "value \"%s\" is too large in magnitude to be a finite number.",
                                     Str_brief_text(c).c_str());
            }
        }
    }
    return t;
}

Gmat *mygsl_matrix_read_checked(const char *fn)
{
    Own<Table> t = mygsl_read_checked_table(fn, FALSE);
    Gmat *m = gsl_matrix_calloc(static_cast<size_t>(t->nr), static_cast<size_t>(t->nc));
    for (int i = 0; i < t->nr; i++) {
        for (int j = 0; j < t->nc; j++)
            gsl_matrix_set(m, static_cast<size_t>(i), static_cast<size_t>(j), Table_get_double(t.get(), i, j));
    }
    return m;
}

Gvec *mygsl_vector_read_checked(const char *fn)
{
    Own<Table> t = mygsl_read_checked_table(fn, TRUE);
    Gvec *v = gsl_vector_calloc(static_cast<size_t>(t->nr));
    for (int i = 0; i < t->nr; i++) gsl_vector_set(v, static_cast<size_t>(i), Table_get_double(t.get(), i, 0));
    return v;
}
