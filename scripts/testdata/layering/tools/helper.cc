// Returns the constant 3 and calls nothing else.
int Helper() { return 3; }
