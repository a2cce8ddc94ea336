#pragma once

#include "core/FlakeId.h"
#include "core/MoxSql.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>

class QFrame;
class QLabel;
class DisTextView;
class DisRichEmbed;
class DisEmojiReaction;
class DisBuffMsgContentWidget;
class DisBuffMsgContentWidgetPriv;
class DisBuffGroupWidget;
class MoxWebImageDisplay;

// One entry of a message log: a stored message, or a pending one keyed by
// the nonce the client keeps it under.
struct DisBuffItem {
    enum Kind : quint32 {
        Stored = 0,
        Pending = 1,
    };
    FlakeId id;
    FlakeId authorId;
    qint64 timeMs = 0; // ms since 1970
    Kind kind = Stored;

    bool isNull() const { return id.isNull(); }
    bool operator==(const DisBuffItem& o) const { return id == o.id; }
    bool operator!=(const DisBuffItem& o) const { return id != o.id; }
};

inline uint qHash(const DisBuffItem& item, uint seed = 0) noexcept
{
    return ::qHash(item.id.value(), seed) ^ ::qHash(item.authorId.value(), seed * 31u + 7u)
        ^ ::qHash(item.timeMs, seed + 13u);
}

enum DisBuffHighlightType : int {
    NoHighlight = 0,
    Selected = 1,
    Editing = 2,
};

struct DisPendingMsg;

// What a copy's pending menu offers: what the client allows
// (disPendingMayCancel, disPendingMayResend); a failed copy whose account
// is not connected offers neither until it is, as its line says.
bool disPendingOffersCancel(const DisPendingMsg& m);
bool disPendingOffersResend(const DisPendingMsg& m);

// What a content widget reports to its pool.
struct DisBuffMsgAction {
    enum Type : int {
        LeftPress = 0,
        ContextMenu = 1,
        TextSelected = 2,
    };
    int type = LeftPress;
    QPoint pos; // global
};

Q_DECLARE_METATYPE(DisBuffMsgAction)

// Makes, lends and takes back message widgets, and holds the store
// statements the content widgets read with (on the client's GUI-thread
// connection; each is reset after every use).
class DisBuffWidgetsManager : public QObject {
    Q_OBJECT
public:
    struct Statements {
        MoxStmt message;
        MoxStmt imageEmbeds;
        MoxStmt richEmbed;
        MoxStmt imageAttachments;
        MoxStmt fileAttachments;
        MoxStmt reactionCounts;
        MoxStmt reactionUsers;
    };

    explicit DisBuffWidgetsManager(QObject* parent = nullptr);
    ~DisBuffWidgetsManager() override;

    // The most recently returned free widget, or a new one; never null.
    DisBuffGroupWidget* takeGroupWidget();
    void releaseGroupWidget(DisBuffGroupWidget* widget);
    int freeGroupWidgetCount() const;
    DisBuffMsgContentWidget* takeContentWidget();
    // The caller has cleared it.
    void releaseContentWidget(DisBuffMsgContentWidget* widget);
    int freeContentWidgetCount() const;

    Statements& statements();

Q_SIGNALS:
    void messageAction(DisBuffMsgContentWidget* widget, DisBuffMsgAction action);

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

// A dashed frame over a message that is selected or being edited.
class DisMsgContentHighlightFrame : public QWidget {
    Q_OBJECT
public:
    explicit DisMsgContentHighlightFrame(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// One attachment row: its name and its size, opening its URL on a left press.
class DisBuffFileAttchWidget : public QWidget {
    Q_OBJECT
public:
    explicit DisBuffFileAttchWidget(QWidget* parent = nullptr);

    void setContentAsImage(const QString& name, const QUrl& url, const QSize& size);
    void setContentAsFile(const QString& name, const QUrl& url, qint64 size);

    QUrl url() const { return m_url; }
    QString nameText() const;
    QString sizeText() const;
    QFrame* box() const { return m_box; }

    // A whole number and a unit: "1023 bytes", "1 kb", "3 mb", "1 gb".
    static QString sizeString(qint64 bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QUrl m_url;
    QFrame* m_box = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_size = nullptr;
};

// What the user sees of one message: its text (or system line), inline
// images, one rich embed, attachments and reactions.
class DisBuffMsgContentWidget : public QWidget {
    Q_OBJECT
public:
    DisBuffMsgContentWidget(DisBuffWidgetsManager* pool, QWidget* parent = nullptr);
    ~DisBuffMsgContentWidget() override;

    void setContents(FlakeId channelId, const DisBuffItem& item);
    DisBuffItem buffItem() const;

    DisBuffHighlightType highlight() const;
    void setHighlight(DisBuffHighlightType type);

    bool textSelectionEnabled() const;
    void setTextSelectionEnabled(bool enabled);
    QString selectedPlainText() const;
    void clearTextSelection();

    // Drops images, rows, reactions and the embed; the widget stays usable.
    void clearResourcesOnly();

    // Children, for the owner's views and for tests.
    DisTextView* textView() const;
    DisRichEmbed* richEmbed() const;
    DisMsgContentHighlightFrame* highlightFrame() const;
    QVector<DisEmojiReaction*> reactions() const;
    QVector<DisBuffFileAttchWidget*> fileRows() const;
    QVector<MoxWebImageDisplay*> imageDisplays() const;

public Q_SLOTS:
    void emojiReactionClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DisBuffMsgContentWidgetPriv;
    class DisBuffGroupWidget;
    std::unique_ptr<DisBuffMsgContentWidgetPriv> d;
};

namespace DisBuffMsgWidgetsImpl {
// The URL an inline image is fetched from: on the service's resizing proxies
// a video thumbnail asks for "format=jpeg" and a picture larger than
// 400 x 300 for its fitted size, merged into the URL's own query.
QUrl sizedThumbnailUrl(const QString& thumbnail, int width, int height);
// Opens a link from a message in the browser when it is a web or mail link;
// anything else opens nothing and tells the user why.
void openUrlOrWarn(const QUrl& url, QWidget* parent);
}
