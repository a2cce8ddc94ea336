// The panels that fetch messages on demand, on the fake's answers: a message
// search with a selected result in the detail pane, the mentions with their
// filters and a selected row, and a channel's pins with author bands, times,
// a Block Kit message and reactions.

#include "GalleryPages.h"

#include "support/LoopbackSlack.h"
#include "support/SkTestWorld.h"

#include "slack/browse/SkChanPinsWidget.h"
#include "slack/browse/SkMentionsWidget.h"
#include "slack/browse/SkMsgPithWidgetsImpl.h"
#include "slack/browse/SkMsgQueryPanelsImpl.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace page_msgpanels {

// Serves canned JSON to three message panels and then drives them as a user would. Each page turns
// a table of these records into a reply with searchReply or listReply, both built on messageJson,
// and routes it before the panel gets its world and can ask for it. If no world comes back, the
// empty panel is returned. Otherwise timers finish the picture: avatars are delivered at 400 ms
// and, for search and mentions, a row is selected at 700 ms.
struct Found {
    const char* chan;
    const char* user;
    // Minutes after the fixed base time, so 10 means 600 seconds later.
    int minute;
    const char* text;
    // Raw JSON added at the end of the message object. It must be empty or start with a comma, as
    // the reactions and blocks in pinsPage do.
    QByteArray more = {};
};

// Joins the strings without escaping them, so the text must already be valid inside a JSON string:
// a quote or a backslash has to come in escaped.
QByteArray messageJson(const Found& f)
{
    // Minute 10 gives "1700000600.000100". The permalink takes the first ten characters and
    // everything after the dot at index 10, which makes "p1700000600000100".
    const QByteArray ts = QByteArray::number(1700000000 + f.minute * 60) + ".000100";
    return QByteArray(R"({"type":"message","user":")") + f.user + R"(","ts":")" + ts + R"(","text":")" + f.text
        + R"(","permalink":"https://acme.slack.com/archives/)" + f.chan + "/p" + ts.left(10) + ts.mid(11) + '"' + f.more
        + '}';
}

QByteArray searchReply(const QVector<Found>& found)
{
    QByteArray items;
    for (const Found& f : found) {
        // The comma goes before every item except the first. Each message gets an item of its own,
        // even when two share a channel, and the channel is an object here, whereas listReply
        // writes it as a plain id.
        items += (items.isEmpty() ? "" : ",") + QByteArray(R"({"team":"T1","channel":{"id":")") + f.chan
            + R"("},"messages":[)" + messageJson(f) + "]}";
    }
    return R"({"ok":true,"items":[)" + items + "]}";
}

// The caller names the array and the item type, which lets one builder serve both the mentions
// ("mentions", "at") and the pins ("items", "message").
QByteArray listReply(const char* member, const char* itemType, const QVector<Found>& found)
{
    QByteArray items;
    for (const Found& f : found) {
        items += (items.isEmpty() ? "" : ",") + QByteArray(R"({"type":")") + itemType + R"(","channel":")" + f.chan
            + R"(","message":)" + messageJson(f) + "}";
    }
    return QByteArray(R"({"ok":true,")") + member + R"(":[)" + items + "]}";
}

// Every size a line may ask for, once the first paint made the observers.
void deliverAvatarsLater(SkTestWorld* tw, QWidget* page)
{
    QTimer::singleShot(400, page, [tw] {
        // Goes through all 89 sizes from 8 to 96 instead of reading them from the panels, so one
        // helper fits all three pages. A line drawn outside that range would get no picture.
        for (int size = 8; size <= 96; ++size) {
            tw->deliverAvatar(SkId::literal("U2"), size,
                galleryAvatar(QColor(0x2e, 0x7d, 0xd2), QStringLiteral("B"), size));
            tw->deliverAvatar(SkId::literal("U3"), size,
                galleryAvatar(QColor(0xc6, 0x28, 0x28), QStringLiteral("C"), size));
            tw->deliverAvatar(SkId::literal("U6"), size,
                galleryAvatar(QColor(0x2e, 0x9d, 0x4e), QStringLiteral("D"), size));
        }
    });
}

// Selects a row of the panel's list once the answer is in.
void selectRowLater(Sk::MsgPithListDetailSplit* split, int row)
{
    QTimer::singleShot(700, split, [split, row] {
        const QVector<Sk::MsgPith> items = split->list()->items();
        // A row beyond the end, as after an empty or late answer, selects nothing. The key is
        // channel and timestamp together.
        if (row < items.size())
            split->list()->view()->setCurrentKey({items[row].chan(), items[row].ts()});
    });
}

// Gives a panel a fixed preferred size. The panel type must accept a null parent and have a
// virtual sizeHint.
template <typename P>
class Sized : public P {
public:
    Sized() : P(nullptr) {}
    QSize sizeHint() const override { return QSize(980, 460); }
};

QWidget* searchPage(SkTestWorld* tw)
{
    tw->rig.slack.web.route("POST", "/api/search.modules",
        LoopbackHttpServer::json(searchReply({
            {"C1", "U2", 10, "The deploy of *build 42* went out to staging"},
            {"C2", "U3", 25, "Who approved the deploy window for Friday?"},
            {"C1", "U6", 40, "deploy notes: migrations first, then the workers, then `cache warm`"},
            {"C3", "U2", 75, "Rolled back the deploy, the health check kept failing on eu-2"},
        })));
    auto* panel = new Sized<SkMsgSearchWidget>;
    const SkWorld world = tw->addFixtureWorld();
    if (!world) {
        qWarning("The fake workspace did not answer");
        return panel;
    }
    panel->setWorld(world);
    auto* d = panel->impl();
    // The text has to be in the field before the click, which starts the search just as the user's
    // own click would.
    d->field->setText(QStringLiteral("deploy"));
    d->button->click();
    // Rows count from zero, so this is the third result.
    selectRowLater(d->split, 2);
    deliverAvatarsLater(tw, panel);
    return panel;
}

QWidget* mentionsPage(SkTestWorld* tw)
{
    tw->rig.slack.web.route("POST", "/api/activity.mentions",
        LoopbackHttpServer::json(listReply("mentions", "at",
            {
                {"C1", "U2", 5, "<@U1> can you look at the release notes?"},
                {"C2", "U3", 30, "<!channel> standup moves to 10:30"},
                {"C1", "U6", 55, "thanks <@U1>, the fix works :tada:"},
            })));
    auto* panel = new Sized<SkMentionsWidget>;
    const SkWorld world = tw->addFixtureWorld();
    if (!world) {
        qWarning("The fake workspace did not answer");
        return panel;
    }
    panel->setWorld(world);
    // Unchecks the third filter, so that the page shows one switched off.
    panel->impl()->filters[2]->setChecked(false);
    selectRowLater(panel->impl()->split, 0);
    deliverAvatarsLater(tw, panel);
    return panel;
}

class PinsPage : public SkChanPinsWidget {
public:
    PinsPage() : SkChanPinsWidget(nullptr) {}
    QSize sizeHint() const override { return QSize(560, 520); }
};

QWidget* pinsPage(SkTestWorld* tw)
{
    // Adjacent literals join into one string: a section with a button, a row of two buttons and a
    // context line. The leading comma lets it follow the permalink.
    const QByteArray blocks =
        R"(,"blocks":[{"type":"section","block_id":"s1","text":{"type":"mrkdwn","text":"*Deploy 42* is waiting for approval."},)"
        R"("accessory":{"type":"button","action_id":"open","text":{"type":"plain_text","text":"Open"}}},)"
        R"({"type":"actions","block_id":"a1","elements":[)"
        R"({"type":"button","action_id":"ok","style":"primary","text":{"type":"plain_text","text":"Approve"}},)"
        R"({"type":"button","action_id":"no","style":"danger","text":{"type":"plain_text","text":"Reject"}}]},)"
        R"({"type":"context","block_id":"c1","elements":[{"type":"mrkdwn","text":"Requested by the release bot"}]}])";
    const QByteArray rxns = R"(,"reactions":[{"name":"+1","users":["U2","U3"],"count":2}])";
    tw->rig.slack.web.route("POST", "/api/pins.list",
        LoopbackHttpServer::json(listReply("items", "message",
            {
                {"C1", "U2", 3, "Release checklist lives in the wiki, keep it current", rxns},
                {"C1", "U3", 20, "deploy", blocks},
                {"C1", "U6", 90, "On-call this week: *dee*, then *bob*. Swap in this thread."},
            })));
    auto* panel = new PinsPage;
    const SkWorld world = tw->addFixtureWorld();
    if (!world) {
        qWarning("The fake workspace did not answer");
        return panel;
    }
    // Zero is QFrame's style without a frame.
    panel->setFrameStyle(0);
    panel->setParams(world, SkId::literal("C1"));
    deliverAvatarsLater(tw, panel);
    return panel;
}

const GalleryPage search(QStringLiteral("msgsearch"), searchPage);
const GalleryPage mentions(QStringLiteral("mentions"), mentionsPage);
const GalleryPage pins(QStringLiteral("pins"), pinsPage);

} // namespace page_msgpanels
