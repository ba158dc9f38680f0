#include "cli/kmx_ras.h"

#include <iostream>

int KmxRasMain(int, char*[]) {
  std::cout << "not built yet\n";
  return 1;
}
