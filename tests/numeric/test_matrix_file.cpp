/* The model-file format: what the writers put in a file, what the readers make of it, and the
 * messages of the checked readers. */
#include "numeric/matrix_file.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "tests/numeric/builders.h"

namespace {

TEST(MygslFiles, WriteFormatAndReadBack)
{
    TempDir d;
    Own<Gmat> m = mat(2, 2, {1, -0.5, 0.25, 2});
    mygsl_matrix_write(d.file("m.dat").c_str(), m.get());
    EXPECT_EQ(read_file(d.file("m.dat")), "1.000000000000000\t-0.500000000000000\n0.250000000000000\t2.000000000000000\n");
    // With 15 decimals the last two values are written as zeros, and only the minus sign of the
    // second survives.
    Own<Gvec> v = vec({3, -1, 0.1, 1e-20, -1e-20});
    mygsl_vector_write(d.file("v.dat").c_str(), v.get());
    EXPECT_EQ(read_file(d.file("v.dat")),
              "3.000000000000000\n-1.000000000000000\n0.100000000000000\n0.000000000000000\n-0.000000000000000\n");
    Own<Gmat> col(gsl_matrix_calloc(5, 1));
    gsl_matrix_set_col(col.get(), 0, v.get());
    mygsl_matrix_write(d.file("c.dat").c_str(), col.get());
    EXPECT_EQ(read_file(d.file("c.dat")), read_file(d.file("v.dat"))) << "a vector file is the n x 1 matrix file";

    Own<Gvec> back(mygsl_vector_read(d.file("v.dat").c_str()));
    ASSERT_EQ(back->size, 5u);
    // Negative zero compares equal to zero, so only the sign bit shows that the reader kept the
    // minus.
    EXPECT_TRUE(std::signbit(gsl_vector_get(back.get(), 4)));
    // Read as a matrix, the same file must come back with 5 rows and 1 column.
    Own<Gmat> asmat(mygsl_matrix_read(d.file("v.dat").c_str()));
    EXPECT_EQ(asmat->size1, 5u);
    EXPECT_EQ(asmat->size2, 1u);

    Own<Gmat> r = mat(2, 3, {0.123456789012345678, -0.98765432109876543, 0.5, -1e-3, 0.3333333333333333, -0.7071067811865476});
    mygsl_matrix_write(d.file("r.dat").c_str(), r.get());
    std::string text = read_file(d.file("r.dat"));
    std::string crlf;
    // The same text with carriage returns before the line feeds must give the same shape and
    // values.
    for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    write_file(d.file("crlf.dat"), crlf);
    for (const char *f : {"r.dat", "crlf.dat"}) {
        Own<Gmat> rb(mygsl_matrix_read(d.file(f).c_str()));
        // The shape is asserted, not merely expected, because the loop below indexes six elements
        // of the result.
        ASSERT_EQ(rb->size1, 2u);
        ASSERT_EQ(rb->size2, 3u);
        // Rounding to 15 decimals moves a value by up to 0.5e-15, so exact equality cannot be
        // asked for.
        for (size_t k = 0; k < 6; k++) EXPECT_NEAR(rb->data[k], r->data[k], 1e-15) << f;
    }
}

TEST(MygslFilesDeathTest, MalformedFilesStop)
{
    TempDir d;
    write_file(d.file("two.dat"), "1.0\t2.0\n3.0\t4.0\n");
    EXPECT_EXIT(mygsl_vector_read(d.file("two.dat").c_str()), testing::ExitedWithCode(1),
                "precondition failed: Table_get_ncol\\(t\\) == 1");
    write_file(d.file("empty.dat"), "");
    EXPECT_EXIT(mygsl_matrix_read(d.file("empty.dat").c_str()), testing::ExitedWithCode(1), "t->nr > 0");
    // The empty line at the end counts as a third line whose width differs from the two columns
    // before it.
    write_file(d.file("tail.dat"), "1.0\t2.0\n3.0\t4.0\n\n");
    // This message goes to standard output, while EXPECT_EXIT matches standard error only, so the
    // reader runs in a child that captures both.
    RunResult r = run_in_child([&] { Own<Gmat> m(mygsl_matrix_read(d.file("tail.dat").c_str())); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The cloumn size of line 3 is different from preceding lines. Abort.\n");
}

TEST(MygslFilesDeathTest, CheckedReadersNameTheFileAndTheCell)
{
    struct Case {
        bool vector;
        std::string bytes, message; /* message after the quoted file name */
    };
    // Lines and columns in the messages count from 1: the x in the fourth case is the second value
    // of the second line. A file of bare line ends counts as empty, 1.5abc is refused although it
    // begins with a number, and -1e999 is well formed but beyond the range of a double.
    const std::vector<Case> cases = {
        {false, "", " holds no values."},
        {true, "\n\n", " holds no values."},
        {true, "1.0\t2.0\n3.0\t4.0\n", " has 2 values per line; it must hold one value per line."},
        {false, "1.5\t2\n3\tx\n", ", line 2, column 2: value \"x\" is not a decimal number."},
        {true, "0.25\n1.5abc\n", ", line 2, column 1: value \"1.5abc\" is not a decimal number."},
        {false, "nan\n", ", line 1, column 1: value \"nan\" is not a decimal number."},
        {true, "2\n-1e999\n", ", line 2, column 1: value \"-1e999\" is too large in magnitude to be a finite number."},
    };
    for (const Case &c : cases) {
        TempDir d;
        std::string fn = d.file("m.dat");
        write_file(fn, c.bytes);
        RunResult r = run_in_child([&] {
            if (c.vector) {
                Own<Gvec> v(mygsl_vector_read_checked(fn.c_str()));
            } else {
                Own<Gmat> m(mygsl_matrix_read_checked(fn.c_str()));
            }
        });
        EXPECT_EQ(r.status, 1) << c.bytes;
        // The whole of standard error is compared, so the reader may print nothing besides this
        // one message, which begins with the kind of file and its full path.
        EXPECT_EQ(r.err, std::string(c.vector ? "Vector" : "Matrix") + " file \"" + fn + "\"" + c.message + "\n")
            << c.bytes;
    }
    /* well-formed files read as the plain readers read them */
    TempDir d;
    // Blanks around a value, exponents and carriage returns are all accepted by the checked
    // reader.
    write_file(d.file("ok.dat"), " 1.25\t-3e-2 \r\n0.5\t7\r\n");
    Own<Gmat> m(mygsl_matrix_read_checked(d.file("ok.dat").c_str())), p(mygsl_matrix_read(d.file("ok.dat").c_str()));
    ASSERT_EQ(m->size1, 2u);
    ASSERT_EQ(m->size2, 2u);
    EXPECT_TRUE(gsl_matrix_equal(m.get(), p.get()));
    // Exact equality holds because -3e-2 and -0.03 denote the same decimal number and so convert
    // to the same double.
    EXPECT_EQ(gsl_matrix_get(m.get(), 0, 1), -0.03);
}

}  // namespace
