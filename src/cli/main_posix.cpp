// fetchwell-cli's entry point: the window's jobs from the command line.
#include "cli/fetchwell_cli.h"

int main(int argc, char** argv) { return fw::RunFetchwellCli(argc, argv); }
