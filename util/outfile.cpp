#include "util/outfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/util.h"

namespace {

/* Temporary files not yet committed; removed when the program exits early. */
std::vector<std::string> *pending = nullptr;

/* With deferred publishing: the complete files still under their temporary names, in the order
 * they were committed, each with its final name. */
bool defer_publish = false;
std::vector<std::pair<std::string, std::string>> ready;

void remove_pending(void)
{
    if (pending == nullptr) return;
    for (const std::string &p : *pending) unlink(p.c_str());
    pending->clear();
}

void pending_forget(const char *tmp)
{
    for (size_t k = 0; k < pending->size(); k++) {
        if ((*pending)[k] == tmp) {
            pending->erase(pending->begin() + static_cast<long>(k));
            return;
        }
    }
}

[[noreturn]] void fail(const char *what, const char *path, int err)
{
    util_user_failure("Cannot %s result file \"%s\": %s.", what, path, strerror(err));
}

}  // namespace

OutFile *OutFile_open(const char *path)
{
    REQUIRE(path != nullptr);
    if (pending == nullptr) {
        pending = new std::vector<std::string>();
        util_set_failure_hook(remove_pending);
    }
    std::string tmpl = std::string(path) + ".tmp.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) fail("create", path, errno);
    /* mkstemp creates the file private; give it the mode an ordinary fopen would. */
    mode_t um = umask(0);
    umask(um);
    fchmod(fd, 0666 & ~um);
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        int err = errno;
        close(fd);
        unlink(buf.data());
        fail("create", path, err);
    }
    OutFile *of = util_calloc_of<OutFile>();
    of->fp = fp;
    of->path = strdup(path);
    of->tmp = strdup(buf.data());
    REQUIRE(of->path != nullptr && of->tmp != nullptr);
    pending->push_back(of->tmp);
    return of;
}

FILE *OutFile_fp(const OutFile *of)
{
    REQUIRE(of != nullptr);
    REQUIRE(of->fp != nullptr);
    return of->fp;
}

static void OutFile_release(OutFile *of)
{
    pending_forget(of->tmp);
    free(of->path);
    free(of->tmp);
    free(of);
}

void OutFile_commit(OutFile *of)
{
    REQUIRE(of != nullptr);
    REQUIRE(of->fp != nullptr);
    bool bad = ferror(of->fp) != 0;
    int err = EIO;
    if (fflush(of->fp) != 0) {
        bad = true;
        err = errno;
    }
    if (fclose(of->fp) != 0 && !bad) {
        bad = true;
        err = errno;
    }
    of->fp = nullptr;
    if (!bad && defer_publish) {
        ready.emplace_back(of->tmp, of->path);
        free(of->path);
        free(of->tmp);
        free(of);
        return;
    }
    if (!bad && rename(of->tmp, of->path) != 0) {
        bad = true;
        err = errno;
    }
    if (bad) {
        unlink(of->tmp);
        std::string path = of->path;
        OutFile_release(of);
        fail("write", path.c_str(), err);
    }
    OutFile_release(of);
}

void OutFile_defer_publish(void) { defer_publish = true; }

void OutFile_publish(void)
{
    for (const auto &f : ready) {
        if (rename(f.first.c_str(), f.second.c_str()) != 0) fail("write", f.second.c_str(), errno);
        pending_forget(f.first.c_str());
    }
    ready.clear();
}
