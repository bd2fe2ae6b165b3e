// The program that makes the test suites' precompiled header: GoogleTest and
// the standard headers most suites include, compiled once with the suites'
// own flags and reused by every test program (cmake/Zulmar.cmake). It runs
// no test of its own.
int main() { return 0; }
