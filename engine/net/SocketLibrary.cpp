/*
 * Both hooks do nothing; starting reports 0 for success.
 */
#include "SocketLibrary.h"

int startSocketLibrary()
{
    return 0;
}

void stopSocketLibrary()
{
}
