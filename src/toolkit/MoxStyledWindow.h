#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QMainWindow>

class MoxStyledWindowPriv;

// Base of the program's large main windows; shows the application icon
// unless the owner sets another one.
class MoxStyledWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MoxStyledWindow(QWidget* parent = nullptr);
    ~MoxStyledWindow() override;

    // Applies to the native window only; ignored while there is none. A null
    // icon restores the application icon.
    void setCustomWindowIcon(const QIcon& icon);

protected:
    void showEvent(QShowEvent* e) override;

private:
    MoxStyledWindowPriv* d;
};

namespace MoxStyledWindowLinuxImpl {
// The application icon, read from the resources on first need.
const QIcon& appIcon();
// How many times the icon file has been read (for tests).
int appIconLoadCount();
}
