#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"

#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

class DisEmojiReactionPriv;
class DisEmojiLabelPriv;

// One reaction chip under a message: the emoji, its count, a ring when the
// own user reacted, and the reacting users' names on hover.
class DisEmojiReaction : public QWidget {
    Q_OBJECT
public:
    explicit DisEmojiReaction(QWidget* parent = nullptr);
    ~DisEmojiReaction() override;

    void setCount(int count);
    int count() const;
    void setUsers(const QVector<FlakeId>& users);
    QVector<FlakeId> users() const;
    void setOwnUserId(FlakeId user);
    FlakeId ownUserId() const;
    bool hasOwnReaction() const;
    // A custom emoji of a guild.
    void setDisEmoji(FlakeId id, const QString& name);
    // A Unicode emoji; text that is no known emoji is shown as it is.
    void setEmojiText(const QString& text);
    void clear();

    // What the chip shows as text: shortcode, custom name or the text itself.
    QString text() const;
    SharedImage image() const;

Q_SIGNALS:
    void leftClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class DisEmojiReactionPriv;
    std::unique_ptr<DisEmojiReactionPriv> d;
};

// One custom emoji picture at a given height, as wide as the picture.
class DisEmojiLabel : public QWidget {
    Q_OBJECT
public:
    explicit DisEmojiLabel(QWidget* parent = nullptr);
    ~DisEmojiLabel() override;

    void setEmojiId(FlakeId id, int size);
    FlakeId emojiId() const;
    void clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<DisEmojiLabelPriv> d;
};
