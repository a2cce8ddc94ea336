/*
 * Gives a main window the shared application icon on its first show, unless an icon was already
 * applied to its native window, and builds that shared icon on first need.
 */
#include "toolkit/MoxStyledWindow.h"

#include "toolkit/MoxPngIcon.h"

#include <QtGui/QWindow>

class MoxStyledWindowPriv {
public:
    bool iconApplied = false;
};

namespace MoxStyledWindowLinuxImpl {
namespace {
QIcon linuxAppIcon;
int loadCount = 0;
}

const QIcon& appIcon()
{
    if (linuxAppIcon.isNull()) {
        ++loadCount;
        linuxAppIcon = MoxPngIcon::fromPngFiles({QStringLiteral(":/linux_icon/AppIcon.png")});
    }
    return linuxAppIcon;
}

int appIconLoadCount()
{
    return loadCount;
}
}

MoxStyledWindow::MoxStyledWindow(QWidget* parent) : QMainWindow(parent), d(new MoxStyledWindowPriv)
{
}

MoxStyledWindow::~MoxStyledWindow()
{
    delete d;
}

void MoxStyledWindow::setCustomWindowIcon(const QIcon& icon)
{
    QWindow* handle = windowHandle();
    // Returning before iconApplied is set matters: an icon given too early does not count, so the
    // first show still applies the application icon.
    if (!handle)
        return;
    d->iconApplied = true;
    handle->setIcon(icon.isNull() ? MoxStyledWindowLinuxImpl::appIcon() : icon);
}

void MoxStyledWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!d->iconApplied)
        setCustomWindowIcon(QIcon());
}
