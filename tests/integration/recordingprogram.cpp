// The whole program as its entry runs it, with its message boxes recorded and closed and the
// re-login dialog recorded and filled in with the password that PELTO_TEST_PASSWORD gives
// (recordeddialogs.h): a device of the two-device suites, whose questions the test reads
// afterwards.
#include "recordeddialogs.h"

int main(int argc, char **argv)
{
    return Pelto::runProgram(argc, argv, recordedSeams(qEnvironmentVariable("PELTO_TEST_PASSWORD")));
}
