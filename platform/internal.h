// Shared inside the platform layer only: between the channels, the reader,
// the file layer (write_all) and the fatal stop (the settle_ steps).
#pragma once

#include <cstddef>

namespace kalvitro {

// Closes an input channel so that its next read starts at line 1 again;
// false when the channel is not open for reading.
bool rewind_input(int channel);

// Writes all of `text` on the file descriptor `fd`; false (errno set) on an
// error or a full disk.
bool write_all(int fd, const char* text, std::size_t size);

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
