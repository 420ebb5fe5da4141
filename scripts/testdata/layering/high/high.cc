/*
 * Adds Low() and the inline Unlisted(): 1 + 2 = 3.
 */
#include "low/low.h"
#include "high/unlisted.h"
int High() { return Low() + Unlisted(); }
