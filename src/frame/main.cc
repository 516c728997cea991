/*
 * Hands on the arguments without argv[0] and returns run_program's status.
 */
#include <string>
#include <vector>

#include "frame/program.h"

int main(int argc, char** argv) {
  return frame::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
