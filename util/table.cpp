#include "util/table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/util.h"

Table *Table_read(const char *path)
{
    REQUIRE(path != nullptr);
    FILE *fp = fopen_e(path, "r");
    Table *t = static_cast<Table *>(calloc(1, sizeof(Table)));
    REQUIRE(t != nullptr);
    t->cells = Array_new(50);
    int nline = 0, ncol = 0;
    while (Str *line = Str_dos_get_line(fp)) {
        Array *cells = Str_tab_separate(line);
        int n = Array_get_size(cells);
        if (nline == 0) ncol = n;
        if (n != ncol) {
            printf("The cloumn size of line %d is ", nline + 1);
            printf("different from preceding lines. Abort.\n");
            util_exit_failure();
        }
        Array_append(t->cells, cells);
        Array_envelope_free(cells);
        Str_free(line);
        nline++;
    }
    t->nc = ncol;
    t->nr = nline;
    fclose(fp);
    return t;
}

void Table_free(Table *t)
{
    REQUIRE(t != nullptr);
    Array_free(t->cells, Str_free_a);
    free(t);
}

int Table_get_nrow(const Table *t)
{
    REQUIRE(t != nullptr);
    REQUIRE(t->nr > 0);
    return t->nr;
}

int Table_get_ncol(const Table *t)
{
    REQUIRE(t != nullptr);
    REQUIRE(t->nc > 0);
    return t->nc;
}

Str *Table_get(const Table *t, int i, int j)
{
    REQUIRE(0 <= i && i < Table_get_nrow(t));
    REQUIRE(0 <= j && j < Table_get_ncol(t));
    return static_cast<Str *>(Array_get(t->cells, i * t->nc + j));
}

char *Table_to_Cstr(const Table *t, int i, int j) { return Str_to_Cstr(Table_get(t, i, j)); }

int Table_get_int(const Table *t, int i, int j) { return Str_to_int(Table_get(t, i, j)); }

double Table_get_double(const Table *t, int i, int j) { return Str_to_double(Table_get(t, i, j)); }

int Table_get_bool(const Table *t, int i, int j)
{
    char *c = Table_to_Cstr(t, i, j);
    int v;
    if (strcmp(c, "TRUE") == 0) {
        v = TRUE;
    } else if (strcmp(c, "FALSE") == 0) {
        v = FALSE;
    } else {
        printf("Boolean values must be \"TRUE\" or \"FALSE\". ");
        printf("Abort. \n");
        util_exit_failure();
    }
    free(c);
    return v;
}
