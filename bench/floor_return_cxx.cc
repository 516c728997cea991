// The start-up floor of a C++ program linked as a distribution links one:
// nothing at all, with the shared C++ run-time and its support library
// loaded (see bench/CMakeLists.txt), as the program's Debian build has them.
int main() { return 0; }
