/* Files and folders of the operating system: opening, reading, writing and seeking files, their size and
   modification time, listing, deleting and renaming.

   Paths are NUL-terminated UTF-8, passed to the system unchanged. Nothing here throws, prints or knows
   of cells: a failure shows as -1, false or an empty answer, for the caller to turn into an error. Text
   is bytes here: no line ending is converted. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace oka::platform {

// The modes of open_file, as bit flags.
inline constexpr uint32_t kOpenRead = 1, kOpenWrite = 2, kOpenAppend = 4, kOpenSeek = 8;

// Opens a file. Reading opens an existing file that is not a folder; standard input named by its path
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0, /proc/thread-self/fd/0 ...) reads on where the program's
// readers stopped, a file that it was sent from too (hand_over_input, platform/terminal.h). Writing
// creates the file when it is missing and empties it unless kOpenAppend or kOpenSeek is given; with
// kOpenAppend every write goes to its end. A path that names one of the process's own descriptors for
// writing gives a new descriptor of that one, which writes where it stands, emptying nothing; the output
// channel (platform/terminal.h) is flushed first, so that what the program printed before comes first.
// Every name of the process's descriptor table counts, links followed (but where the kernel refuses to
// follow one, fs.protected_symlinks, which refuses the open as the shell's): /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/<its id>/fd/N and /proc/.../task/<a thread of its>/fd/N, and what leads
// there (/dev/stdout, /dev/stderr); so does the regular file that standard output or error was sent to,
// by its own path (`oka s.oka > out.txt` writing %out.txt), but for kOpenSeek, which writes at a position
// of its own. A file descriptor, or -1 with errno telling why.
int open_file(const char* path, uint32_t modes);
void close_file(int fd);

// A file written anew as a whole. It goes nowhere the shell's `>` may not: the path is first opened as
// that opens it (for writing, links followed by the kernel), so that the kernel's protections of folders
// with the sticky bit (fs.protected_symlinks, fs.protected_regular, fs.protected_fifos) refuse it with
// that open's error (EACCES) before anything is made, emptied or renamed; the file that open found is
// the one replaced or written. The bytes go to a temporary file in the same folder, which takes the
// old file's place (rename) only once every byte is written and the file closed: a write that cannot
// finish (a full disk) leaves the old file as it was. The temporary file has no name while it is
// written (O_TMPFILE), so that a process killed meanwhile (SIGKILL, the OOM killer) leaves nothing
// behind; it is linked to a name just before the rename. Where the file system makes no unnamed file, it
// has a name from the start. The new file gets the old one's permissions (and owner, where the process
// may set it), or those a new file would get. A symbolic link is followed: the file it names is
// replaced, or made. What a temporary file cannot stand in for is written in place, emptied first:
// something that is no regular file (a device, a pipe, a terminal; a FIFO that no one reads yet is waited
// for, as the shell's `>` waits), a file under /dev or /proc (the
// system's, whatever it looks like), a file of more than one name (a hard link would lose it), a file in
// a folder where the process may not make one, and another user's file in a folder with the sticky bit
// (/tmp), where it may not put one in its place. One of the process's own descriptors named by its path
// (/dev/stdout ...), and the file that standard output or error was sent to by its own, is written
// through, where it stands, as open_file writes it: a file that standard output was sent to keeps what
// was printed around the write. A named temporary file is removed on
// every way out but SIGKILL: a failure, and a signal that ends the process (platform/ending_signals.h).
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // An unfinished file is abandoned: a temporary file is removed, the old file kept.
    ~NewFile();

    // Opens the file to write to: 0, or the errno of the failure (a file that may not be written
    // fails as opening it for writing would).
    int open(const char* path);
    int fd() const { return fd_; }
    // Closes the file and puts it in place: 0, or the errno of the failure, which leaves the old file.
    int finish();

private:
    int open_existing(const char* path, int checked, const struct stat& old);
    int open_missing(const char* path);
    int replace_by_new_file(const struct stat* old);
    int open_in_place(const char* path);
    int make_unnamed();
    int make_temporary();
    int name_unnamed();
    void hold_temporary(std::string name);
    void forget_temporary(bool remove);

    int fd_ = -1;
    bool unnamed_ = false;          // fd_ is a file of no name yet, which finish names
    std::string path_, temporary_;  // temporary_: the named temporary file, empty while there is none
};

// The size in bytes of an open file: 0 for one that tells none (a pipe, a device, a file of /proc),
// whose bytes are known only once read to the end.
int64_t file_size(int fd);
// Moves to a byte offset from the start.
bool seek_file(int fd, int64_t offset);

// Reads up to n bytes, going on after short reads until n are read or the file ends: the count read, or
// -1 when reading failed, waiting for bytes as a blocking read does. A file that reads standard input's
// stream (/dev/stdin opened on a pipe) gives first the bytes taken from standard input and not yet given
// (platform/terminal.h).
int64_t read_data(int fd, void* buffer, size_t n);
// Writes all n bytes, resuming after partial writes: n, or -1 with errno when writing failed. A megabyte at
// most goes in one system call: a file's write runs on through every signal but SIGKILL, so a signal
// that stops the program or ends it (its clean-up) is taken within a megabyte, not after a gigabyte.
int64_t write_data(int fd, const void* bytes, size_t n);

// The size of the file the path names, from its entry (nothing is opened, so a pipe answers at once):
// -1 for a folder, a file that is missing or that may not be read; 0 for what tells no size (a pipe, a
// device).
int64_t size_of(const char* path);

// A moment of the UTC calendar.
struct FileTime {
    int32_t year, month, day, hour, minute, second, nanoseconds;
};
// The time the file or folder was last written to, in UTC.
std::optional<FileTime> modified_time(const char* path);

// The names in a folder, as the system gives their bytes, "." and ".." left out, each folder's with "/"
// appended, in byte order. Nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> list_dir(const char* path);

// True when the path names an existing file or folder.
bool path_exists(const char* path);
// Makes one folder (its parent must exist); false on failure.
bool make_directory(const char* path);

// Removes a file, or an empty folder.
bool delete_file(const char* path);
bool delete_dir(const char* path);
// Renames a file or folder; never replaces an existing target, which is a failure.
bool rename_file(const char* from, const char* to);

// The system's text for an errno value ("No space left on device").
std::string error_text(int error);

}  // namespace oka::platform
