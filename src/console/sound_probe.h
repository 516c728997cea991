// Whether a sound card could answer, told without loading the sound library.
#pragma once

#include <functional>
#include <string>

namespace console {

// Whether ALSA's default device could lead anywhere: a sound card's node, a
// sound server's socket, or an ALSA configuration of the user's own. Where
// there is none (servers, CI, containers) loading the library would only
// read its configuration, dozens of files, at every run. `environment`
// reads a variable (null when unset); `exists` tells whether a path exists;
// `uid` names the runtime folder when XDG_RUNTIME_DIR is unset.
bool sound_card_may_answer(
    const std::function<const char*(const char*)>& environment,
    const std::function<bool(const std::string&)>& exists, unsigned uid);

}  // namespace console
