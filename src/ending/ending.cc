/*
 * Throws a distinct type for each ending; Failure owns its message copy.
 */
#include "ending/ending.h"

namespace ending {

void end_program() { throw ProgramEnd{}; }

void raise_failure(std::string_view message) {
  throw Failure{std::string(message)};
}

}  // namespace ending
