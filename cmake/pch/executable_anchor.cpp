// Owner of the test programs' precompiled header: an executable, so that the header is compiled
// with the same position-independent-executable flags as the tests that reuse it.
int main() { return 0; }
