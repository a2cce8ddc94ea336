#include "shell/MoxChatWindow.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxAppLifecycle.h"
#include "shell/MoxMainTabs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

namespace {
QString trWin(const char* text)
{
    return QCoreApplication::translate("Mox_Chat_Window", text);
}
}

class MoxChatWindowPriv {
public:
    MoxMainTabs* tabs = nullptr;
};

MoxChatWindow::MoxChatWindow(QWidget* parent) : MoxStyledWindow(parent), d(new MoxChatWindowPriv)
{
    setAttribute(Qt::WA_DeleteOnClose);
    d->tabs = new MoxMainTabs(this);
    d->tabs->setTabsClosable(true);
    setCentralWidget(d->tabs);
    setWindowTitle(trWin("Moxtrel"));
    resize(640, 420);

    connect(d->tabs, &MoxMainTabs::tabCloseRequested, d->tabs, &MoxMainTabs::closeTab);
    connect(d->tabs, &MoxMainTabs::titleTextChanged, this, [this](const QString& text) {
        setWindowTitle(text.isEmpty() ? trWin("Moxtrel") : text + QStringLiteral(" - ") + trWin("Moxtrel"));
    });
}

MoxChatWindow::~MoxChatWindow()
{
    delete d;
    MoxAppLifecycle::chatWindowClosed();
}

QVector<MoxChatWindow*> MoxChatWindow::chatWindows()
{
    QVector<MoxChatWindow*> out;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (auto* cw = qobject_cast<MoxChatWindow*>(w))
            out.append(cw);
    }
    return out;
}

MoxChatWindow* MoxChatWindow::createInitialChatWindow()
{
    auto* w = new MoxChatWindow();
    if (MoxSettingsFile::settingsFileExists()) {
        MoxSettingsFile settings;
        if (settings.hasGeometry(QStringLiteral("chat_window")))
            w->restoreGeometry(settings.getGeometry(QStringLiteral("chat_window")));
    }
    return w;
}

MoxMainTabs* MoxChatWindow::mainTabs() const
{
    return d->tabs;
}

int MoxChatWindow::tabbedWidgetCount() const
{
    return d->tabs->count();
}

QWidget* MoxChatWindow::tabbedWidgetAt(int index) const
{
    return d->tabs->widget(index);
}

int MoxChatWindow::currentTabIndex() const
{
    return d->tabs->currentIndex();
}

void MoxChatWindow::setCurrentTabIndex(int index)
{
    d->tabs->setCurrentIndex(index);
}

namespace {
void postOpen(MoxChatWindow* w, const MoxNavLoc& loc, MoxTabs::TargetHint t, MoxTabs::SubstitueHint s,
              MoxTabs::ChangeToHint c)
{
    QTimer::singleShot(0, w, [w, loc, t, s, c] { w->mainTabs()->openNavLoc(loc, t, s, c); });
}
}

void MoxChatWindow::openTabWithNavLoc(const MoxNavLoc& loc)
{
    postOpen(this, loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::Substitute,
             MoxTabs::ChangeToHint::ChangeTo);
}

void MoxChatWindow::openTabWithNavLocInBackground(const MoxNavLoc& loc)
{
    postOpen(this, loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
             MoxTabs::ChangeToHint::DontChangeTo);
}

void MoxChatWindow::openTabWithNavLocNoOverwrite(const MoxNavLoc& loc)
{
    postOpen(this, loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
             MoxTabs::ChangeToHint::ChangeTo);
}

void MoxChatWindow::openAccountsTab()
{
    openTabWithNavLocNoOverwrite(MoxNavLoc::accounts());
}

void MoxChatWindow::showEvent(QShowEvent* event)
{
    MoxStyledWindow::showEvent(event);
    MoxAppLifecycle::chatWindowShown();
}

void MoxChatWindow::closeEvent(QCloseEvent* event)
{
    {
        MoxSettingsFile settings;
        settings.setGeometry(QStringLiteral("chat_window"), saveGeometry());
    }
    MoxStyledWindow::closeEvent(event);
}
