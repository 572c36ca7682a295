// The operator program: the panels drawn with Qt around the application's start-up.
#include <QApplication>

#include "app/startup.h"
#include "ui/qt/qt_frontend.h"
#include "ui/qt/remote_control.h"
#include "ui/rt/uir.h"

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    int rc = 0;
    {
        klyxqt::QtFrontend frontend;
        uir::setFrontend(&frontend);
        klyxqt::RemoteControl remote;  // --listen ADDR:PORT, --serial SN
        rc = remote.startFromArguments(argc, argv);
        if (rc == 0)
            rc = klyxfs_main(argc, argv);
        uir::setFrontend(nullptr);
    }
    return rc;
}
