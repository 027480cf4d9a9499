/*
 * Passes the command line to periphery_cli::Main, whose result becomes the exit status.
 */
#include "cli/Cli.h"

int main(int argc, char** argv) { return periphery_cli::Main(argc, argv); }
