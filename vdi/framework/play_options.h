// Which playback options may be active together. A recorder's playback capability
// record holds, for each option, the options that may stay on while it is switched
// on (PlayOptionArbiterInfo); the voice and music playback records say which are on.
#pragma once

#include "vdi/framework/engine.h"

namespace vt::vdi {

// The options, by their index into PlayOptionArbiterInfo.
enum class play_option : unsigned {
  play_speed = 0,
  noise_cancel = 1,
  voice_filter = 2,
  equalizer = 3,
  wow = 4,
  euphony = 5,
};

// Whether the options now active allow `option` to be switched on. The capability
// record is read afresh; a missing voice or music record is read from the recorder
// (a voice record that cannot be read counts no voice option; a music record that
// cannot be read, no music option). Records are laid out as the voice and music
// playback records. Not allowed when the capability record cannot be read.
bool ArbitratePlayOption(const engine& vdi, play_option option, const record* voice, const record* music) noexcept;

}  // namespace vt::vdi
