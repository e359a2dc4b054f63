// Reading a whole file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/large_block.h"

namespace vintrel {

// The bytes of a file, owned.
struct FileText {
  LargeBlock<char> data;
  std::size_t size = 0;      // bytes of the file
  std::size_t capacity = 0;  // bytes the buffer holds, at least size + 1
  std::int64_t bytes = 0;    // the file's size and modification time (ns) as read
  std::int64_t mtime = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// Throws VintrelError (status 1) "<path>: changed during the run (<how>)".
[[noreturn]] void throwChangedDuringRun(const std::string& path, const std::string& how);

// Size in bytes of the open file `fd`; the file position is restored before it
// returns. Returns -1 and leaves errno set when the size cannot be taken.
long long fileSize(int fd);

// Reads up to `size` bytes of `fd` into `buffer`, in calls of at most
// `maxChunk` bytes each (one read(2) returns at most about 2 GiB on Linux),
// until `size` bytes are read or the file ends. Returns the number of bytes
// read, or -1 with errno set when a read fails.
long long readFully(int fd, char* buffer, std::size_t size, std::size_t maxChunk = std::size_t{1} << 30);

// As readFully, from byte `offset` of `fd` on, leaving the file position as it
// was (pread).
long long preadFully(int fd, char* buffer, std::size_t size, long long offset,
                     std::size_t maxChunk = std::size_t{1} << 30);

// A file open for reading, with its size and modification time (ns) when
// opened. Owns `fd`.
struct OpenedFile {
  int fd = -1;
  std::int64_t bytes = 0;
  std::int64_t mtime = 0;
  OpenedFile() = default;
  OpenedFile(OpenedFile&& o) noexcept : fd(o.fd), bytes(o.bytes), mtime(o.mtime) { o.fd = -1; }
  OpenedFile& operator=(OpenedFile&& o) noexcept;
  ~OpenedFile();
};

// Opens `path` for reading, a regular file only; it is looked at before it
// is opened, since opening a FIFO would wait for a writer. Throws
// VintrelError as readWholeFile does when it cannot be opened or is not a
// regular file.
OpenedFile openRegularFile(const std::string& path, const char* what);

// After a read of `f`: throws "changed during the run" (throwChangedDuringRun)
// when its size or modification time are no longer those it was opened with,
// or, with `atEnd` (it was read to its end), when it holds a byte past its
// size; a file of size 0 that holds data all the same (a /proc or /sys file)
// throws "<path>: the system gives its size as 0 though it holds data, ...".
// Throws VintrelError naming the file when it cannot be looked at.
void checkUnchangedSinceOpen(const OpenedFile& f, const std::string& path, const char* what, bool atEnd);

// Throws "changed during the run" when `got`, the bytes read of `f` to its
// end, are not its size: a short read.
void checkReadInFull(const OpenedFile& f, const std::string& path, long long got);

// Opens the file at `path` for reading and closes it again. Throws
// VintrelError as readWholeFile does when it cannot be opened or is not a
// regular file.
void checkReadableFile(const std::string& path, const char* what);

// Reads the whole file at `path`; a large file is read in parts by several
// threads. `what` names the file's role in messages
// ("page file", "index file"). Only a regular file is read. Throws
// VintrelError naming the file and the system's reason when it cannot be
// opened or read, or its kind ("a FIFO, not a regular file") when it is not a
// regular file; and "changed during the run" (throwChangedDuringRun) when a
// read returns fewer bytes than its size, or its size or modification time
// after the read are not those before it.
FileText readWholeFile(const std::string& path, const char* what);
// The same into `text`, whose buffer is reused when it is large enough.
void readWholeFileInto(const std::string& path, const char* what, FileText& text);

// A look at each part of a large file as it is read, on the thread that read
// it, while its bytes are still in that core's cache. parts(n) says how many
// parts (at least 1) to read the file's n bytes in, before any is read; part
// i is bytes [n * i / parts, n * (i+1) / parts). see(i, begin, end) is then
// called for each part read in full, from several threads at once; it must
// not throw.
struct PartLook {
  std::function<std::size_t(std::size_t bytes)> parts;
  std::function<void(std::size_t i, const char* begin, const char* end)> see;
};

// readWholeFileInto, reading a large file in look.parts parts when several
// threads may run. Returns true when the file was read so and every part was
// seen; false when it was read another way (a small file, one thread).
bool readWholeFileInto(const std::string& path, const char* what, FileText& text, const PartLook& look);

}  // namespace vintrel
