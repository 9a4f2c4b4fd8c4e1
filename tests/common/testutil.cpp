#include "tests/common/testutil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

namespace {

void remove_tree(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chmod(p.c_str(), 0700);
                remove_tree(p);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

std::string slurp_fd(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

/* The directory every TempDir of a test process lies in, made by its first TempDir and removed
 * with its contents when that process ends normally. A death test's child (under the threadsafe
 * style a fresh run of the test program, ending with _exit, so no destructor of it runs) finds it
 * in KORVEL_TEST_ROOT and makes its directories there: they go with the parent's. */
pid_t test_root_owner = 0;
std::string test_root_path;

void test_root_remove(void)
{
    if (getpid() == test_root_owner) remove_tree(test_root_path);
}

const std::string &test_root()
{
    if (!test_root_path.empty()) return test_root_path;
    const char *inherited = getenv("KORVEL_TEST_ROOT");
    if (inherited != nullptr && *inherited != '\0') {
        test_root_path = inherited;
        return test_root_path;
    }
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    }
    test_root_path = buf.data();
    test_root_owner = getpid();
    setenv("KORVEL_TEST_ROOT", test_root_path.c_str(), 1);
    atexit(test_root_remove);
    return test_root_path;
}

}  // namespace

TempDir::TempDir()
{
    std::string tmpl = test_root() + "/dir-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    }
    path_ = buf.data();
}

TempDir::~TempDir()
{
    chmod(path_.c_str(), 0700);
    remove_tree(path_);
}

std::map<std::string, std::string> files_in(const std::string &dir)
{
    std::map<std::string, std::string> f;
    for (const std::string &n : list_dir(dir)) f[n] = read_file(dir + "/" + n);
    return f;
}

int start_program(const std::string &exe, const std::string &dir, const std::string &err_path,
                  const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    const char *err = err_path.empty() ? "/dev/null" : err_path.c_str();
    /* made here, so that it is there however early the program is stopped */
    int efd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int exec_pipe[2];
    if (efd < 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot open " << err << " or a pipe: " << strerror(errno);
        if (efd >= 0) close(efd);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(exec_pipe[0]);
        if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout) || dup2(efd, 2) < 0) _exit(127);
        for (const std::string &kv : env) {
            size_t eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), eq == std::string::npos ? "" : kv.c_str() + eq + 1, 1);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        const int e = errno;
        if (write(exec_pipe[1], &e, sizeof e) < 0) _exit(127);
        _exit(127);
    }
    close(efd);
    close(exec_pipe[1]);
    /* the pipe closes at the exec (nothing read) or carries the errno of a failed one */
    int e = 0;
    ssize_t n;
    while ((n = read(exec_pipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(exec_pipe[0]);
    EXPECT_EQ(n, 0) << "cannot run " << exe << ": " << strerror(e);
    return static_cast<int>(pid);
}

int wait_program(int pid)
{
    int st = 0;
    while (waitpid(static_cast<pid_t>(pid), &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

int stop_program(int pid, int sig)
{
    kill(static_cast<pid_t>(pid), sig);
    return wait_program(pid);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f.good()) << "cannot write " << path;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << "cannot read " << path;
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_program(const std::string &exe, const std::string &dir,
                      const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    RunResult r{-1, 0, "", "", 0.0};
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-run-XXXXXX";
    std::vector<char> ob(tmpl.begin(), tmpl.end()), eb(tmpl.begin(), tmpl.end());
    ob.push_back('\0');
    eb.push_back('\0');
    int o = mkstemp(ob.data()), e = mkstemp(eb.data());
    std::string outp = ob.data(), errp = eb.data();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    if (o >= 0) close(o);
    if (e >= 0) close(e);
    int st = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    int fo = open(outp.c_str(), O_RDONLY), fe = open(errp.c_str(), O_RDONLY);
    if (fo >= 0) {
        r.out = slurp_fd(fo);
        close(fo);
    }
    if (fe >= 0) {
        r.err = slurp_fd(fe);
        close(fe);
    }
    unlink(outp.c_str());
    unlink(errp.c_str());
    return r;
}

RunResult run_in_child(const std::function<void()> &fn)
{
    TempDir d;
    std::string out = d.file("out"), err = d.file("err");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
        fn();
        fflush(nullptr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r{-1, 0, read_file(out), read_file(err), 0.0};
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

std::string program_path(const std::string &name)
{
    std::string p = std::string(KORVEL_BIN_DIR) + "/apps/" + name;
    if (name == "korvel-sim" || name == "korvel-settings") p = std::string(KORVEL_BIN_DIR) + "/tools/" + name;
    return p;
}

std::string shared_data(const std::string &rel) { return std::string(KORVEL_SHARED_DIR) + "/" + rel; }

std::string source_path(const std::string &rel) { return std::string(KORVEL_SOURCE_DIR) + "/" + rel; }

void expect_fuzz_inputs_end_normally(const std::string &target, int (*fn)(const uint8_t *, size_t))
{
    int nseed = 0;
    for (const std::string kind : {"corpus", "regressions"}) {
        const std::string dir = source_path("fuzz/" + kind + "/" + target);
        for (const std::string &f : list_dir(dir)) {
            const std::string bytes = read_file(dir + "/" + f);
            TempDir tmp;
            RunResult r = run_in_child([&] {
                setenv("TMPDIR", tmp.path().c_str(), 1);
                fn(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            });
            EXPECT_EQ(r.signal, 0) << kind << "/" << target << "/" << f << ":\n" << r.err;
            EXPECT_EQ(r.status, 0) << kind << "/" << target << "/" << f << ":\n" << r.err;
            nseed += kind == "corpus";
        }
    }
    EXPECT_GT(nseed, 0) << "no seed inputs in " << source_path("fuzz/corpus/" + target);
}

/* A data file of nobj genes from a two-state model, two replicates; replicate 2 leaves out time
 * point 3. */
std::string small_data_text(int nobj, unsigned long seed)
{
    const int ntp = 7;
    gsl_rng *g = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(g, seed);
    std::vector<std::vector<double>> H(static_cast<size_t>(nobj), std::vector<double>(2));
    for (auto &row : H)
        for (double &h : row) h = gsl_ran_gaussian(g, 1.0);
    std::vector<std::string> lab, tim;
    std::vector<std::vector<double>> cols;
    for (int rep = 1; rep <= 2; rep++) {
        double x[2] = {1.3, -0.7};
        for (int t = 1; t <= ntp; t++) {
            double n0 = 0.8 * x[0] - 0.3 * x[1] + gsl_ran_gaussian(g, 1.0);
            double n1 = 0.2 * x[0] + 0.6 * x[1] + gsl_ran_gaussian(g, 1.0);
            x[0] = n0;
            x[1] = n1;
            if (rep == 2 && t == 3) continue;
            std::vector<double> y(static_cast<size_t>(nobj));
            for (int i = 0; i < nobj; i++)
                y[i] = H[i][0] * x[0] + H[i][1] * x[1] + gsl_ran_gaussian(g, 0.4);
            cols.push_back(y);
            lab.push_back("rep" + std::to_string(rep));
            tim.push_back(std::to_string(t));
        }
    }
    gsl_rng_free(g);
    std::ostringstream s;
    s << "replicate";
    for (auto &l : lab) s << '\t' << l;
    s << "\ntime";
    for (auto &t : tim) s << '\t' << t;
    s << '\n';
    s.precision(10);
    for (int i = 0; i < nobj; i++) {
        s << "g" << i;
        for (auto &c : cols) s << '\t' << c[i];
        s << '\n';
    }
    return s.str();
}

std::string with_gene_names(const std::string &data, const std::map<int, std::string> &names)
{
    std::string out;
    int line = 0;
    for (size_t p = 0; p < data.size(); line++) {
        size_t q = data.find('\n', p);
        std::string l = data.substr(p, q - p);
        auto it = names.find(line);
        if (it != names.end()) l = it->second + l.substr(l.find('\t'));
        out += l + "\n";
        p = q == std::string::npos ? data.size() : q + 1;
    }
    return out;
}
