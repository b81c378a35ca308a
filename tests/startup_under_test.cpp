// The program's start-up, built into the tests under another name so that a
// test can run it from beginning to end.
#define main QuelvarMain
#include "ProjectQuelvar.cpp"
