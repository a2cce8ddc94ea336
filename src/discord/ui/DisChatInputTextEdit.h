#pragma once

#include "core/FlakeId.h"

#include <memory>
#include <QtWidgets/QPlainTextEdit>

class DisChatInputTextEditPriv;
class QMimeData;
struct DisChanges;

// The box in which a Discord message is typed. Return submits (optionally
// not inside an open ``` code block), ':' and '@' open emoji and user
// completion, pasted or dropped images and local files are offered as
// uploads. It sends nothing itself: its owner acts on the signals.
class DisChatInputTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    enum VisualHintMode {
        NoHint = 0,
        // An earlier own message is loaded for editing: a red frame shows it.
        QuickEditHint = 1,
    };
    Q_ENUM(VisualHintMode)

    explicit DisChatInputTextEdit(QWidget* parent = nullptr);
    ~DisChatInputTextEdit() override;

    void setParams(FlakeId ownUserId, FlakeId channelId);
    FlakeId channelId() const;
    VisualHintMode hintMode() const;
    void setHintMode(VisualHintMode mode);

    // Disables the box in a slow-mode guild channel unless the user is exempt.
    // Text typed before is kept aside and comes back when the box is enabled
    // again in the same channel.
    void refreshEnabled();
    // Editing an existing message is no new message: the slow-mode rule does
    // not apply to a box that edits.
    void setEditsExistingMessage(bool edits);

public Q_SLOTS:
    void receiveInsertEmojiCompletion(const QModelIndex& index);
    void receiveInsertUserCompletion(const QModelIndex& index);
    void disChanges(const DisChanges& changes);

Q_SIGNALS:
    // The whole plain text; the box is not cleared.
    void messageSubmitted(const QString& text);
    void pressedUpWithNoContent();
    void pressedEscape();
    void pastingWithUploadableMimeData(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    friend class DisChatInputTextEditPriv;
    std::unique_ptr<DisChatInputTextEditPriv> d;
};
