// The program's entry.
#include "program.h"

int main(int argc, char *argv[])
{
    return Pelto::runProgram(argc, argv);
}
