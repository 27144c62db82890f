/* Started under Wine at configure time: if it prints its line, this host
   can run Windows programs of its word size. */
#include <stdio.h>

int main(void) {
  printf("kobrex wine probe: %d-bit\n", (int)(sizeof(void*) * 8));
  return 0;
}
