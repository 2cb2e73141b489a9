/*
 * Counts right shifts until x is at most 1: 40 goes to 20, 10, 5, 2 and 1, giving 5.
 */
#include "Utilities.h"

int32_t Log2(uint32_t x)
{
    int32_t n = 0;
    while (x > 1) {
        x >>= 1;
        n++;
    }
    return n;
}
