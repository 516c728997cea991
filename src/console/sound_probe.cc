#include "console/sound_probe.h"

namespace console {

bool sound_card_may_answer(
    const std::function<const char*(const char*)>& environment,
    const std::function<bool(const std::string&)>& exists, unsigned uid) {
  auto value = [&](const char* name) {
    const char* text = environment(name);
    return std::string(text != nullptr ? text : "");
  };
  // A card's nodes.
  if (exists("/dev/snd")) return true;
  // A sound server, which ALSA reaches through its plugin.
  if (!value("PULSE_SERVER").empty()) return true;
  std::string runtime = value("XDG_RUNTIME_DIR");
  if (runtime.empty()) runtime = "/run/user/" + std::to_string(uid);
  if (exists(runtime + "/pulse/native") || exists(runtime + "/pipewire-0"))
    return true;
  // A configuration that may define a device of its own.
  if (!value("ALSA_CONFIG_PATH").empty() || exists("/etc/asound.conf"))
    return true;
  const std::string home = value("HOME");
  if (!home.empty() && exists(home + "/.asoundrc")) return true;
  std::string config = value("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  return !config.empty() && exists(config + "/alsa/asoundrc");
}

}  // namespace console
