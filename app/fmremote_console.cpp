#include "fmremote.h"

#include <QKeyEvent>

// Operator console: command line, history and the unregister gesture.

void FMRemote::runCommand()
{
}

void FMRemote::runHistory(QListWidgetItem *)
{
}

void FMRemote::unregister(QListWidgetItem *)
{
}

void FMRemote::keyPressEvent(QKeyEvent *)
{
}
