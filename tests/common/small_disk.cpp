#include "tests/common/small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

bool private_mounts()
{
    static const bool ok = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ok;
}

SmallDisk::SmallDisk(size_t bytes)
{
    std::string opt = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opt.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

bool SmallDisk::make_read_only()
{
    return mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallDisk::leave_free(unsigned long pages)
{
    struct statvfs st;
    if (statvfs(path().c_str(), &st) != 0 || st.f_bavail < pages) return false;
    write_file(path() + "/filler", std::string((st.f_bavail - pages) * st.f_bsize, 'f'));
    return statvfs(path().c_str(), &st) == 0 && st.f_bavail == pages;
}
