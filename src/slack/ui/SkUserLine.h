#pragma once

// One Slack user on a single line: avatar, presence dot, name, status emoji
// and a " BOT " tag, each switched on by a feature flag. A renderer as
// SkRenderer.h describes. UserLine takes its data from the owner;
// EasyUserLine fills itself from the Slack model and follows it.

#include "core/SharedImage.h"
#include "core/SkCore.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkKinds.h"
#include "slack/ui/SkRenderer.h"
#include "slack/ui/SkText.h"

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QTextLayout>

#include <memory>

class QPainter;

namespace Sk {

namespace UserLineFeats {
using Flags = quint8;
enum : Flags { Name = 1, Pres = 2, Avatar = 4, StatusEmoji = 8, BotTag = 16 };
}

// Every value other than Normal paints as Selected.
enum class UserLineState : quint8 { Normal = 1, Selected = 2 };

struct UserLineStyleData {
    qint32 refCount = 0;
    QFont font;
    QPalette palette;
    RichTextStyle richTextStyle;
    RichTextPalette richTextPalette;
    // The tag is laid out on first use and kept.
    mutable QTextLayout botTagLayout;
    mutable QSize botTagSize{-1, -1};
    qint32 textHeight = 0;
    qint32 heightWithAvatar = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    mutable bool botTagReady = false;
};

class UserLineStyle : public StyleHandle<UserLineStyleData> {
public:
    static UserLineStyle create(Qt::LayoutDirection dir, const QFont& font, const QPalette& palette);
    int textHeight() const { return d ? d->textHeight : 0; }
    // The text height grown to an even number, so an avatar centres on it.
    int heightWithAvatar() const { return d ? d->heightWithAvatar : 0; }
    QSize botTagSize() const;
};

class UserLine {
public:
    using Callbacks = RendererCallbacks<UserLine>;

    UserLine();
    ~UserLine();
    UserLine(const UserLine&) = delete;
    UserLine& operator=(const UserLine&) = delete;

    const UserLineStyle& style() const { return m_style; }
    void setStyle(const UserLineStyle& style);
    UserLineFeats::Flags feats() const { return m_feats; }
    // Leaves the layout alone: the owner sets another value or relays out.
    void setFeats(UserLineFeats::Flags feats) { m_feats = feats; }
    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    // Avatar and presence never need a layout; the owner repaints.
    const SharedImage& avatar() const { return m_avatar; }
    void setAvatar(const SharedImage& image);
    MaybePresType pres() const { return m_pres; }
    void setPres(MaybePresType pres) { m_pres = pres; }
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    // Slack markup, normally one ":name:".
    const QString& statusEmoji() const { return m_statusText; }
    void setStatusEmoji(const QString& text);
    bool isBot() const { return m_isBot; }
    void setIsBot(bool bot);
    bool useAvatarHeight() const { return m_useAvatarHeight; }
    void setUseAvatarHeight(bool use);
    // Negative: 800.
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, UserLineState state, const QPoint& topLeft, const QRect& clip) const;
    void paint(QPainter* p, UserLineState state, const QPoint& topLeft) const;

    // Line coordinates, for owners that repaint one part.
    QRect presRect() const { return m_presRect; }
    QRect avatarRect() const { return m_avatarRect; }
    QRect nameRect() const { return m_nameRect; }
    QRect statusEmojiRect() const;
    QRect botTagRect() const { return m_botTagRect; }
    // The status emoji's text while it is shown, else null.
    const RichText* statusEmojiText() const;

private:
    struct StatusEmojiRec;
    static const RichText::Callbacks statusEmojiCbs;

    RendererMarks<UserLine> m_marks;
    UserLineStyle m_style;
    SkWorld m_world = 0;
    SharedImage m_avatar;
    QString m_name;
    QString m_statusText;
    std::unique_ptr<StatusEmojiRec> m_status;
    MaybePresType m_pres = 0;
    QTextLayout m_nameLayout;
    QSize m_size{-1, -1};
    QRect m_avatarRect, m_presRect, m_nameRect, m_botTagRect;
    int m_maxWidth = -1;
    UserLineFeats::Flags m_feats = 0;
    bool m_isBot = false;
    bool m_useAvatarHeight = false;
};

// A user line bound to one user of the Slack model: setParams names the
// user and the parts, the line follows the user's changes.
class EasyUserLine {
public:
    using Callbacks = RendererCallbacks<EasyUserLine>;

    EasyUserLine();
    ~EasyUserLine();
    EasyUserLine(const EasyUserLine&) = delete;
    EasyUserLine& operator=(const EasyUserLine&) = delete;

    void setParams(SkWorld world, SkId user, UserLineFeats::Flags feats);
    SkWorld world() const { return m_obs.world(); }
    SkId user() const { return m_obs.user(); }
    UserLineFeats::Flags feats() const { return m_line.feats(); }
    // The size the avatar was asked for; 0 without one.
    int avatarSize() const { return m_obs.avatarSize(); }

    const UserLineStyle& style() const { return m_line.style(); }
    // Asks for the avatar again when the line height changes with it.
    void setStyle(const UserLineStyle& style);
    bool useAvatarHeight() const { return m_line.useAvatarHeight(); }
    // The avatar is not asked for again.
    void setUseAvatarHeight(bool use) { m_line.setUseAvatarHeight(use); }
    int maxWidth() const { return m_line.maxWidth(); }
    void setMaxWidth(int width) { m_line.setMaxWidth(width); }
    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }

    bool isLayoutDirty() const { return m_line.isLayoutDirty(); }
    void runLayout() { m_line.runLayout(); }
    QSize size() const { return m_line.size(); }
    void paint(QPainter* p, UserLineState state, const QPoint& topLeft, const QRect& clip) const
    {
        m_line.paint(p, state, topLeft, clip);
    }
    void paint(QPainter* p, UserLineState state, const QPoint& topLeft) const { m_line.paint(p, state, topLeft); }
    const UserLine& line() const { return m_line; }

private:
    struct Line : UserLine {
        EasyUserLine* owner = nullptr;
    };
    struct Obs : Sk::Obs::User {
        EasyUserLine* owner = nullptr;
    };
    static const UserLine::Callbacks lineCbs;
    static void userChanged(Sk::Obs::User* o, Sk::Obs::User::Props props, bool avatarChanged);
    int wantedAvatarSize() const;
    void updateFromObs(Sk::Obs::User::Props changed, bool avatarChanged);

    const Callbacks* m_cbs = nullptr;
    Line m_line;
    Obs m_obs; // last, so it unregisters first
};

} // namespace Sk
