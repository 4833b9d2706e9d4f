// SPDX-License-Identifier: MIT
// The stand-in runtime's file handling on POSIX.  Every file is reached
// through the descriptor of a folder that was checked once (a real folder,
// owned by this user, writable by no one else), opened without following
// symlinks, and refused unless it is a regular file; nothing is ever read
// from or written to a FIFO or device, and nothing waits on one.  Whole
// files are replaced durably: a temporary file of a name of its own,
// fsync(2)ed, renamed over the old one, and the folder fsync(2)ed, so that
// a crash at any moment leaves the old file or the new one, whole.  The
// state is locked with flock(2).
#include "kelsim.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace kelsim
{

// The checks that every folder of the state passes, on its open descriptor.
static bool check_folder(int fd, const std::string &path)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_errno(path);
    if (!S_ISDIR(st.st_mode))
        return fail(path, "not a folder");
    if (st.st_uid != geteuid())
        return fail(path, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(path, "writable by group or others; chmod go-w it or use another folder");
    return true;
}

// Why a path cannot be opened as a folder, checked without following it.
static bool refuse_folder(int at, const std::string &name, const std::string &path)
{
    struct stat st;
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return fail(path, "a symbolic link, not a folder; refused");
        if (!S_ISDIR(st.st_mode))
            return fail(path, "not a folder");
    }
    return fail_errno(path);
}

// The folder open on fd, if it passes the checks; closed if it does not.
static lookup take_folder(int fd, const std::string &path, folder *f)
{
    if (!check_folder(fd, path)) {
        close(fd);
        return lookup::failed;
    }
    f->fd = fd;
    f->path = path;
    return lookup::found;
}

static lookup open_folder_at(int at, const std::string &name, const std::string &path,
                             bool create, folder *f)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(at, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail_errno(path);
            return lookup::failed;
        }
        fd = openat(at, name.c_str(), flags);
    }
    if (fd < 0) {
        if (errno == ENOENT && !create)
            return lookup::absent;
        refuse_folder(at, name, path);
        return lookup::failed;
    }
    return take_folder(fd, path, f);
}

// The components of an absolute path, without empty ones and ".".
static std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

std::string resolve_path(const std::string &written)
{
    std::string path = written;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return written; // no way to make it absolute: used as written
        path = std::string(cwd) + "/" + path;
    }
    // ".." is left to the walk, which resolves it on the folders it has opened.
    std::string resolved;
    for (const std::string &part : components(path))
        resolved += "/" + part;
    return resolved.empty() ? "/" : resolved;
}

// Owned by root or by this user: whom the user trusts anyway.
static bool trusted_owner(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

// A folder the walk has passed: its descriptor (O_PATH) and its path as walked.
struct walked_folder {
    int fd;
    std::string path;
};

// The folders the walk holds open, "/" first; closed however the walk ends.
class way_walked
{
  public:
    way_walked() = default;
    way_walked(const way_walked &) = delete;
    way_walked &operator=(const way_walked &) = delete;
    ~way_walked()
    {
        while (!folders_.empty())
            back_out();
    }
    void push(int fd, const std::string &path)
    {
        folders_.push_back({fd, path});
    }
    const walked_folder &here() const
    {
        return folders_.back();
    }
    bool at_root() const
    {
        return folders_.size() == 1;
    }
    // Back to the folder walked before this one.
    void back_out()
    {
        close(folders_.back().fd);
        folders_.pop_back();
    }

  private:
    std::vector<walked_folder> folders_;
};

/*
 * Walks the state folder's absolute path from "/" one component at a time,
 * holding a descriptor of each folder on the way, and decides at each step
 * rather than trusting the kernel's lookup (as OpenSSH's safe_path() and
 * systemd's chase() do):
 *   - a folder on the way must be owned by root or the user, and one that
 *     group or others may write must have the sticky bit, so that no one
 *     else can rename or replace what lies in it;
 *   - a symbolic link on the way is followed only when it is owned by root
 *     or the user (as the kernel's protected symlinks do in sticky
 *     folders), and its target is walked the same way, at most 40 links;
 *   - ".." goes back to the folder walked before, as the kernel goes back
 *     from where a link led;
 *   - the last component is the state folder: never a link, owned by the
 *     user and writable by no one else (check_folder); with create, made
 *     (mode 0700) when it is missing.
 * Anything else is refused with one line that names the component and
 * why.  f->path is the path as walked, links followed; with
 * lookup::absent, the path the state folder would have.
 */
static lookup walk_root(const std::string &path, bool create, folder *f)
{
    way_walked way;
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        fail_errno("/");
        return lookup::failed;
    }
    way.push(root, "");

    std::vector<std::string> todo = components(path);
    std::reverse(todo.begin(), todo.end()); // taken from the back
    int links = 0;
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        const bool last = todo.empty();
        const walked_folder &here = way.here();
        std::string where = here.path + "/" + name;
        f->path = where; // as far as the walk got, for a refusal
        if (name == "..") {
            if (!way.at_root())
                way.back_out();
            continue;
        }
        struct stat st;
        if (fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last && create)
                return open_folder_at(here.fd, name, where, true, f);
            if (errno == ENOENT && !create) {
                // Nothing further exists to follow: the path it would have.
                for (auto part = todo.rbegin(); part != todo.rend(); ++part)
                    f->path += "/" + *part;
                return lookup::absent;
            }
            fail_errno(where);
            return lookup::failed;
        }
        if (S_ISLNK(st.st_mode)) {
            if (last) {
                fail(where, "a symbolic link, not a folder; refused");
                return lookup::failed;
            }
            if (!trusted_owner(st)) {
                fail(where, "a symbolic link of another user (uid " + std::to_string(st.st_uid) +
                                ") on the way; not followed");
                return lookup::failed;
            }
            if (++links > 40) {
                fail(where, "too many symbolic links on the way");
                return lookup::failed;
            }
            char target[PATH_MAX];
            ssize_t n = readlinkat(here.fd, name.c_str(), target, sizeof target - 1);
            if (n < 0) {
                fail_errno(where);
                return lookup::failed;
            }
            target[n] = '\0';
            std::vector<std::string> more = components(target);
            for (auto part = more.rbegin(); part != more.rend(); ++part)
                todo.push_back(*part);
            while (target[0] == '/' && !way.at_root())
                way.back_out();
            continue;
        }
        if (last) // the state folder itself, opened and checked on its descriptor
            return open_folder_at(here.fd, name, where, create, f);
        int fd = openat(here.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            refuse_folder(here.fd, name, where);
            return lookup::failed;
        }
        way.push(fd, where);
        // Decided on what was opened, not on what the name showed before.
        if (fstat(fd, &st) != 0) {
            fail_errno(where);
            return lookup::failed;
        }
        if (!trusted_owner(st)) {
            fail(where, "a folder on the way owned by another user (uid " + std::to_string(st.st_uid) +
                            "); refused");
            return lookup::failed;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            fail(where, "a folder on the way that others may write, without the sticky bit; refused");
            return lookup::failed;
        }
    }
    // The path ended on a folder already walked ("x/.." or "/").
    const walked_folder &here = way.here();
    std::string where = here.path.empty() ? "/" : here.path;
    f->path = where;
    int fd = openat(here.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail_errno(where);
        return lookup::failed;
    }
    return take_folder(fd, where, f);
}

/*
 * A library opens the state folder on every call, and a process uses one
 * folder: once it has been refused, later opens fail at once, so that one
 * line says why.  This is the one thing the file handling remembers.
 */
static std::atomic<bool> root_refused(false);

bool open_root(const std::string &path, bool create, folder *f)
{
    if (root_refused.load()) {
        errno = EACCES;
        return false;
    }
    lookup opened = walk_root(path, create, f);
    if (opened == lookup::found)
        return true;
    if (opened == lookup::absent)
        fail(f->path, "the state folder does not exist (run kelsim init)");
    root_refused.store(true);
    return false;
}

bool walked_path(const std::string &path, std::string *walked)
{
    folder f;
    lookup opened = walk_root(path, false, &f);
    close_folder(&f);
    *walked = f.path;
    return opened != lookup::failed;
}

lookup open_subfolder(const folder &parent, const char *name, bool create, folder *sub)
{
    return open_folder_at(parent.fd, name, join(parent.path, name), create, sub);
}

void close_folder(folder *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

// Opens a file of a folder that must be a regular file, without following
// a symlink and without waiting on a FIFO.
// -1 with *opened absent or failed when there is no such file to use.
static int open_regular(const folder &f, const std::string &name, int flags, lookup *opened)
{
    std::string path = join(f.path, name);
    *opened = lookup::failed;
    int fd = openat(f.fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENOENT) {
            *opened = lookup::absent;
            return -1;
        }
        if (errno == ELOOP)
            fail(path, "a symbolic link; refused");
        else if (errno == ENXIO)
            fail(path, "not a regular file (a FIFO or socket); refused");
        else
            fail_errno(path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(path, "not a regular file; refused");
        close(fd);
        return -1;
    }
    *opened = lookup::found;
    return fd;
}

lookup read_file(const folder &f, const std::string &name, std::string *text)
{
    lookup opened;
    int fd = open_regular(f, name, O_RDONLY, &opened);
    if (fd < 0)
        return opened;
    text->clear();
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail_errno(join(f.path, name));
            close(fd);
            return lookup::failed;
        }
        text->append(buf, (size_t)got);
    }
    close(fd);
    return lookup::found;
}

bool write_whole(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0)
            errno = ENOSPC; // no room, and no error said
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

/*
 * Holds back SIGXFSZ, which the file size limit raises and which would
 * kill the process, while a file of the state is written, and discards
 * it afterwards: the write fails with EFBIG instead, and is said.
 */
class size_limit_held
{
  public:
    size_limit_held()
    {
        sigemptyset(&xfsz_);
        sigaddset(&xfsz_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &xfsz_, &before_);
    }
    ~size_limit_held()
    {
        int saved = errno; // the write's, for the caller to report
        if (!sigismember(&before_, SIGXFSZ)) {
            const struct timespec now = {0, 0};
            while (sigtimedwait(&xfsz_, nullptr, &now) == SIGXFSZ) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    size_limit_held(const size_limit_held &) = delete;
    size_limit_held &operator=(const size_limit_held &) = delete;

  private:
    sigset_t xfsz_, before_;
};

// fsync(2), resumed after a signal.  A file system that cannot sync at
// all (EINVAL, ENOSYS, EOPNOTSUPP: some network and user-space ones)
// has nothing to wait for, and is no failure.
static bool sync_fd(int fd)
{
    while (fsync(fd) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return true;
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Makes a change of the folder's names (a rename, a removal) durable.
static bool sync_folder(const folder &f, const std::string &changed)
{
    if (sync_fd(f.fd))
        return true;
    return fail(join(f.path, changed),
                std::string("changed, but the change may not survive a crash: ") + strerror(errno));
}

bool write_file(const folder &f, const std::string &name, const std::string &text)
{
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        tmp = temporary_name();
        fd = openat(f.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail_errno(join(f.path, tmp));
    }
    if (fd < 0)
        return fail(join(f.path, tmp), "no unused temporary name");
    // The new file whole on the disk before it takes the old one's name;
    // any failure until the rename leaves the old file as it was.
    bool ok;
    {
        size_limit_held held;
        ok = write_whole(fd, text);
    }
    ok = ok && sync_fd(fd);
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && staged_faults().crash_before_rename)
        kill(getpid(), SIGKILL);
    if (ok && renameat(f.fd, tmp.c_str(), f.fd, name.c_str()) == 0)
        return sync_folder(f, name);
    if (ok)
        saved = errno;
    unlinkat(f.fd, tmp.c_str(), 0);
    errno = saved;
    return fail(join(f.path, name), std::string(strerror(errno)) + "; left as it was");
}

lookup remove_file(const folder &f, const std::string &name)
{
    if (unlinkat(f.fd, name.c_str(), 0) == 0)
        return sync_folder(f, name) ? lookup::found : lookup::failed;
    if (errno == ENOENT)
        return lookup::absent;
    fail_errno(join(f.path, name));
    return lookup::failed;
}

/*
 * Appends a record whole, or nothing.  Writers take turns under an
 * exclusive flock(2) of the file itself.  A file that does not end in a
 * newline (a writer killed in the middle of a record) gets one first, so
 * that the record starts on a line of its own.  A write cut short (a full
 * disk, the file size limit) is undone by truncating the file back to
 * where the record began: a journal that cannot grow is said, never fatal.
 */
bool append_file(const folder &f, const std::string &name, const std::string &text)
{
    std::string path = join(f.path, name);
    lookup opened;
    int fd = open_regular(f, name, O_RDWR | O_APPEND | O_CREAT, &opened);
    if (fd < 0)
        return false;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            fail_errno(path);
            close(fd);
            return false;
        }
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail_errno(path);
        close(fd);
        return false;
    }
    std::string record = text;
    char last = '\n';
    if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        record.insert(0, 1, '\n');

    bool ok;
    int saved;
    {
        size_limit_held held;
        ok = write_whole(fd, record);
        saved = errno;
        if (!ok) {
            while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
            }
        }
    }
    close(fd); // releases the lock
    if (!ok)
        return fail(path, std::string(strerror(saved)) + "; the record was not written");
    return true;
}

int open_for_append(const folder &f, const std::string &name)
{
    lookup opened;
    return open_regular(f, name, O_WRONLY | O_APPEND | O_CREAT, &opened);
}

bool list_files(const folder &f, std::vector<std::string> *names)
{
    int fd = openat(f.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return fail_errno(f.path);
    }
    names->clear();
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    }
    closedir(d);
    return true;
}

bool lock_state(const folder &root, bool exclusive, state_lock *l)
{
    lookup opened;
    int fd = open_regular(root, "lock", O_RDWR | O_CREAT, &opened);
    if (fd < 0)
        return false;
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            fail_errno(join(root.path, "lock"));
            close(fd);
            return false;
        }
    }
    l->fd = fd;
    return true;
}

void unlock_state(state_lock *l)
{
    if (l->fd >= 0)
        close(l->fd); // closing the only descriptor releases the lock
    l->fd = -1;
}

} // namespace kelsim
