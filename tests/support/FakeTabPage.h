#pragma once

#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxNavLoc.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

// A tab page for tests of the tab area. It logs every call the tab area makes
// (into the shared log), keeps its location, reports a settable title and
// badge, and exercises the value stores: leaving a location it plants
// "plant:<location>" under "fake_plant" and hands "baton:<location>" on under
// "input_text"; entering one it records what it finds there.
class FakeTabPage : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    static QStringList log;
    static int alive;
    // Locations of this type are accepted in place when set.
    static bool acceptInPlace;

    explicit FakeTabPage(QWidget* parent);
    ~FakeTabPage() override;

    static QString describe(const MoxNavLoc& loc);

    QString tabText() override { return text; }
    QIcon tabIcon() override { return QIcon(); }
    int tabBadge() override { return badge; }
    QVector<QAction*> tabMenuBarActions() override { return menuActions; }
    MoxNavLoc tabNavLoc() const override { return loc; }
    bool tabAcceptsNavLoc(const MoxNavLoc& other) const override;
    void tabNavBegin(const MoxNavLoc& l, MoxTabNavBeginOpts& opts) override;
    void tabNavUpdate(const MoxNavLoc& l, MoxTabNavUpdateOpts& opts) override;
    void tabNavEnd(MoxTabNavEndOpts& opts) override;
    void tabSetStatusIsVisible(bool visible) override;
    void tabPaintStatus(QWidget* area, QPaintEvent* event) override;
    void tabAddToolBarItems(QToolBar* bar) override;

    void setText(const QString& t);
    void setBadge(int b);

    MoxNavLoc loc;
    QString text = QStringLiteral("Fake");
    int badge = 0;
    QVector<QAction*> menuActions;
    QVariant plantSeen;
    QVariant batonSeen;
    int statusPaints = 0;
    bool statusVisible = false;

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    int dataReceivers() const;
};

// Declares the flags signal in the spelling the registry must refuse.
class MisspelledTabPage : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit MisspelledTabPage(QWidget* parent) : QWidget(parent) {}
    QString tabText() override { return QString(); }
    QIcon tabIcon() override { return QIcon(); }
    MoxNavLoc tabNavLoc() const override { return MoxNavLoc(); }

signals:
    void tabDataChanged(const QFlags<MoxTabbedDataChangeFlag>& flags);
    void tabStatusUpdated(const QRect& rect);
};
