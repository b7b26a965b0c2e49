// Uses a function of the provider library without declaring it.
int Provided(int);
int UseProvided(int x) { return Provided(x) + 1; }
