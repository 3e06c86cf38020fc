// tessic-vtool: command-line host of the tessic_vtool library.
#include "host/cli/program.h"
#include "host/cli/standard_output.h"

int main(int argc, char** argv) {
  return tessic::cli::close_standard_output(tessic::cli::run_program(argc, argv));
}
