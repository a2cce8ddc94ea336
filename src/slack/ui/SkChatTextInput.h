#pragma once

// The box in which a Slack message is typed. Return submits (optionally a
// line break inside an open code block); '@' and '#' complete users,
// channels and the special mentions the account may use, ':' emoji names.
// A completed mention is a token over its readable text; the writer turns
// the content into Slack markup with the tokens' ids. It sends nothing
// itself: its owner acts on the signals.

#include "core/SkCore.h"

#include <memory>
#include <QtCore/QVector>
#include <QtGui/QTextCursor>
#include <QtWidgets/QPlainTextEdit>

class QCompleter;
class QMimeData;
class SkChatTextInputPriv;

namespace SkChatTextInputImpl {

// A token's place in the text, for the writer. Kind 0 user, 1 channel,
// 2 special mention (shoutType 1 here, 2 channel, 3 everyone).
struct TotemRange {
    int start = 0;
    int end = 0;
    quint8 kind = 0;
    SkId id;
    quint32 shoutType = 0;
};

// Slack markup of `plain`: the text between tokens escaped, each token's
// range replaced by its markup (in text order), then known ":name:" outside
// code turned into the emoji. Empty when a token lies outside the text.
QString writeMarkup(const QString& plain, QVector<TotemRange> tokens);

// Where a mention typed before `pos` starts: kind 0 none, 1 '@', 2 '#';
// start is the index just after the trigger.
struct MentionFind {
    int kind = 0;
    int start = 0;
};
MentionFind tryFindMentionBackwards(const QString& text, int pos);
// The index just after the ':' of an emoji name typed before `pos`; -1 when none.
int tryFindEmojiNameBackwards(const QString& text, int pos);

} // namespace SkChatTextInputImpl

class SkChatTextInput : public QPlainTextEdit {
    Q_OBJECT
public:
    using Options = quint8;
    enum : Options {
        // Compute posting and special-mention rights.
        UsePermissions = 1,
        // In a normal channel, posting needs the own user to have joined.
        RequireJoinToPost = 2,
        AllOptions = 3,
    };
    enum ModeIndicator : quint8 {
        NoIndicator = 0,
        // An older message is being edited: a red frame shows it.
        EditingIndicator = 1,
    };

    explicit SkChatTextInput(QWidget* parent = nullptr);
    ~SkChatTextInput() override;

    void setParams(SkWorld world, SkId chan, SkTs thread, Options options);
    SkWorld world() const;

    // Loads Slack markup for editing; user mentions become tokens.
    void setUnparsedText(const QString& slackText);
    QString dehumanizedPlainText() const;

    bool hasSendPerms() const;
    // Which special mentions '@' may offer now.
    bool everyoneAllowed() const;
    bool channelMentionsAllowed() const;

    ModeIndicator modeIndicator() const;
    void setModeIndicator(ModeIndicator mode);
    bool useSmallHeightSizeHint() const;
    void setUseSmallHeightSizeHint(bool on);
    bool eatAllTabInputs() const;
    void setEatAllTabInputs(bool on);
    bool allowFilePasting() const;
    void setAllowFilePasting(bool on);

    // The tokens now in the box, in insertion order.
    QVector<SkChatTextInputImpl::TotemRange> tokens() const;
    // For tests: the token and frame timers (0 when stopped).
    int tokenTimerId() const;
    int frameTimerId() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void submitted();
    void pressedUpWithNoContent();
    void pressedEscape();
    void imagePasted(const QImage& image);
    void filePathPasted(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class SkChatTextInputPriv;
    std::unique_ptr<SkChatTextInputPriv> d;
};
