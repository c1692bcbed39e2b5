#include "fmremote.h"

// RDS log playback.

void FMRemote::onLogStop()
{
}

void FMRemote::onLogFile()
{
}

void FMRemote::timeout()
{
}
