/* Replays the inputs kept for the fuzz targets of the readers: every seed of fuzz/corpus/ and
 * every case a fuzzer once found (fuzz/regressions/), each through the same target function in a
 * child process, which must end normally; a fault found by a target aborts it. */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

struct Target {
    const char *name;
    int (*fn)(const uint8_t *, size_t);
};

TEST(FuzzRegressions, EveryKeptInputEndsNormally)
{
    const std::vector<Target> targets = {
        {"table", korvel_fuzz::table}, {"data", korvel_fuzz::data}, {"matrix", korvel_fuzz::matrix}};
    for (const Target &t : targets) {
        int nseed = 0;
        for (const char *kind : {"corpus", "regressions"}) {
            const std::string dir = source_path(std::string("fuzz/") + kind + "/" + t.name);
            for (const std::string &f : list_dir(dir)) {
                const std::string bytes = read_file(dir + "/" + f);
                TempDir tmp;
                RunResult r = run_in_child([&] {
                    setenv("TMPDIR", tmp.path().c_str(), 1);
                    t.fn(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
                });
                EXPECT_EQ(r.signal, 0) << kind << "/" << t.name << "/" << f << ":\n" << r.err;
                EXPECT_EQ(r.status, 0) << kind << "/" << t.name << "/" << f << ":\n" << r.err;
                nseed += std::string(kind) == "corpus";
            }
        }
        EXPECT_GT(nseed, 0) << "no seed inputs for " << t.name;
    }
}

}  // namespace
