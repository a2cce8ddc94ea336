#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "toolkit/DuzView.h"

#include <QtWidgets/QWidget>

#include <memory>

class BuffMidScrollHandler;
class DisBuffGroupWidget;
class DisChanBuffPriv;
class QAction;
class DuzDragDial;
class DuzLockButton;

// A group: one author's close messages, from the oldest to the newest.
struct DisBuffSpan {
    DisBuffItem first;
    DisBuffItem last;
    bool isValid() const { return !first.id.isNull() && !last.id.isNull(); }
    bool operator==(const DisBuffSpan& o) const { return first.id == o.first.id && last.id == o.last.id; }
    bool operator!=(const DisBuffSpan& o) const { return !(*this == o); }
};

inline uint qHash(const DisBuffSpan& span, uint seed = 0) noexcept
{
    return qHash(span.first, seed) ^ (qHash(span.last, seed) * 31u);
}

struct DisBuffAdjacentItems {
    DisBuffItem before;
    DisBuffItem after;
};

struct DisBuffAdjacentSpans {
    DisBuffSpan before;
    DisBuffSpan after;
};

struct DisChanBuffHighlight {
    DisBuffHighlightType type = NoHighlight;
    FlakeId messageId;
    bool operator==(const DisChanBuffHighlight& o) const { return type == o.type && messageId == o.messageId; }
    bool operator!=(const DisChanBuffHighlight& o) const { return !(*this == o); }
};

namespace DisChanBuffHooks {
// Whether a user's messages are hidden; answered by the ignore list once it
// exists. Until then nobody is ignored.
extern bool (*isUserIgnored)(FlakeId user);
}

// The scrolling message log of one channel. It never loads a history as a
// whole: the view asks for the group above or below one it shows, and the
// buffer walks the store one neighbouring message at a time.
class DisChanBuff : public QWidget, public DuzSource {
    Q_OBJECT
public:
    // Messages of one author this close in time share a group.
    static constexpr qint64 GroupGapMs = 179999;
    // ... and a group holds at most this many, counted from the run's oldest.
    static constexpr int MaxGroupMessages = 50;
    // Store rows a layout owed to a change reads in one turn of the event
    // loop; what it still needs is read on the turns that follow.
    static constexpr int RowsReadPerTurn = 2000;

    explicit DisChanBuff(QWidget* parent = nullptr);
    ~DisChanBuff() override;

    FlakeId channelId() const;
    void setChannelId(FlakeId channelId);

    void scrollPageUp();
    void scrollPageDown();
    void scrollEnd();
    void updateViewWithDelta(int delta);

    // The selected message or the one being edited; every shown and later
    // filled message widget shows it.
    DisChanBuffHighlight highlightedMessage() const;
    void setHighlightedMessage(const DisChanBuffHighlight& highlight);
    void clearHighlightedMessage();

    bool textSelectionEnabled() const;
    void setTextSelectionEnabled(bool enabled);
    // The selected message's selected text, else its whole copyable text.
    QString selectedPlainText();
    // "Copy Selected Message"; enabled while a message is selected.
    QAction* copyMessageTextAction() const;

    void updateScrollbarSpeeds();
    void updateLockButton();
    BuffMidScrollHandler* midScrollHandler() const;

    DisBuffItem oldestBuffItem();
    DisBuffItem newestBuffItem();
    DisBuffSpan findSpanContainingItem(const DisBuffItem& item);
    DisBuffAdjacentItems findAdjacentItems(const DisBuffItem& item);
    bool isStuckToEnd() const;

    DuzView* view() const;
    DuzDragDial* dial() const;
    DuzLockButton* lockButton() const;
    DisBuffWidgetsManager* widgetPool() const;
    // The groups now handed to the view, in the order they were made.
    QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> groups() const;
    // Store statement steps so far (for benchmarks).
    qint64 storeSteps() const;
    // Messages whose widgets were filled (text laid out) so far.
    qint64 messageFills() const;

    QWidget* earlier(QWidget* w) override;
    QWidget* later(QWidget* w) override;
    void released(QWidget* w) override;

Q_SIGNALS:
    // The reader nears a hole, or the oldest stored message when what lies
    // below it is not held: the page below `oldestBuffItem` (the lowest row
    // above the hole, or the oldest row) fills it. Once per approach.
    void nearingEndOfAvailableMessagesWithOldestId(FlakeId oldestBuffItem);
    // The user selected a message, or deselected one (null id).
    void selectionChangedByInteraction(FlakeId messageId);

public Q_SLOTS:
    void disChanges(const DisChanges& changes);
    void receiveMessageCreated(const FlakeId& messageId, const FlakeId& receivedChanId, const FlakeId& authorId,
        const FlakeId& nonceId);
    void receiveChannelHistoryFetched(const FlakeId& fetchedChanId);
    void receivePreferencesChanged();
    // Whose messages are hidden changed (DisChanBuffHooks::isUserIgnored).
    void receiveIgnoreListChanged();
    void receiveViewLayout();
    void checkOldestMessage();
    void msgAction(DisBuffMsgContentWidget* widget, DisBuffMsgAction action);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DisChanBuffPriv;
    std::unique_ptr<DisChanBuffPriv> d;
};
