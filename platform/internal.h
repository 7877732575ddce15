// Shared inside the platform layer only: between the channels, the reader,
// the file layer (write_all) and the fatal stop (the settle_ steps).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvitro {

// Closes an input channel so that its next read starts at line 1 again;
// false when the channel is not open for reading.
bool rewind_input(int channel);

// Writes all of `text` on the file descriptor `fd`; false (errno set) on an
// error or a full disk.
bool write_all(int fd, const char* text, std::size_t size);

// How many of the n bytes at `text` (whole lines) a file channel writes next
// to a file that holds `length` bytes, for pages of `page` bytes: the lines
// that end within the file's present page, or, when the first line crosses
// into the next page, that line alone. The kernel copies a write into the
// file page by page and stops between pages when the process is killed, so
// a write of several pages can end mid-line on disk; a write within one
// page is whole or absent. Only a line that itself crosses a page boundary
// keeps a window (the copy of its first page) in which a kill can cut it.
std::size_t line_piece(const char* text, std::size_t n, std::uint64_t length, std::size_t page);

// At a fatal stop: writes out the lines the file channels still hold (a
// short write is cut back to the last line end), removes replacements not
// yet complete, and lists in `lost`, as "; fort.<n> lost its last lines",
// every file that could not take them. The report file is left to
// settle_report_file.
void settle_outputs(char* lost, std::size_t capacity);
// Then: writes out the report file's held lines and `message` + `lost` as its
// last line; adds the report file to `lost` if it could not take them.
void settle_report_file(const char* message, char* lost, std::size_t capacity);

}  // namespace kalvitro
