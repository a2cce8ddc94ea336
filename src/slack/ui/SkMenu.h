#pragma once

// The Slack menus and menu builders shared by the views: the message menu,
// the user actions with a user banner entry, the workspace menu, the overflow
// menu of a message's app element, and the one rule for presses on links in
// Slack content. GUI thread only.

#include "core/SkCore.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkValues.h"

#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtWidgets/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

#include <functional>

class QTimer;

namespace Sk {

class StringSub;

// Opens `w` as a sub-window whose title is `templ` over live arguments.
void openAsLiveTitledSubWindow(QWidget* w, const QString& templ, const std::function<void(StringSub*)>& args);

// A press on a link in Slack content: allowed schemes open, app links send
// their action, other schemes only explain why not; the right button offers
// the link's menu. True when the press was consumed.
bool mousePressInWidgetOnUrl(SkWorld world, QWidget* widget, const QString& url, const QPoint& globalPos,
    Qt::MouseButton button);

// Appends the actions of one stored message. `flags`: MsgFlags bits.
void addNormalMsgQActions(QMenu* menu, QWidget* contextWidget, SkWorld world, SkId chan, SkId author, SkTs ts,
    SkTs threadTs, const QString& text, MsgFlags::Type flags);

// The own user's role in the world: 4 owner, 3 admin, 1 guest, else 2.
int ownUserRole(SkWorld world);

// "Direct Message" and "Member Details" for one user.
class UserCommonQActions : public QObject {
    Q_OBJECT
public:
    explicit UserCommonQActions(QObject* parent = nullptr);
    ~UserCommonQActions() override;

    SkWorld world() const;
    SkId user() const;
    void setWorldAndUser(SkWorld world, SkId user);
    QWidget* contextWidget() const;
    void setContextWidget(QWidget* w);
    QAction* dmAction() const;
    QAction* memberDetailsAction() const;

    struct Priv;

private:
    Priv* d;
};

// An action labelled with a user's name, kept current.
class UserSimpleAction : public QAction {
    Q_OBJECT
public:
    explicit UserSimpleAction(QObject* parent = nullptr);
    ~UserSimpleAction() override;
    SkWorld world() const { return m_obs.world(); }
    SkId user() const { return m_obs.user(); }
    void setWorldAndUser(SkWorld world, SkId user);
    // "%1" in the template becomes the name.
    void setTemplate(const QString& templ);

private:
    struct NameObs : Sk::Obs::User {
        UserSimpleAction* action = nullptr;
    };
    void refresh();
    NameObs m_obs;
    QString m_templ = QStringLiteral("%1");
};

// An action labelled with a team's name, kept current.
class TeamSimpleAction : public QAction {
    Q_OBJECT
public:
    explicit TeamSimpleAction(QObject* parent = nullptr);
    ~TeamSimpleAction() override;
    SkWorld world() const { return m_obs.world(); }
    SkId team() const { return m_obs.team(); }
    void setWorldAndTeam(SkWorld world, SkId team);
    void setTemplate(const QString& templ);

private:
    struct NameObs : Sk::Obs::Team {
        TeamSimpleAction* action = nullptr;
    };
    void refresh();
    NameObs m_obs;
    QString m_templ = QStringLiteral("%1");
};

struct BupWagOverflowData;

// The options of an app message's overflow element.
class BupWagOverflowMenu : public QMenu {
    Q_OBJECT
public:
    explicit BupWagOverflowMenu(QWidget* parent = nullptr);
    ~BupWagOverflowMenu() override;
    void setParams(SkWorld world, SkId chan, SkId sender, SkTs ts, bool ephemeral, const TopBup& block,
        const BupWagOverflow& overflow);
    QWidget* dialogContextWidget() const;
    void setDialogContextWidget(QWidget* w);

private:
    QSharedPointer<BupWagOverflowData> m_data;
    QList<QAction*> m_options;
    QPointer<QWidget> m_dialogContext;
};

} // namespace Sk

namespace SkMenu {

// Asks the menu to lay its items out again whenever a widget item's layout
// changes size.
class MenuLayoutPunk : public QObject {
    Q_OBJECT
public:
    explicit MenuLayoutPunk(QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// "Direct Message", "Member Details", a separator and the user's banner.
void addUserMenuActions(QMenu* menu, SkWorld world, SkId user, QWidget* contextWidget);
void addUserMenuBanner(QMenu* menu, SkWorld world, SkId user);
void tryAddMenuPunk(QMenu* menu);

} // namespace SkMenu

namespace SkMenuImpl {

// Opens the direct conversation with a user once the model resolves it; a
// timer deletes it when that never happens.
class QueryObj : public QObject {
    Q_OBJECT
public:
    explicit QueryObj(QObject* parent);
    ~QueryObj() override;
    void start(SkWorld world, SkId user);

private:
    struct Query : Sk::OpenConvQuery {
        QueryObj* owner = nullptr;
    };
    void answered();

    SkWorld m_world = 0;
    QTimer* m_timer;
    Query m_query;
};

class UserBannerWidgetAction : public QWidgetAction {
    Q_OBJECT
public:
    explicit UserBannerWidgetAction(QObject* parent);
    SkWorld world() const { return m_world; }
    SkId user() const { return m_user; }
    void setParams(SkWorld world, SkId user);

protected:
    QWidget* createWidget(QWidget* parent) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SkWorld m_world = 0;
    SkId m_user;
};

} // namespace SkMenuImpl

// The workspace menu of one world.
class SkWspaceMenu : public QMenu {
    Q_OBJECT
public:
    explicit SkWspaceMenu(QWidget* parent = nullptr);
    ~SkWspaceMenu() override;
    SkWorld world() const;
    void setWorld(SkWorld world);
    QWidget* contextWidget() const;
    void setContextWidget(QWidget* w);
    QAction* filesListAction() const;

    struct Priv;

private:
    Priv* d;
};
