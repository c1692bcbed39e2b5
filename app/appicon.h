#ifndef APPICON_H
#define APPICON_H

#include <QIcon>

// The grey gear in every size the desktop asks for, from the embedded
// pictures under ":/appicon/".
QIcon applicationIcon();

#endif // APPICON_H
