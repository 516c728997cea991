// Whether the sound card is worth loading the sound library for, from the
// environment and the paths that exist.
#include "console/sound_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Both lookups are replaced by the table, so the result depends on the row and not on the machine
// that runs the test. A variable or path that a row leaves out counts as absent.
TEST(SoundCardMayAnswerTest, LooksForANodeAServerOrAConfiguration) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::set<std::string> paths;
    bool expected;
  };
  // The user id passed below is 7: with XDG_RUNTIME_DIR unset, /run/user/7/pipewire-0 has to count
  // and /run/user/8/pipewire-0 must not. Once the variable names /r, a socket under /run/user/7 no
  // longer counts.
  const Case cases[] = {
      // Nothing at all: a server, a container, CI.
      {"nothing",
       {{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
       {},
       false},
      {"no environment", {}, {}, false},
      {"empty variables",
       {{"PULSE_SERVER", ""},
        {"ALSA_CONFIG_PATH", ""},
        {"XDG_RUNTIME_DIR", ""}},
       {},
       false},
      // A card.
      {"card nodes", {}, {"/dev/snd"}, true},
      // A sound server.
      {"server named", {{"PULSE_SERVER", "tcp:box"}}, {}, true},
      {"pulse socket", {{"XDG_RUNTIME_DIR", "/r"}}, {"/r/pulse/native"}, true},
      {"pipewire socket", {{"XDG_RUNTIME_DIR", "/r"}}, {"/r/pipewire-0"}, true},
      {"socket in the user's runtime folder",
       {},
       {"/run/user/7/pipewire-0"},
       true},
      {"socket of another user", {}, {"/run/user/8/pipewire-0"}, false},
      {"socket outside the runtime folder named",
       {{"XDG_RUNTIME_DIR", "/r"}},
       {"/run/user/7/pulse/native"},
       false},
      // A configuration of the user's own.
      {"configuration path set", {{"ALSA_CONFIG_PATH", "/x.conf"}}, {}, true},
      {"system configuration", {}, {"/etc/asound.conf"}, true},
      {"home configuration",
       {{"HOME", "/home/u"}},
       {"/home/u/.asoundrc"},
       true},
      {"configuration folder in home",
       {{"HOME", "/home/u"}},
       {"/home/u/.config/alsa/asoundrc"},
       true},
      {"configuration folder named",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       {"/c/alsa/asoundrc"},
       true},
      {"home configuration without HOME",
       {},
       {"/.asoundrc", "/.config/alsa/asoundrc"},
       false},
  };
  for (const Case& c : cases) {
    // As with getenv, an unset variable is a null pointer and an empty one is an empty string, so
    // the rows "no environment" and "empty variables" test different things. The pointer leads
    // into the case's map, which outlives the call.
    const auto environment = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    // Only exact paths exist: a row that lists /r/pulse/native does not make /r/pulse exist.
    const auto exists = [&](const std::string& path) {
      return c.paths.count(path) > 0;
    };
    EXPECT_EQ(console::sound_card_may_answer(environment, exists, 7),
              c.expected)
        << c.what;
  }
}

}  // namespace
