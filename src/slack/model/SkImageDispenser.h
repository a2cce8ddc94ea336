#pragma once

// What the model needs of the Slack image dispenser. The dispenser proper
// decodes pixels and lives above the model; it derives from this class and
// is made through SkManagerHooks. This base is its least form: it holds no
// images, answers "no source" and never announces anything.

#include "core/SharedImage.h"
#include "slack/model/SkModelKeys.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Sk {

struct TeamIconFetchParams {
    SkWorld world = 0;
    SkId team;
    int size = 0;
    QString iconUrl;
};

struct UserAvatarFetchParams {
    SkId team;
    SkId user;
    int size = 0;
    QByteArray avatar; // a whole "https://" address or the profile's avatar hash
};

struct CustEmojiImgFetchParams {
    QByteArray url;
    int size = 0;
};

// Status 0: no source, null image; 1: ready; 2: loading, the image is the
// placeholder and the finished one follows in a signal.
struct ImageGetResult {
    int status = 0;
    SharedImage image;
};

// Status 0: found in memory; 1: not in memory, null image.
struct TeamIconPeekResult {
    int status = 1;
    SharedImage image;
};

// Announced with status 2 only; receivers ignore any other status.
struct TeamIconFetchResult {
    int status = 0;
    TeamIconKey key;
    SharedImage image;
};

struct UserAvatarFetchResult {
    int status = 0;
    SkId team;
    SkId user;
    int size = 0;
    SharedImage image;
};

struct CustEmojiImgFetchResult {
    int status = 0;
    CustEmojiImgKey key;
    SharedImage image;
};

} // namespace Sk

Q_DECLARE_METATYPE(Sk::TeamIconFetchResult)
Q_DECLARE_METATYPE(Sk::UserAvatarFetchResult)
Q_DECLARE_METATYPE(Sk::CustEmojiImgFetchResult)

class SkImageDispenser : public QObject {
    Q_OBJECT
public:
    explicit SkImageDispenser(QObject* parent) : QObject(parent) {}
    ~SkImageDispenser() override;

    virtual Sk::TeamIconPeekResult peekTeamIcon(const Sk::TeamIconKey& key);
    virtual Sk::ImageGetResult getTeamIcon(const Sk::TeamIconFetchParams& p);
    virtual Sk::ImageGetResult getUserAvatar(const Sk::UserAvatarFetchParams& p);
    virtual Sk::ImageGetResult getCustomEmojiImage(const Sk::CustEmojiImgFetchParams& p);
    // True when a recorded icon address of another hash was forgotten.
    virtual bool purgeNonMatchingTeamIconUrl(SkWorld world, SkId team, const QString& url);

Q_SIGNALS:
    void teamIconFetchFinished(const Sk::TeamIconFetchResult& result);
    void userAvatarFetchFinished(const Sk::UserAvatarFetchResult& result);
    void emojiFetchFinished(const Sk::CustEmojiImgFetchResult& result);
};
