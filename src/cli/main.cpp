#include "cli/kmx_ras.h"

int main(int argc, char* argv[]) { return KmxRasMain(argc, argv); }
