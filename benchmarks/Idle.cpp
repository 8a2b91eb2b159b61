// The yardstick of the idle memory: a program that loads the libraries that virelo is linked with, and then only
// waits to be ended. Its resident memory is what the libraries alone cost.

#include <unistd.h>

int main() {
  for (;;)
    ::pause();
}
