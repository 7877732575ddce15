// Shared between the channel writer and the reader of the platform layer.
#pragma once

namespace kalvitro {

constexpr int max_channel = 99;  // channels run 0..max_channel

// Closes an input channel so that its next read starts at line 1 again;
// false when the channel is not open for reading.
bool rewind_input(int channel);

}  // namespace kalvitro
