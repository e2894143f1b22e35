/*
 * Wraps POSIX file calls so that callers work with plain descriptors and paths and learn of
 * failure from the return value. The position of a transfer lives in the descriptor, so a read or
 * write carries on where the last one or a seek left it. The transfer loops repeat interrupted
 * calls and sleep in poll while a non-blocking descriptor is not ready. Shared state is limited to
 * two function pointers, for the rename and the close, which their setters swap for the whole
 * process.
 */
#include "foundation/platform/files.hpp"
#include "foundation/platform/sandbox.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kro::platform::files {

namespace {

int system_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

Renameat2Call renameat2_call = &system_renameat2;

int system_close(int fd) { return ::close(fd); }

CloseCall close_call = &system_close;

// Blocks until a non-blocking descriptor can take more output.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        // The timeout of -1 waits without limit. An error on the descriptor also makes poll return
        // above zero, so true does not promise that the write will succeed; the caller's loop
        // meets the error when it tries again.
        int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// The end of the data wakes this too: when the writer of a pipe closes it, poll returns and the
// caller's next read gives 0.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

void set_renameat2_call(Renameat2Call call) { renameat2_call = call ? call : &system_renameat2; }

void set_close_call(CloseCall call) { close_call = call ? call : &system_close; }

int open_file(const char* path, int mode) {
    KRO_SANDBOX_DENY(-1);
    int flags;
    // Write is tested first, so read and write together open write-only. Mode 2 truncates, 6
    // (write and append) and 10 (write and seek) keep the contents, and 4 or 8 alone is refused.
    if (mode & MODE_WRITE) {
        flags = O_WRONLY | O_CREAT;
        if (mode & MODE_APPEND) flags |= O_APPEND;
        else if (!(mode & MODE_SEEK)) flags |= O_TRUNC;
    } else if (mode & MODE_READ) {
        flags = O_RDONLY;
    } else {
        return -1;
    }
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

bool close_file(int fd) {
    if (fd < 0) return true;
    // not retried on EINTR: Linux has already released the descriptor, and
    // an interrupted close is no report that the data was lost
    return close_call(fd) == 0 || errno == EINTR;
}

int64_t file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

bool is_directory_fd(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool seek_file(int fd, int64_t offset) {
    if (offset < 0) return false;
    // On a pipe lseek gives -1, which no offset that passed the check above can equal.
    return ::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset);
}

bool seek_end(int fd) { return ::lseek(fd, 0, SEEK_END) >= 0; }

int64_t read_data(int fd, void* buffer, size_t n) {
    KRO_SANDBOX_DENY(-1);
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r > 0) {
            done += size_t(r);
        } else if (r == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_readable(fd)) return -1;
        } else {
            return -1;
        }
    }
    return int64_t(done);
}

int64_t write_data(int fd, const void* buffer, size_t n) {
    KRO_SANDBOX_DENY(-1);
    auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, p + done, n - done);
        if (r > 0) {
            done += size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd)) return -1;
        } else {
            // A write that returns 0 also ends here, as repeating it might never make progress.
            return -1;
        }
    }
    return int64_t(n);
}

bool read_to_end(int fd, std::vector<uint8_t>& out, size_t max) {
    KRO_SANDBOX_DENY(false);
    size_t start = out.size();
    size_t chunk = 4096;
    for (;;) {
        // Bytes already in out do not count towards max. With max 10, the first read asks for 11:
        // a stream of 11 bytes is cut back to 10 and answers false, while one of exactly 10 leaves
        // room 0, and a last read of 1 byte finds the end.
        size_t room = max - (out.size() - start);
        // One byte beyond the limit tells a stream that ends exactly there from a longer one.
        size_t want = room >= chunk ? chunk : room + 1;
        size_t at = out.size();
        out.resize(at + want);
        ssize_t r = ::read(fd, out.data() + at, want);
        if (r > 0) {
            out.resize(at + size_t(r));
            if (out.size() - start > max) {
                out.resize(start + max);
                return false;
            }
            // Chunks grow from 4096 bytes to 1 MiB, so short streams need little memory and long
            // ones few calls.
            if (chunk < (size_t(1) << 20)) chunk *= 2;
            continue;
        }
        // Takes back the space added for this read, so that out holds only received bytes on a
        // retry or a return.
        out.resize(at);
        if (r == 0) return true;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd)) continue;
        return false;
    }
}

bool make_dir(const char* path) {
    KRO_SANDBOX_DENY(false);
    return ::mkdir(path, 0777) == 0;
}

bool exists(const char* path) {
    KRO_SANDBOX_DENY(false);
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool remove_file(const char* path) {
    KRO_SANDBOX_DENY(false);
    return ::unlink(path) == 0;
}

bool remove_dir(const char* path) {
    KRO_SANDBOX_DENY(false);
    return ::rmdir(path) == 0;
}

bool rename_path(const char* from, const char* to) {
    KRO_SANDBOX_DENY(false);
    if (renameat2_call(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only these errors lead to the fallback; others, such as EEXIST for a taken name, are final
    // answers.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system refuses the flag. A hard link fails atomically on an
    // existing target; directories and link-less file systems get a checked rename.
    struct stat st;
    if (::lstat(from, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from, to) == 0) {
            // Both names refer to the file until the old one is removed. If that fails, the new
            // name is taken away again, so a false answer does not leave the file under two names.
            if (::unlink(from) == 0) return true;
            ::unlink(to);
            return false;
        }
        if (errno == EEXIST) return false;
    }
    // Uses lstat so that a dangling symbolic link at the target counts as existing. Only ENOENT
    // lets the rename go ahead; an error such as EACCES leaves it unknown whether the name is
    // free.
    if (::lstat(to, &st) == 0 || errno != ENOENT) return false;
    return ::rename(from, to) == 0;
}

std::optional<Status> status(const char* path) {
    KRO_SANDBOX_DENY(std::nullopt);
    struct stat st;
    if (::stat(path, &st) != 0) return std::nullopt;
    Status s;
    s.is_dir = S_ISDIR(st.st_mode);
    s.is_regular = S_ISREG(st.st_mode);
    s.size = int64_t(st.st_size);
    s.mtime_seconds = int64_t(st.st_mtim.tv_sec);
    s.mtime_nanoseconds = int32_t(st.st_mtim.tv_nsec);
    s.permissions = uint32_t(st.st_mode & 07777);
    return s;
}

bool set_permissions(int fd, uint32_t permissions) {
    KRO_SANDBOX_DENY(false);
    return ::fchmod(fd, mode_t(permissions & 07777)) == 0;
}

std::string link_target(const std::string& path) {
    KRO_SANDBOX_DENY(path);
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        // The extra byte reveals truncation: a result that fills the whole buffer may be cut
        // short, and the link's own path is returned instead. Links that report size 0 get room
        // for 255 bytes.
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        if (n <= 0 || size_t(n) >= buf.size()) return at;
        std::string to(buf.data(), size_t(n));
        size_t slash = at.rfind('/');
        // A relative target replaces the last component: "/a/b/link" pointing to "../c" becomes
        // "/a/b/../c", with the dots left in.
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return path;
}

std::optional<std::vector<DirEntry>> list_dir(const char* path) {
    KRO_SANDBOX_DENY(std::nullopt);
    int dfd;
    do dfd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dfd < 0 && errno == EINTR);
    if (dfd < 0) return std::nullopt;
    // On success the stream owns dfd and closedir closes it, so only the failure branch closes it
    // directly.
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be cleared before each call.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                ::closedir(dir);
                return std::nullopt;
            }
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            // A link to a directory lists as a directory, as opening it would treat it.
            struct stat st;
            // The name is resolved against the open directory, not the working directory. A
            // dangling link fails here and is listed as no directory.
            is_dir = ::fstatat(dfd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({std::string(n), is_dir});
    }
    ::closedir(dir);
    // Byte order of UTF-8 names is code-point order; readdir's own order is the file system's.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace kro::platform::files
