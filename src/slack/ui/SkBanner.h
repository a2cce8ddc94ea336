#pragma once

// Small live widgets that name a Slack conversation or user and follow their
// changes. GUI thread only.

#include "slack/model/SkObs.h"
#include "slack/ui/SkUserLine.h"

#include <QtWidgets/QWidget>

class QLabel;

namespace Sk {

// Two grey lines: "team - channel" and the member count.
class ChanBannerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChanBannerWidget(QWidget* parent = nullptr);
    ~ChanBannerWidget() override;
    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    void setParams(SkWorld world, SkId chan);

    QLabel* titleLabel() const { return m_title; }
    QLabel* membersLabel() const { return m_members; }

private:
    struct WorldObs : Obs::World {
        ChanBannerWidget* w = nullptr;
    };
    struct TeamObs : Obs::Team {
        ChanBannerWidget* w = nullptr;
    };
    struct ChanObs : Obs::Chan {
        ChanBannerWidget* w = nullptr;
    };
    void retarget();
    void refresh();

    WorldObs m_worldObs;
    TeamObs m_teamObs;
    ChanObs m_chanObs;
    QLabel* m_title;
    QLabel* m_members;
    SkWorld m_world = 0;
    SkId m_chan;
};

// One user line: avatar, presence, name, status emoji and bot tag.
class UserBannerWidget : public QWidget {
    Q_OBJECT
public:
    explicit UserBannerWidget(QWidget* parent = nullptr);
    ~UserBannerWidget() override;
    SkWorld world() const { return m_line.world(); }
    SkId user() const { return m_line.user(); }
    void setParams(SkWorld world, SkId user);
    QSize sizeHint() const override;

    const UserLine& userLine() const { return m_line.line(); }
    int avatarSize() const { return m_line.avatarSize(); }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Line : EasyUserLine {
        UserBannerWidget* w = nullptr;
    };
    static const EasyUserLine::Callbacks lineCbs;
    void relayoutAndRepaint();

    Line m_line;
    UserLineStyle m_style;
};

} // namespace Sk
