// The chat input in the fixture workspace: "@h" typed in #general as the
// owner with its pop-up (users, then "here"), ":thu" with the emoji pop-up,
// a box editing an older message, and a channel the account has left.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "slack/ui/SkChatTextInput.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_input {

// Builds a column of four chat inputs and types into two of them once the page is running.
// inputPage first feeds the users, the presence, the left channel and the canned query answer, so
// that the boxes start from that state. Boxes are added here, and addPopupCopy then slips a label
// above the newest one that mirrors its completer's pop-up. The typing is left to timers, which
// fire only when the event loop runs after the page has been returned.
SkChatTextInput* addInput(QVBoxLayout* layout, const QString& label, SkWorld world, const char* chan)
{
    if (!label.isEmpty())
        layout->addWidget(new QLabel(label));
    auto* input = new SkChatTextInput;
    input->setParams(world, SkId::literal(chan), SkTs(), SkChatTextInput::AllOptions);
    input->setFixedHeight(48);
    layout->addWidget(input);
    return input;
}

// The pop-ups are windows of their own that open above the line; a copy of
// each shows in the page, above its box.
QLabel* addPopupCopy(QVBoxLayout* layout, SkChatTextInput* input, const char* completer)
{
    auto* copy = new QLabel;
    copy->setMinimumHeight(112);
    copy->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // Inserts before the last item, which must be the input, so call this right after addInput.
    // With a label at 0 and the box at 1, the count is 2: the copy goes in at 1 and the box moves
    // to 2.
    layout->insertWidget(layout->count() - 1, copy);
    auto* copier = new QTimer(copy);
    // The completer is looked up by object name on every tick, so it may be created late. The
    // lambda keeps the name's pointer after this call returns, so pass a string literal.
    QObject::connect(copier, &QTimer::timeout, copy, [input, copy, completer] {
        auto* c = input->findChild<QCompleter*>(QLatin1String(completer));
        if (c && c->popup()->isVisible())
            copy->setPixmap(c->popup()->grab());
    });
    copier->start(50);
    return copy;
}

QWidget* inputPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    const SkWorld world = tw->addFixtureWorld();
    if (!world)
        qWarning("The fake workspace did not answer");
    // Each fragment starts with the id's value and leaves the profile object open; the text
    // appended in the loop closes the profile, the user and the event.
    for (const char* user : {R"("U7","name":"hana","profile":{"display_name":"Hana","real_name":"Hana Hopper")",
             R"("U8","name":"hal","profile":{"display_name":"Hal","real_name":"Hal Abelson")",
             R"("U9","name":"hugo","profile":{"display_name":"Hugo","real_name":"Hugo Gernsback")"})
        tw->feed(world,
            QByteArray(R"({"type":"user_change","user":{"id":)") + user + R"(},"team_id":"T1","updated":1}})");
    tw->feed(world, R"({"type":"presence_change","user":"U7","presence":"active"})");
    tw->feed(world, R"({"type":"channel_left","channel":"C3"})");
    tw->rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[
        {"id":"U7","profile":{"display_name":"Hana"}},{"id":"U8","profile":{"display_name":"Hal"}},
        {"id":"U9","profile":{"display_name":"Hugo"}}])");

    auto* page = new QWidget;
    page->setMinimumWidth(480);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("#general as the owner, \"@h\" typed:")));
    SkChatTextInput* mention = addInput(layout, QString(), world, "C1");
    addPopupCopy(layout, mention, "mentionCompleter");
    layout->addWidget(new QLabel(QStringLiteral("\":thu\" typed:")));
    SkChatTextInput* emoji = addInput(layout, QString(), world, "C1");
    addPopupCopy(layout, emoji, "emojiCompleter");
    SkChatTextInput* editing = addInput(layout, QStringLiteral("Editing an older message:"), world, "C1");
    editing->setUnparsedText(QStringLiteral("ping <@U2> about the :tada: release"));
    editing->setModeIndicator(SkChatTextInput::EditingIndicator);
    addInput(layout, QStringLiteral("#random, left:"), world, "C3");
    layout->addStretch();

    // Typing into the emoji box starts half a second after this one and takes the focus away. The
    // copier has about ten ticks in between to grab this pop-up, and its label keeps the last
    // picture after the pop-up hides.
    QTimer::singleShot(200, mention, [mention] {
        mention->setFocus();
        QTest::keyClicks(mention, QStringLiteral("@h"));
    });
    QTimer::singleShot(700, emoji, [emoji] {
        emoji->setFocus();
        QTest::keyClicks(emoji, QStringLiteral(":thu"));
    });
    return page;
}

const GalleryPage registered(QStringLiteral("input"), inputPage);

} // namespace page_input
