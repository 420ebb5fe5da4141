// Returns the constant 5 without calling any other function.
int UsesTool() { return 5; }
