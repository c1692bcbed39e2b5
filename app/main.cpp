#include <QApplication>

#include "appicon.h"
#include "fmremote.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // Windows takes the gear from the executable's icon resource.
    QApplication::setWindowIcon(applicationIcon());
#endif

    FMRemote window;
    window.show();
    return app.exec();
}
