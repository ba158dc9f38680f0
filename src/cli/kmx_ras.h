// The entry point of kmx-ras: parses the command line, runs one command and
// returns the process exit code.
#pragma once

int KmxRasMain(int argc, char* argv[]);
