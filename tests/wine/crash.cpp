// Prints one line, then writes through a null pointer. The harness must report
// the access violation (0xC0000005, exit status 5) rather than a success.
#include <cstdio>

int main() {
  std::puts("wine_crash: writing through a null pointer");
  std::fflush(stdout);
  volatile int* volatile target = nullptr;  // volatile: the compiler must emit the store
  *target = 1;
  return 0;
}
