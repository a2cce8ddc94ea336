/*
 * Holds the state of two panels that each put a query to one world and show the messages found in
 * a split list. Each panel's Priv keeps a world observer and a query as Held members beside the
 * plain widgets, and onAnswer() is where the found messages come in. The two panels are alike in
 * shape but share no data.
 */
#pragma once

// The search and mentions panels' parts, for their own files and tests.

#include "slack/browse/SkHeld.h"
#include "slack/browse/SkMentionsWidget.h"
#include "slack/browse/SkMsgSearchWidget.h"

#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"

#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QAction>

class QComboBox;
class QLineEdit;
class QPushButton;
class MoxSpinner;

namespace Sk {
class MsgPithListDetailSplit;
}

namespace SkMsgSearchWidgetImpl {

using SkBrowse::Held;

// The wait counted from the start of a search. An answer that comes while it runs restarts it with
// AfterAnswerMs: answered after 1000 ms, the next search is possible at 1500 ms instead of 3000.
constexpr int CoolDownMs = 3000;
constexpr int AfterAnswerMs = 500;

class Priv : public QObject {
public:
    explicit Priv(SkMsgSearchWidget* q);
    ~Priv() override;

    void setWorld(SkWorld world);
    void updateEnabled();
    void startSearch();
    void onAnswer(const QVector<Sk::MsgPith>& msgs);

    SkMsgSearchWidget* q;
    // Zero means no world, and searching is then disabled.
    SkWorld world = 0;
    Held<Sk::Obs::World, Priv> worldObs;
    // Its answer is listed under the current `world`, so a change of world has to cancel it.
    Held<Sk::MsgsSearchQuery, Priv> query;
    // QTimers so that their intervals can be read.
    QTimer* coolDown;
    // The widgets from here on are children of the panel, which deletes them.
    QLineEdit* field;
    QPushButton* button;
    QComboBox* sort;
    MoxSpinner* spinner;
    Sk::MsgPithListDetailSplit* split;
};

} // namespace SkMsgSearchWidgetImpl

namespace SkMentionsWidgetImpl {

using SkBrowse::Held;

constexpr int AfterAnswerMs = 500;

class Priv;

// One kind of mention to ask for; checked at first.
class MentionPartAction : public QAction {
public:
    MentionPartAction(const QString& text, Sk::MentionsQuery::Options part, Priv* owner);
    ~MentionPartAction() override;

    Sk::MentionsQuery::Options part() const { return m_part; }

private:
    Priv* m_owner;
    Sk::MentionsQuery::Options m_part = 0;
};

class Priv : public QObject {
public:
    explicit Priv(SkMentionsWidget* q);
    ~Priv() override;

    void setWorld(SkWorld world);
    void wantFetch();
    void fetchTimerFired();
    void onAnswer(const QVector<Sk::MsgPith>& msgs);
    void updateActions();
    // The net state counts only while a world is set.
    bool isOnline() const { return world != 0 && worldObs.netState() == 2; }
    Sk::MentionsQuery::Options checkedParts() const;

    SkMentionsWidget* q;
    SkWorld world = 0;
    Held<Sk::Obs::World, Priv> worldObs;
    Held<Sk::MentionsQuery, Priv> query;
    QTimer* fetchTimer;
    QAction* refreshAct;
    MoxSpinner* spinner;
    Sk::MsgPithListDetailSplit* split;
    QVector<MentionPartAction*> filters;
    bool fetchWanted = false;
};

} // namespace SkMentionsWidgetImpl
