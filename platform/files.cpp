#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string_view>

#include "platform/ending_signals.h"
#include "platform/terminal.h"

namespace oka::platform {

namespace {

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of a path with every link in it followed; empty when it cannot be found.
std::string real_folder(const std::string& path) {
    char* real = realpath(folder_of(path).c_str(), nullptr);
    if (!real) return {};
    std::string folder = real;
    std::free(real);
    return folder;
}

// True when the folder, its links followed, is a descriptor table of the process: /proc/<id>/fd or
// /proc/<id>/task/<thread>/fd (what /proc/self/fd, /proc/thread-self/fd and /proc/self/task/<thread>/fd
// lead to), where <id> is one of its threads, which all share the one table.
bool own_descriptor_folder(const std::string& folder) {
    static const std::regex shape(R"(/proc/([0-9]+)(/task/[0-9]+)?/fd)");
    std::smatch parts;
    return std::regex_match(folder, parts, shape) && path_exists(("/proc/self/task/" + parts[1].str()).c_str());
}

// The number of one of the process's own descriptors that the path names, through any name of its
// descriptor table (/dev/fd, /proc/self/fd, /proc/thread-self/fd, /proc/<its id>/fd, and each thread's
// /proc/.../task/<thread>/fd), or through links that lead there (/dev/stdout, /dev/stderr); -1 for any
// other.
int own_descriptor(const char* path) {
    std::string at = path;
    for (int links = 0; links < 8; links++) {
        std::string name = at.substr(at.rfind('/') + 1);
        bool number = !name.empty() && name.size() < 10 && (name == "0" || name.front() != '0') &&
                      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number && own_descriptor_folder(real_folder(at))) return std::stoi(name);
        char target[4096];
        ssize_t length = readlink(at.c_str(), target, sizeof target);
        if (length <= 0 || size_t(length) == sizeof target) return -1;
        std::string next(target, size_t(length));
        at = next.front() == '/' ? next : folder_of(at) + "/" + next;
    }
    return -1;
}

// The standard output or error (1 or 2) that was sent to the regular file the path names (`oka s.oka >
// out.txt` writing %out.txt); -1 for any other path.
int output_sent_to(const char* path) {
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    for (int fd : {1, 2}) {
        struct stat sent;
        if (fstat(fd, &sent) == 0 && sent.st_dev == named.st_dev && sent.st_ino == named.st_ino) return fd;
    }
    return -1;
}

// False where the kernel refuses to follow a link of the path (fs.protected_symlinks: another user's link
// in a folder with the sticky bit), which own_descriptor, reading links itself, would follow: such a path
// names no stream of the program's, and the open it then gets gives the kernel's refusal.
bool kernel_follows(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 || errno != EACCES;
}

// When the path names one of the process's own descriptors, or the file that its standard output or error
// was sent to, unless written at a position of its own (`positioned`): a new descriptor of it (-1 when
// that fails), sharing its place in the file, what the program printed before gone out first. The file
// that output was sent to, replaced or written at its end apart, would lose what was printed around the
// write or have it written over.
std::optional<int> own_stream(const char* path, bool positioned) {
    int own = own_descriptor(path);
    if (own < 0 && !positioned) own = output_sent_to(path);
    if (own < 0 || !kernel_follows(path)) return std::nullopt;
    out_flush();
    return fcntl(own, F_DUPFD_CLOEXEC, 0);
}

// Standard input named by its path (/dev/stdin ...), for reading: a new descriptor of it that reads on
// where the program's readers stopped. Opened anew, a file would be read again from its start.
int standard_input_anew() {
    hand_over_input();
    return fcntl(0, F_DUPFD_CLOEXEC, 0);
}

// True when the path's folder, links followed, lies under /dev or /proc: their files are the system's
// (devices, the state of processes), written in place even where they look like regular files.
bool system_file(const std::string& path) {
    std::string folder = real_folder(path);
    for (std::string_view top : {"/dev", "/proc"})
        if (folder == top || (folder.starts_with(top) && folder[top.size()] == '/')) return true;
    return false;
}

}  // namespace

int open_file(const char* path, uint32_t modes) {
    if (!(modes & kOpenWrite)) {
        int fd = own_descriptor(path) == 0 ? standard_input_anew() : open(path, O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
            close(fd);
            return -1;
        }
        return fd;
    }
    if (std::optional<int> stream = own_stream(path, modes & kOpenSeek)) return *stream;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (modes & kOpenAppend)
        flags |= O_APPEND;
    else if (!(modes & kOpenSeek))
        flags |= O_TRUNC;
    return open(path, flags, 0666);
}

void close_file(int fd) { close(fd); }

namespace {

// The path with a symbolic link at its end followed, as far as it leads to something that exists.
std::string followed(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* target = realpath(path, nullptr);
    if (!target) return path;
    std::string resolved = target;
    std::free(target);
    return resolved;
}

// True when a new file may take the place of the existing one, `old`: a regular file of one name (the
// other names of a hard link would lose it), which, in a folder with the sticky bit (/tmp), the process
// may replace only where it owns that file or the folder (or is root).
bool replaceable(const struct stat& old, const std::string& path) {
    if (!S_ISREG(old.st_mode) || old.st_nlink != 1) return false;
    struct stat folder;
    if (stat(folder_of(path).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return true;
    uid_t self = geteuid();
    return self == 0 || self == old.st_uid || self == folder.st_uid;
}

// The kernel's own check of a write to the path: the open that the shell's `>` makes, for writing and
// allowed to create, links followed as any open follows them, so that the protections of folders with the
// sticky bit apply (fs.protected_symlinks to each link on the way, fs.protected_regular and
// fs.protected_fifos to what it finds). It makes and changes nothing: a missing file is not made (the
// look first, stat, follows the links under the same protection; a file removed between the two is made
// empty, as the shell's `>` makes it), nothing is emptied, and a FIFO no one reads yet is not waited for
// (O_NONBLOCK). A descriptor of the file, with `found` its state; or -1 with errno: ENOENT where nothing
// is there, what the open refuses, or, where it passed the protections but cannot be opened for
// writing as it stands (passed_check), ENXIO (a FIFO without reader, a socket) or ETXTBSY (a running
// program), `found` its state then.
int checked_open(const char* path, struct stat& found) {
    if (stat(path, &found) != 0) return -1;
    int waits = S_ISFIFO(found.st_mode) ? O_NONBLOCK : 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | waits, 0666);
    if (fd >= 0 && fstat(fd, &found) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// True for the failures of checked_open that come only once the kernel's checks have passed.
bool passed_check(int error) { return error == ENXIO || error == ETXTBSY; }

// The file that the check opened, to be written in place through its descriptor: emptied as the shell's
// `>` empties a regular file, its writes waiting as a FIFO's do. 0, or the errno of the failure.
int emptied(int fd) {
    struct stat info;
    if (fcntl(fd, F_SETFL, 0) != 0 || fstat(fd, &info) != 0) return errno;
    return S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0 ? errno : 0;
}

// True when `name`, with no link at its end followed, is the file `checked`: a name that the program found
// by reading links itself names what the kernel checked only where no link was changed in between.
bool names(const std::string& name, const struct stat& checked) {
    struct stat named;
    return lstat(name.c_str(), &named) == 0 && named.st_dev == checked.st_dev && named.st_ino == checked.st_ino;
}

// The permissions a new file gets: those asked for, less the process's mask.
mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The temporary file of the one file being written anew (a write runs none of the program's code, so
// writes never overlap), for the clean-up of the signals that end the process: null when there is none.
std::atomic<const char*> unfinished{nullptr};

void remove_unfinished() {
    if (const char* path = unfinished.load()) unlink(path);
}

// A name for a temporary file in `folder`, as mkostemp makes them: ".oka-" and six letters or digits drawn
// at random, which another user cannot foresee; empty when nothing can be drawn.
std::string temporary_name(const std::string& folder) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t drawn[6];
    if (getrandom(drawn, sizeof drawn, 0) != ssize_t(sizeof drawn)) return {};
    std::string name = folder + "/.oka-";
    for (uint8_t byte : drawn) name += kLetters[byte % kLetters.size()];
    return name;
}

}  // namespace

NewFile::~NewFile() {
    if (fd_ >= 0) close(fd_);  // an unnamed file goes with its last descriptor
    if (!temporary_.empty()) forget_temporary(true);
}

// Makes the file unnamed in the target's folder, where the file system allows it and /proc is there to
// name it by once written: -1 with errno when not (EOPNOTSUPP, or EISDIR from a kernel that knows no
// unnamed files) or when it fails.
int NewFile::make_unnamed() {
    if (!path_exists("/proc/self/fd")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = ::open(folder_of(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
    return fd;
}

// Makes the temporary file by a name, where the folder takes no unnamed file.
int NewFile::make_temporary() {
    EndingSignalsBlocked blocked;
    std::string name = folder_of(path_) + "/.oka-XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) hold_temporary(std::move(name));
    return fd;
}

// The unnamed file, written whole, takes a temporary name (a link of its descriptor through /proc), to be
// renamed over the target: 0, or the errno of the failure.
int NewFile::name_unnamed() {
    EndingSignalsBlocked blocked;
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fd_);
    for (int tries = 0; tries < 100; tries++) {
        std::string name = temporary_name(folder_of(path_));
        if (name.empty()) return errno;
        if (linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            hold_temporary(std::move(name));
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The named temporary file is removed should a signal end the process before it is done with: the ending
// signals wait (blocked by the caller) while that is set up, so that no file is left unknown to the
// clean-up.
void NewFile::hold_temporary(std::string name) {
    temporary_ = std::move(name);
    unfinished = temporary_.c_str();
    hold_cleanup(remove_unfinished);
}

// The temporary file is done with: put in place, or removed when `remove`.
void NewFile::forget_temporary(bool remove) {
    EndingSignalsBlocked blocked;
    if (remove) unlink(temporary_.c_str());
    unfinished = nullptr;
    release_cleanup(remove_unfinished);
    temporary_.clear();
}

int NewFile::open(const char* path) {
    if (std::optional<int> stream = own_stream(path, false)) {
        fd_ = *stream;
        return fd_ >= 0 ? 0 : errno;
    }
    struct stat found;
    int checked = checked_open(path, found);
    if (checked >= 0 || passed_check(errno)) return open_existing(path, checked, found);
    return errno == ENOENT ? open_missing(path) : errno;
}

// The file that the check found (`old`), opened by it (`checked`, which this takes) or not (-1), takes a
// new file in its place where one may stand in for it, by its name with the links to it followed: that
// name must be the file checked, which a rename, never following its last name, then replaces and no
// other. Elsewhere it is written in place, through the check's descriptor, or by the shell's `>` where
// the check could not open it (a FIFO no one reads yet waits for its reader then, as there).
int NewFile::open_existing(const char* path, int checked, const struct stat& old) {
    fd_ = checked;
    path_ = followed(path);
    if (!system_file(path_) && replaceable(old, path_) && names(path_, old)) {
        int error = replace_by_new_file(&old);
        if (error != EACCES && error != EPERM) return error;
    }
    return fd_ >= 0 ? emptied(fd_) : open_in_place(path);
}

// Nothing is there: the new file takes the name, which a rename replaces whatever was put there meanwhile
// and never writes through. A link that names nothing yet is written through by the shell's `>`, making
// the file it names.
int NewFile::open_missing(const char* path) {
    path_ = path;
    struct stat link;
    if (!system_file(path_) && lstat(path, &link) != 0) {
        int error = replace_by_new_file(nullptr);
        if (error != EACCES && error != EPERM) return error;
    }
    return open_in_place(path);
}

// The new file, to take the place of path_, with the old file's permissions and owner (`old`) or those a new
// file gets: 0, or the errno of the failure, which changes nothing.
int NewFile::replace_by_new_file(const struct stat* old) {
    int fd = make_unnamed();
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) fd = make_temporary();
    if (fd < 0) return errno;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    if (old) {
        // Where the process may not give the file away, it becomes the process's own. The owner goes
        // first: changing it clears the set-user-id bits that the mode then restores.
        [[maybe_unused]] int given = fchown(fd_, old->st_uid, old->st_gid);
    }
    fchmod(fd_, old ? old->st_mode & 07777 : new_file_mode());
    return 0;
}

// The file opened as the shell's `>` opens it, to be written in place.
int NewFile::open_in_place(const char* path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0 ? 0 : errno;
}

// An unnamed file is named only now, so that a process killed while it writes (SIGKILL, which no clean-up
// sees) leaves nothing behind; the name lives until the rename just after.
int NewFile::finish() {
    int error = unnamed_ ? name_unnamed() : 0;
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error != 0 || temporary_.empty()) return error;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) return errno;
    forget_temporary(false);
    return 0;
}

int64_t file_size(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return int64_t(info.st_size);
}

bool seek_file(int fd, int64_t offset) { return lseek(fd, off_t(offset), SEEK_SET) >= 0; }

int64_t read_data(int fd, void* buffer, size_t n) {
    auto* next = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        long got = read_input(fd, next + done, n - done);  // /dev/stdin: the bytes held for standard input first
        if (got == 0) break;
        if (got < 0) return -1;
        done += size_t(got);
    }
    return int64_t(done);
}

int64_t write_data(int fd, const void* bytes, size_t n) {
    constexpr size_t kMostAtOnce = size_t(1) << 20;
    auto* next = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < n) {
        ssize_t written = write(fd, next + done, std::min(n - done, kMostAtOnce));
        if (written < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += size_t(written);
    }
    return int64_t(done);
}

int64_t size_of(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode) || access(path, R_OK) != 0) return -1;
    return S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0;
}

std::optional<FileTime> modified_time(const char* path) {
    struct stat info;
    tm fields;
    if (stat(path, &info) != 0 || !gmtime_r(&info.st_mtim.tv_sec, &fields)) return std::nullopt;
    return FileTime{
        fields.tm_year + 1900,        fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
        int32_t(info.st_mtim.tv_nsec)};
}

namespace {

// A folder entry's kind, following a symbolic link to what it names as stat does.
bool entry_is_dir(DIR* folder, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return entry->d_type == DT_DIR;
    struct stat info;
    return fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> list_dir(const char* path) {
    DIR* folder = opendir(path);
    if (!folder) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry_is_dir(folder, entry)) name += '/';
        names.push_back(std::move(name));
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

bool path_exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

bool make_directory(const char* path) { return mkdir(path, 0777) == 0; }

bool delete_file(const char* path) { return unlink(path) == 0; }

bool delete_dir(const char* path) { return rmdir(path) == 0; }

bool rename_file(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse to replace: the target is looked for first.
    struct stat info;
    return lstat(to, &info) != 0 && errno == ENOENT && rename(from, to) == 0;
}

std::string error_text(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace oka::platform
