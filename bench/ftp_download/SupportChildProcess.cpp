// The test fixture that starts pure-ftpd, built into this benchmark as it is.
#include "testenv/support/ChildProcess.cpp"
