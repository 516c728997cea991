// The Console as the frame holds it: beside what the command uses, the
// failure report, the end and the tone's state. Each platform's console is
// one, and the frame's end sequence is written against this alone.
#pragma once

#include <string_view>

#include "console/console.h"

namespace console {

class SystemConsole : public Console {
 public:
  // The failure report, at the current output position.
  virtual void write_report(std::string_view text) = 0;
  // Whether the failure report asks for a key before the end.
  virtual bool report_asks_for_key() const = 0;
  // Waits for the next key and takes it, not shown; keys from before (typed
  // ahead, or still held down) do not count.
  virtual void take_any_key() = 0;
  // Gives back what the run took over. Idempotent.
  virtual void give_back() = 0;
  // Whether the tone's thread is still inside its sound device.
  virtual bool tone_busy() const = 0;
};

}  // namespace console
