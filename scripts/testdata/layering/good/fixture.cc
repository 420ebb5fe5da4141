// Returns the constant 4 and needs no header.
int Fixture() { return 4; }
