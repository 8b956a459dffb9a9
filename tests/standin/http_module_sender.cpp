// Sends one GET to the address it is given with the stand-in's HTTP client and prints the status
// and the HTTP status: the process of the module tests, whose libKOVPlatform is a copy in a
// folder of the test's choosing (LD_LIBRARY_PATH).

#include <cstdio>
#include <cstdlib>

#include "KOVHttpClient.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  KOVHttpClient client(nullptr, 1, 1);
  char* response = nullptr;
  int httpStatus = -1;
  int length = -1;
  const int status = client.Get(argv[1], 1, &response, &httpStatus, &length);
  std::free(response);
  std::printf("%d %d\n", status, httpStatus);
  return 0;
}
