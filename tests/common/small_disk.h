/* SmallDisk: a tmpfs of a given size over a fresh temporary directory, for tests of result files
 * on a full or read-only disk. It is mounted in a mount namespace of the test process alone (root
 * only); a test skips where that is not possible. */
#ifndef KORVEL_TESTS_SMALL_DISK_H
#define KORVEL_TESTS_SMALL_DISK_H

#include <cstddef>
#include <string>

#include "tests/common/testutil.h"

/* Moves this test process into a mount namespace of its own, once; false when not allowed. */
bool private_mounts();

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk(); /* unmounts */
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &path() const { return dir_.path(); }
    bool make_read_only();
    /* Fills the disk with the file "filler" that leaves exactly `pages` blocks free; false when it
     * cannot. */
    bool leave_free(unsigned long pages);

private:
    TempDir dir_;
    bool mounted_ = false;
};

#endif
