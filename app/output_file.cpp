// Safe replacement of the output file: temporary file in the same folder with
// the target's permission bits, fsync, then rename; in-place writing otherwise.
#include "app/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool OutputFile::open(const std::string& name)
{
    name_ = name;
    struct stat existing {};
    bool exists = ::lstat(name.c_str(), &existing) == 0;
    if (!exists || S_ISREG(existing.st_mode)) {
        size_t slash = name.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        std::string pattern = folder + "." + base + ".tricrunch-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        int fd = ::mkstemp(path.data());
        if (fd >= 0) {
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
            temp_ = path.data();
            return true;
        }
    }
    // No temporary file possible (or not a regular file): write the target itself.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd_ >= 0;
}

bool OutputFile::commit()
{
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    if (temp_.empty()) return ::close(fd) == 0;
    // The data must be on disk before the old file disappears.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp_.c_str(), name_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return ok;
}

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}
