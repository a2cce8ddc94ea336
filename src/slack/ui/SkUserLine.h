#pragma once

// One Slack user on a single line: avatar, presence dot and bold name, each
// switched on by a feature flag. A value object without signals: setters
// mark the layout dirty, runLayout() places the parts.
//
// Least form: status emoji and the bot tag are accepted but not drawn yet.

#include "core/RefCounted.h"
#include "core/SharedImage.h"
#include "core/SkCore.h"
#include "slack/session/SkKinds.h"

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QTextLayout>

class QPainter;

namespace Sk {

namespace UserLineFeats {
using Flags = quint8;
enum : Flags { Name = 1, Pres = 2, Avatar = 4, StatusEmoji = 8, BotTag = 16 };
}

// 1 normal; anything else paints as selected.
using UserLineState = quint8;

struct UserLineStyleData {
    qint32 refCount = 0;
    QFont font;
    QPalette palette;
    int textHeight = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
};

class UserLineStyle {
public:
    static UserLineStyle create(Qt::LayoutDirection dir, const QFont& font, const QPalette& palette);
    int textHeight() const { return d ? d->textHeight : 0; }
    explicit operator bool() const { return bool(d); }
    const UserLineStyleData* data() const { return d.get(); }
    bool operator==(const UserLineStyle& o) const { return d == o.d; }
    bool operator!=(const UserLineStyle& o) const { return d != o.d; }

private:
    Util::RefCounted<UserLineStyleData> d;
};

class UserLine {
public:
    struct Callbacks {
        void (*layInvld)(UserLine*);
        void (*paintInvld)(UserLine*, const QRect&);
    };

    UserLine();
    ~UserLine();
    UserLine(const UserLine&) = delete;
    UserLine& operator=(const UserLine&) = delete;

    const UserLineStyle& style() const { return m_style; }
    void setStyle(const UserLineStyle& style);
    UserLineFeats::Flags feats() const { return m_feats; }
    void setFeats(UserLineFeats::Flags feats) { m_feats = feats; }
    void setWorld(SkWorld world);
    const SharedImage& avatar() const { return m_avatar; }
    void setAvatar(const SharedImage& image) { m_avatar = image; }
    MaybePresType pres() const { return m_pres; }
    void setPres(MaybePresType pres) { m_pres = pres; }
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    void setStatusEmoji(const QString& text) { m_statusEmoji = text; }
    void setIsBot(bool bot) { m_bot = bot; }
    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }

    bool isLayoutDirty() const { return m_dirty; }
    void runLayout();
    QSize size() const { return m_size; }
    void paint(QPainter* p, UserLineState state, const QPoint& topLeft, const QRect& clip);
    // Line coordinates.
    QRect presRect() const { return m_presRect; }
    QRect avatarRect() const { return m_avatarRect; }

private:
    void markDirty();

    const Callbacks* m_cbs = nullptr;
    UserLineStyle m_style;
    SkWorld m_world = 0;
    SharedImage m_avatar;
    QString m_name;
    QString m_statusEmoji;
    MaybePresType m_pres = 0;
    QTextLayout m_nameLayout;
    QSize m_size{-1, -1};
    QRect m_avatarRect, m_presRect, m_nameRect;
    UserLineFeats::Flags m_feats = 0;
    bool m_bot = false;
    bool m_dirty = false;
};

} // namespace Sk
