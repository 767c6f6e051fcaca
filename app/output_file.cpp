// Putting the output in place: a temporary file renamed over the target, a
// staged copy into a target that must keep its identity, or in-place writing.
#include "app/output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// What a signal handler must do, kept in static buffers since the handler may
// use nothing that allocates or locks: the temporary name to remove, and the
// message for a target that a copy has begun to overwrite.
char pendingPath[8192];
volatile sig_atomic_t pendingSet = 0;
char copyMessage[8400];
size_t copyMessageLength = 0;
volatile sig_atomic_t copying = 0;

constexpr int cleanupSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGXFSZ,
                                  SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

extern "C" void removePendingAndDie(int signal)
{
    if (pendingSet) ::unlink(pendingPath);
    if (copying) {
        ssize_t ignored = ::write(STDERR_FILENO, copyMessage, copyMessageLength);
        (void)ignored;
    }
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

// Closes fd; false with errno set when that or an earlier step (ok) failed,
// the earlier error kept.
bool closeKeepingError(int fd, bool ok)
{
    int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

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

// The folder a name lies in, as a path to open.
std::string folderOf(const std::string& name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Whether the file a dangling link names could be created: its folder exists
// and takes new files. errno is set when not.
bool canCreateThrough(const std::string& link)
{
    std::string path = link;
    // A chain of links, as far as the system itself would follow one.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) break;
        std::vector<char> target(static_cast<size_t>(entry.st_size > 0 ? entry.st_size : 4096) + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n < 0) return false;
        const std::string to(target.data(), static_cast<size_t>(n));
        path = !to.empty() && to[0] == '/' ? to : folderOf(path) + "/" + to;
    }
    return ::access(folderOf(path).c_str(), W_OK | X_OK) == 0;
}

// An unnamed file in folder, or -1.
int unnamedFile(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a name that lives only for a moment.
    std::string pattern = folder + "/.tricrunch-XXXXXX";
    if (pattern.size() >= sizeof pendingPath) return -1;
    installHandlers();
    SignalBlock block;
    std::memcpy(pendingPath, pattern.c_str(), pattern.size() + 1);
    fd = ::mkostemp(pendingPath, O_CLOEXEC);
    if (fd >= 0) ::unlink(pendingPath);
    return fd;
}

// The standard descriptor, open for writing, that already is `file`; or -1.
int standardDescriptorOf(const struct stat& file)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) return fd;
    }
    return -1;
}

}  // namespace

bool isFileOfDescriptor(int fd, const std::string& name)
{
    struct stat open {}, named {};
    if (::fstat(fd, &open) != 0 || ::stat(name.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino && !S_ISCHR(open.st_mode);
}

bool OutputFile::open(const std::string& name)
{
    installHandlers();
    name_ = name;
    struct stat entry {}, file {};
    bool hasEntry = ::lstat(name.c_str(), &entry) == 0;
    bool exists = ::stat(name.c_str(), &file) == 0;
    bool missing = !exists && errno == ENOENT;
    bool isLink = hasEntry && S_ISLNK(entry.st_mode);
    const std::string folder = folderOf(name);

    if (exists) {
        // `name >> log` style names: the shell has opened the file already,
        // with the mode (appending, say) the user meant.
        int standard = standardDescriptorOf(file);
        if (standard >= 0) {
            mode_ = Mode::Direct;
            fd_ = standard;
            return true;
        }
    }
    if (exists && S_ISREG(file.st_mode)) {
        // Refused as the shell would refuse it: read-only files among others.
        int target = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (target < 0) return false;
        // Someone else's file would change owner, and a sticky folder would
        // refuse the rename; a hard link or a symbolic link would be cut off.
        bool keepIdentity = isLink || file.st_uid != ::geteuid() || file.st_nlink > 1;
        if (!keepIdentity && openRename(folder, true, file.st_mode & 07777, file.st_gid)) {
            ::close(target);
            return true;
        }
        target_ = target;
        if (openCopy(folder)) return true;
        // No temporary file anywhere: the file itself, written from its start
        // and cut to the length written.
        fd_ = target_;
        target_ = -1;
        ownsFd_ = true;
        mode_ = Mode::Direct;
        cutToLength_ = true;
        return true;
    }
    if (missing && isLink) {
        // A dangling link: the file it names is created only by a run that
        // succeeded, so whether it can be is asked now, before the work.
        if (!canCreateThrough(name)) return false;
        if (openCopy(folder)) return true;
    } else if (missing && !hasEntry) {
        if (openRename(folder, false, 0, 0)) return true;
    }
    // A device, a pipe, or a new file that no temporary file can precede.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (exists ? 0 : O_CREAT);
    fd_ = ::open(name.c_str(), flags, 0666);
    if (fd_ < 0) return false;
    ownsFd_ = true;
    mode_ = Mode::Direct;
    created_ = !hasEntry;
    return true;
}

bool OutputFile::openRename(const std::string& folder, bool exists, unsigned mode, unsigned gid)
{
    // A short name, so that it fits wherever the target's name fits.
    std::string pattern = folder + "/.tricrunch-XXXXXX";
    if (pattern.size() >= sizeof pendingPath) return false;
    SignalBlock block;
    // An unnamed file, where the system has them and can link one in by its
    // descriptor: a run killed outright then leaves nothing behind.
    int fd = -1;
    if (::access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unnamed_ = true;
        temp_ = pattern;
    } else {
        std::memcpy(pendingPath, pattern.c_str(), pattern.size() + 1);
        fd = ::mkostemp(pendingPath, O_CLOEXEC);
        if (fd < 0) {
            pendingPath[0] = '\0';
            return false;
        }
        pendingSet = 1;
        temp_ = pendingPath;
    }
    auto undo = [&] {
        ::close(fd);
        if (!unnamed_) ::unlink(pendingPath);
        pendingSet = 0;
        unnamed_ = false;
        temp_.clear();
    };
    if (exists) {
        struct stat made {};
        // The group is kept where the user may give it; otherwise the target
        // is copied into instead.
        if (::fstat(fd, &made) != 0 || (made.st_gid != gid && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0)) {
            undo();
            return false;
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    fd_ = fd;
    ownsFd_ = true;
    mode_ = Mode::Rename;
    return true;
}

bool OutputFile::linkUnnamed()
{
    // A name of its own beside the target, then renamed over it: a link
    // cannot replace a file. The name lives only from here to the rename.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
    const std::string base = temp_.substr(0, temp_.size() - 6);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t seed = (static_cast<uint64_t>(::getpid()) * uint64_t{0x9E3779B97F4A7C15}) ^
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int k = 0; k < 6; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            name += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        if (name.size() >= sizeof pendingPath) return false;
        std::memcpy(pendingPath, name.c_str(), name.size() + 1);
        pendingSet = 1;
        if (::linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, pendingPath, AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            unnamed_ = false;
            return true;
        }
        pendingSet = 0;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool OutputFile::openCopy(const std::string& folder)
{
    // The target's own folder first: its file system has the room the target
    // needs; then the user's temporary folder, then the system's.
    std::vector<std::string> folders = {folder};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) folders.emplace_back(tmp);
    folders.emplace_back(P_tmpdir);
    for (const std::string& candidate : folders) {
        int fd = unnamedFile(candidate);
        if (fd < 0) continue;
        fd_ = fd;
        ownsFd_ = true;
        mode_ = Mode::Copy;
        int n = std::snprintf(copyMessage, sizeof copyMessage,
                              "Can't write %s: interrupted while copying, the file is incomplete\n",
                              name_.c_str());
        copyMessageLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof copyMessage - 1);
        return true;
    }
    return false;
}

bool OutputFile::commit()
{
    bool ok = true;
    switch (mode_) {
    case Mode::None:
        return true;
    case Mode::Rename:
        ok = commitRename();
        break;
    case Mode::Copy:
        ok = commitCopy();
        break;
    case Mode::Direct:
        if (cutToLength_) {
            off_t end = ::lseek(fd_, 0, SEEK_CUR);
            ok = end >= 0 && ::ftruncate(fd_, end) == 0;
        }
        created_ = false;
        break;
    }
    int saved = errno;
    close();
    errno = saved;
    return ok;
}

bool OutputFile::commitRename()
{
    // The data must be on disk before an old file disappears; a new name
    // loses nothing if the system goes down, so it is not waited for.
    struct stat old {};
    const bool replacing = ::lstat(name_.c_str(), &old) == 0;
    bool ok = !replacing || ::fsync(fd_) == 0 || errno == EINVAL;
    SignalBlock block;
    if (ok && unnamed_) ok = linkUnnamed();
    ok = closeKeepingError(fd_, ok);
    fd_ = -1;
    int saved = errno;
    if (ok && ::rename(temp_.c_str(), name_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok && !unnamed_) ::unlink(temp_.c_str());
    pendingSet = 0;
    unnamed_ = false;
    temp_.clear();
    errno = saved;
    return ok;
}

bool OutputFile::commitCopy()
{
    // Not atomic: readers that take the lock wait for the whole text, and the
    // room is checked first, but a crash in the copy leaves a torn file.
    int target = target_;
    target_ = -1;
    if (target < 0) target = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (target < 0) return false;
    bool ok = true;
    while (ok && ::flock(target, LOCK_EX) != 0) ok = errno == EINTR;
    struct stat staged {}, old {};
    ok = ok && ::fstat(fd_, &staged) == 0 && ::fstat(target, &old) == 0;
    struct statvfs room {};
    if (ok && ::fstatvfs(target, &room) == 0) {
        // The target's own blocks are free again once it is cut to nothing.
        uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize +
                        static_cast<uint64_t>(old.st_blocks) * 512;
        if (free < static_cast<uint64_t>(staged.st_size)) {
            errno = ENOSPC;
            ok = false;
        }
    }
    if (ok) {
        copying = 1;
        ok = ::ftruncate(target, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
        std::vector<char> buffer(size_t{1} << 20);
        while (ok) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = writeAll(target, buffer.data(), static_cast<size_t>(n));
        }
    }
    ok = closeKeepingError(target, ok);
    copying = 0;
    return ok;
}

void OutputFile::close()
{
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    if (target_ >= 0) ::close(target_);
    fd_ = -1;
    target_ = -1;
    ownsFd_ = false;
    cutToLength_ = false;
    created_ = false;
    mode_ = Mode::None;
}

void OutputFile::discard()
{
    if (mode_ == Mode::Direct && ownsFd_) {
        // Only what was written is cut: a run that wrote nothing leaves the
        // file as it was, and a file this run created goes again.
        if (cutToLength_) {
            off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end > 0 && ::ftruncate(fd_, end) != 0) {
            }
        }
        if (created_) ::unlink(name_.c_str());
    }
    if (mode_ == Mode::Rename) {
        ::close(fd_);
        fd_ = -1;
        SignalBlock block;
        if (!unnamed_) ::unlink(temp_.c_str());
        unnamed_ = false;
        pendingSet = 0;
        temp_.clear();
    }
    close();
}
