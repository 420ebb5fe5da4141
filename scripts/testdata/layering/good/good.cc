/*
 * Passes on the result of Low(), which is 1.
 */
#include "low/low.h"
int Good() { return Low(); }
