// Doubles its argument; UseProvided in user.cpp needs this definition to link.
int Provided(int x) { return x * 2; }
