/*
 * Passes the command line to the driver unchanged and makes its result the process's exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv)
{
    return tembrix_main(argc, argv);
}
