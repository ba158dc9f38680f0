// The entry point of kmx-ras: parses the command line, runs one command and
// returns the process exit code. Results and error messages go to standard
// output.
#pragma once

int KmxRasMain(int argc, char* argv[]);
