// Returns 1, the value Good() and High() build on.
int Low() { return 1; }
