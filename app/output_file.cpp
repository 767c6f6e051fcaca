// Safe replacement of the output file: temporary file in the same folder with
// the target's permission bits, fsync, then rename; in-place writing otherwise.
#include "app/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file a signal handler must remove. A static buffer, since the
// handler may use nothing that allocates or locks; empty when there is none.
char pendingPath[8192];
volatile sig_atomic_t pendingSet = 0;

constexpr int cleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

extern "C" void removePendingAndDie(int signal)
{
    if (pendingSet) ::unlink(pendingPath);
    // SA_RESETHAND restored the default action; the signal is blocked until the
    // handler returns and then ends the process with the conventional status.
    ::raise(signal);
}

void installHandlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : cleanupSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (int other : cleanupSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(signal, &action, nullptr);
    }
}

// Keeps the handlers out while the pending path and the file system disagree.
class SignalBlock {
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : cleanupSignals) sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool OutputFile::open(const std::string& requested)
{
    std::string name = requested;
    struct stat existing {};
    bool exists = ::lstat(name.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        // Replace the file the link names, beside it, and keep the link.
        if (char* resolved = ::realpath(name.c_str(), nullptr)) {
            name = resolved;
            std::free(resolved);
            exists = ::lstat(name.c_str(), &existing) == 0;
        }
    }
    name_ = name;
    if (!exists || S_ISREG(existing.st_mode)) {
        size_t slash = name.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        std::string pattern = folder + "." + base + ".tricrunch-XXXXXX";
        if (pattern.size() < sizeof pendingPath) {
            installHandlers();
            SignalBlock block;
            std::memcpy(pendingPath, pattern.c_str(), pattern.size() + 1);
            int fd = ::mkstemp(pendingPath);
            if (fd >= 0) {
                pendingSet = 1;
                mode_t mode;
                if (exists) {
                    mode = existing.st_mode & 07777;
                    // Keep the owner when replacing someone else's file (as root).
                    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
                    }
                } else {
                    mode_t mask = ::umask(0);
                    ::umask(mask);
                    mode = 0666 & ~mask;
                }
                ::fchmod(fd, mode);
                fd_ = fd;
                temp_ = pendingPath;
                return true;
            }
            pendingPath[0] = '\0';
        }
        if (exists && openStaged(name)) return true;
    }
    // No temporary file possible (or not a regular file): write the target itself.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd_ >= 0;
}

bool OutputFile::openStaged(const std::string& name)
{
    // Only when the target itself may be written: otherwise the caller's open
    // reports why it cannot.
    int target = ::open(name.c_str(), O_WRONLY);
    if (target < 0) return false;
    ::close(target);
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    int fd = ::open(folder, O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    fd_ = fd;
    staged_ = true;
    return true;
}

bool OutputFile::copyStaged()
{
    int target = ::open(name_.c_str(), O_WRONLY | O_TRUNC);
    if (target < 0) return false;
    bool ok = ::lseek(fd_, 0, SEEK_SET) == 0;
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(target, buffer, static_cast<size_t>(n));
    }
    int saved = errno;
    if (::close(target) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

bool OutputFile::commit()
{
    if (fd_ < 0) return true;
    int fd = fd_;
    if (staged_) {
        bool ok = copyStaged();
        int saved = errno;
        discard();
        errno = saved;
        return ok;
    }
    fd_ = -1;
    if (temp_.empty()) return ::close(fd) == 0;
    // The data must be on disk before the old file disappears.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    {
        SignalBlock block;
        if (ok && ::rename(temp_.c_str(), name_.c_str()) != 0) {
            ok = false;
            saved = errno;
        }
        if (!ok) ::unlink(temp_.c_str());
        pendingSet = 0;
    }
    temp_.clear();
    errno = saved;
    return ok;
}

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    staged_ = false;
    if (!temp_.empty()) {
        SignalBlock block;
        ::unlink(temp_.c_str());
        pendingSet = 0;
    }
    temp_.clear();
}
