#pragma once

#include "core/FlakeId.h"
#include "discord/ui/DisBuffMsgWidgets.h"

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;
class DisBuffGroupWidgetPriv;

// The input of a group's header.
struct DisBuffGroupParams {
    FlakeId userId;
    FlakeId guildId;
    qint64 timeMs = 0;
    bool drawSeparator = true;
    // Messages are missing just above this group (a hole in what is held):
    // the group carries the hole's band.
    bool holeAbove = false;
    // The group is the oldest shown and the channel's older messages are
    // not all held: the top of the log carries the band of their page.
    bool edgeAbove = false;
};

// What the band over a hole tells of the page asked for it.
enum class DisBandState {
    ScrollToLoad, // not asked: it waits for the reader
    Loading,      // on its way
    Failed,       // failed; the reader coming back asks again
    Waiting,      // failed; asked again by itself after a wait the reader cannot cut
    Unavailable,  // no account may be asked for it
};

// A group's header line: status circle, name, nick, discriminator and time,
// painted directly.
class DisGroupUserLine : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::optional<QString> name;
        std::optional<QString> nick;
        std::optional<QString> discriminator;
        std::optional<QColor> roleColor;
        std::optional<bool> bot;
        std::optional<qint64> timeMs;
        std::optional<int> statusCode;
    };

    explicit DisGroupUserLine(QWidget* parent = nullptr);

    void setDisplayFonts(const QFont& font);
    void setParams(const Params& params);
    void clearParams();

    QRect nameRect() const { return m_nameRect; }
    QString timeText() const { return m_timeText; }
    int lineHeight() const { return m_lineHeight; }
    QString name() const { return m_name; }
    QSize sizeHint() const override { return QSize(1, m_lineHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString m_name, m_nick, m_discriminator, m_timeText;
    QFont m_nameFont, m_nickFont, m_discriminatorFont, m_timeFont;
    QColor m_roleColor;
    QRect m_nameRect;
    qint64 m_timeMs = -1;
    int m_lineHeight = 16;
    int m_statusCode = 0;
    bool m_bot = false;
};

// One author's run of messages: a header with avatar and name above one
// content widget per message.
class DisBuffGroupWidget : public QWidget {
    Q_OBJECT
public:
    DisBuffGroupWidget(DisBuffWidgetsManager* pool, QWidget* parent = nullptr);
    ~DisBuffGroupWidget() override;

    void setFramingContent(const DisBuffGroupParams& params);
    void updateFromPreferences();
    void clearResourcesOnly();

    // Filled and emptied by the message log.
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    std::vector<std::pair<DisBuffItem, DisBuffMsgContentWidget*>> contents;

    DisGroupUserLine* userLine() const;
    QWidget* avatarLabel() const;
    FlakeId authorId() const;

    static int extraPaddingBounded();
    static QMargins groupBuffContentMargins(int padding);
    bool showsHoleAbove() const;
    // The top of the log: the band of the page below the oldest shown row.
    bool showsEdgeAbove() const;
    bool showsBand() const { return showsHoleAbove() || showsEdgeAbove(); }

    // How the band over a hole is drawn: a fill of its own, a rule above
    // and below that stands out from the log's background (3:1), and a text
    // that reads on the fill (4.5:1).
    struct HoleBandColors {
        QColor fill, rule, text;
    };
    static HoleBandColors holeBandColors(const QPalette& palette);
    // The band's height above the header, 0 without a band. It is the
    // same whatever the band says, so the rows around it never jump.
    int holeBandHeight() const;
    // The band's group (its first message), its page (the row the hole
    // lies above; null at the top edge: the channel's newest page) and what
    // it tells of it; `waitS`, for Waiting, the seconds until it is asked.
    void setBand(FlakeId key, FlakeId row, DisBandState state, int waitS = 0);
    FlakeId bandKey() const;
    FlakeId bandRow() const;
    DisBandState bandState() const;
    int bandWaitS() const;
    QString bandText() const;
    static QString bandText(DisBandState state, int waitS = 0);
    // A wait in the reader's words: "8 s", "3 min".
    static QString waitText(int seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DisBuffGroupWidgetPriv;
    QVBoxLayout* m_contentLayout = nullptr;
    std::unique_ptr<DisBuffGroupWidgetPriv> d;
};
