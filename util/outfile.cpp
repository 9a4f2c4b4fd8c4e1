#include "util/outfile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/util.h"

namespace {

/* Temporary files not published yet: n paths (owned) in a plain array, so that the signal handler
 * can walk it. Every change happens with the caught signals blocked, so the handler never sees
 * it half done. */
char **pending = nullptr;
size_t npending = 0, capa_pending = 0;

/* With deferred publishing: the complete files still under their temporary names, in the order
 * they were committed, each with its final name. */
bool defer_publish = false;
std::vector<std::pair<std::string, std::string>> ready;

const int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};

/* While holding, the handler only records the first signal in held; see OutFile_catch_signals. */
volatile sig_atomic_t holding = 0;
volatile sig_atomic_t held = 0;

/* TRUE from OutFile_finish_with_publish to the next set put in place, which then turns holding on. */
bool finish_with_publish = false;

/* Blocks the caught signals for the life of the object. */
struct SignalsBlocked {
    sigset_t old;
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : caught_signals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void remove_pending(void)
{
    SignalsBlocked b;
    for (size_t k = 0; k < npending; k++) {
        unlink(pending[k]);
        free(pending[k]);
    }
    npending = 0;
}

/* A signal that ends the program while result files are unfinished: removes them (unlink and
 * write only, which are safe in a handler), says so in one line and exits with 128 + the signal. */
extern "C" void on_signal(int sig)
{
    if (holding) {
        if (held == 0) held = sig;
        return;
    }
    for (size_t k = 0; k < npending; k++) unlink(pending[k]);
    char msg[] = "Interrupted by signal NN: unfinished result files removed, earlier ones left as they were.\n";
    char *nn = strstr(msg, "NN");
    nn[0] = static_cast<char>('0' + sig / 10 % 10);
    nn[1] = static_cast<char>('0' + sig % 10);
    if (sig < 10) memmove(nn, nn + 1, strlen(nn + 1) + 1);
    ssize_t w = write(2, msg, strlen(msg));
    (void)w;
    _exit(128 + sig);
}

void pending_add(const char *tmp)
{
    char *copy = strdup(tmp);
    REQUIRE(copy != nullptr);
    SignalsBlocked b;
    if (npending == capa_pending) {
        size_t capa = capa_pending == 0 ? 16 : 2 * capa_pending;
        char **grown = static_cast<char **>(util_calloc(capa, sizeof(char *)));
        if (npending > 0) memcpy(grown, pending, npending * sizeof(char *));
        free(pending);
        pending = grown;
        capa_pending = capa;
    }
    pending[npending++] = copy;
}

void pending_forget(const char *tmp)
{
    SignalsBlocked b;
    for (size_t k = 0; k < npending; k++) {
        if (strcmp(pending[k], tmp) == 0) {
            free(pending[k]);
            memmove(pending + k, pending + k + 1, (npending - k - 1) * sizeof(char *));
            npending--;
            return;
        }
    }
}

/* Once, at the first result file or at OutFile_catch_signals: the failure hook and the handler of
 * SIGINT, SIGTERM and SIGHUP (a signal the user set to be ignored stays ignored). */
void install_cleanup(void)
{
    static bool done = false;
    if (done) return;
    done = true;
    util_set_failure_hook(remove_pending);
    for (int sig : caught_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        /* a held signal lets a write that waits (on a full pipe, say) go on */
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int other : caught_signals) sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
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
    install_cleanup();
    std::string tmpl = std::string(path) + ".tmp.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd;
    {
        /* a signal between the creation and the record of the file would leave it behind */
        SignalsBlocked b;
        fd = mkstemp(buf.data());
        if (fd >= 0) pending_add(buf.data());
    }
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
        pending_forget(buf.data());
        fail("create", path, err);
    }
    OutFile *of = util_calloc_of<OutFile>();
    of->fp = fp;
    of->path = strdup(path);
    of->tmp = strdup(buf.data());
    REQUIRE(of->path != nullptr && of->tmp != nullptr);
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

void OutFile_note_error(OutFile *of, int err)
{
    REQUIRE(of != nullptr);
    if (of->err == 0) of->err = err;
}

void OutFile_commit(OutFile *of)
{
    REQUIRE(of != nullptr);
    REQUIRE(of->fp != nullptr);
    bool bad = ferror(of->fp) != 0;
    int err = of->err != 0 ? of->err : EIO;
    if (fflush(of->fp) != 0) {
        bad = true;
        err = errno;
    }
    if (fclose(of->fp) != 0 && !bad) {
        bad = true;
        err = errno;
    }
    of->fp = nullptr;
    if (bad) {
        unlink(of->tmp);
        std::string path = of->path;
        OutFile_release(of);
        fail("write", path.c_str(), err);
    }
    /* complete: into the set, which goes into place now unless publishing is deferred */
    ready.emplace_back(of->tmp, of->path);
    free(of->path);
    free(of->tmp);
    free(of);
    if (!defer_publish) OutFile_publish();
}

void OutFile_write_text(const char *path, const std::string &text)
{
    OutFile *of = OutFile_open(path);
    /* a string longer than the stream's buffer is written past it: its errno is noted here */
    if (fwrite(text.data(), 1, text.size(), of->fp) != text.size()) OutFile_note_error(of, errno);
    OutFile_commit(of);
}

void OutFile_remove_stale(const char *path)
{
    REQUIRE(path != nullptr);
    const std::string p = path;
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? p : p.substr(slash + 1)) + ".tmp.";
    DIR *dp = opendir(dir.c_str());
    if (dp == nullptr) return;
    std::vector<std::string> stale;
    while (const struct dirent *e = readdir(dp)) {
        const std::string n = e->d_name;
        if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
        bool mkstemp_name = true;
        for (size_t k = prefix.size(); k < n.size(); k++)
            mkstemp_name = mkstemp_name && (isalnum(static_cast<unsigned char>(n[k])) != 0);
        if (mkstemp_name) stale.push_back(slash == std::string::npos ? n : dir + n);
    }
    closedir(dp);
    for (const std::string &f : stale) unlink(f.c_str());
}

void OutFile_catch_signals(int hold)
{
    REQUIRE(hold == TRUE || hold == FALSE);
    {
        SignalsBlocked b;
        holding = hold;
    }
    install_cleanup();
}

int OutFile_held_signal(void) { return held; }

int OutFile_stop_holding(void)
{
    SignalsBlocked b;
    holding = 0;
    return held;
}

void OutFile_defer_publish(void) { defer_publish = true; }

void OutFile_publish(void) { OutFile_publish_removing(nullptr, 0); }

void OutFile_finish_with_publish(void) { finish_with_publish = true; }

/* The directory part of path ("." for none). */
static std::string OutFile_dir_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* The errno a rename onto path would fail with because of what stands there, 0 when nothing is in
 * the way: a directory (EISDIR), a mount point (EBUSY), a file of another user in a sticky
 * directory of another user (EPERM). */
static int OutFile_in_the_way(const std::string &path)
{
    struct stat st, dir;
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const std::string d = OutFile_dir_of(path);
    if (stat(d.c_str(), &dir) != 0) return 0;
    if (st.st_dev != dir.st_dev) return EBUSY;
    struct statx sx, sd;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        statx(AT_FDCWD, d.c_str(), 0, STATX_MNT_ID, &sd) == 0 && (sx.stx_mask & sd.stx_mask & STATX_MNT_ID) != 0 &&
        sx.stx_mnt_id != sd.stx_mnt_id)
        return EBUSY;
    const uid_t me = geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me) return EPERM;
    return 0;
}

void OutFile_publish_removing(const char *const *obsolete, int n)
{
    REQUIRE(obsolete != nullptr || n == 0);
    /* every target first, so that a set goes into place whole or not at all */
    for (const auto &f : ready)
        if (int err = OutFile_in_the_way(f.second)) fail("write", f.second.c_str(), err);
    /* every file on the disk before its rename, so that a power cut never leaves a published file
     * empty (a file that cannot be synced, EINVAL, is taken as it is); a signal meanwhile still
     * removes the whole set */
    for (const auto &f : ready) {
        const int fd = open(f.first.c_str(), O_RDONLY | O_CLOEXEC);
        const int err = fd < 0 ? errno : fsync(fd) != 0 && errno != EINVAL ? errno : 0;
        if (fd >= 0) close(fd);
        if (err != 0) fail("write", f.second.c_str(), err);
    }
    /* the whole set goes into place before a signal is taken */
    SignalsBlocked b;
    std::set<std::string> dirs;
    for (const auto &f : ready) {
        if (rename(f.first.c_str(), f.second.c_str()) != 0) fail("write", f.second.c_str(), errno);
        pending_forget(f.first.c_str());
        dirs.insert(OutFile_dir_of(f.second));
    }
    ready.clear();
    /* the renames on the disk before what the set supersedes goes; a directory that cannot be
     * synced leaves its files in place all the same */
    for (const std::string &d : dirs) {
        int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)fsync(fd);
        close(fd);
    }
    for (int k = 0; k < n; k++) unlink(obsolete[k]);
    if (finish_with_publish) {
        finish_with_publish = false;
        holding = 1;
    }
}
