// The system calls of SequentialSource, one small function each, so that its
// bookkeeping is the same on every system. Descriptors are the C library's
// (on Windows, descriptors over handles). A failure returns -1 (or false)
// and sets `error` to the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nolk::seqio {

// Lets a pipe hold more bytes between two reads, where the system can.
void widen_pipe(int fd);
// One read of what has arrived: the count, 0 at the end, -1 on a failure.
long read_some(int fd, uint8_t* buf, size_t n, int& error);
// A temporary file in `dir` that goes away when it is closed (or at once).
int open_temp(const std::string& dir, int& error);
// Whether an error of open_temp is the process holding all the files it may.
bool out_of_descriptors(int error);
// Positional reads and writes of the temporary file.
long read_at(int fd, uint8_t* buf, size_t n, int64_t offset, int& error);
bool write_all_at(int fd, const uint8_t* data, size_t n, int64_t offset, int& error);
// Gives the file's bytes back to the system: all of them, or [from, to).
void truncate(int fd);
void give_back(int fd, int64_t from, int64_t to);
void close(int fd);
// The error number for "the bytes are gone" and for a file shorter than
// what was written to it.
int cannot_seek_error();
int short_file_error();

}  // namespace nolk::seqio
