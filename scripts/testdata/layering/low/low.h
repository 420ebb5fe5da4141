/* Declares Low() for the callers Good() and High(). */
int Low();
