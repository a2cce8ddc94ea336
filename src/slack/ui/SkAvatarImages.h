#pragma once

#include "slack/model/SkImageDispenser.h"

class SkAvatarImagesPriv;

// Every Slack workspace icon, avatar and custom-emoji picture, at the
// logical size asked for. A get answers at once from memory or with a
// placeholder; the finished image follows in the base's signals. Pictures
// are kept in "slack_avatars.moxdb" (opened on the first get or peek) and
// downloaded once per source. GUI thread only; destroying it waits for the
// work it started.
class SkAvatarImages : public SkImageDispenser {
    Q_OBJECT
public:
    explicit SkAvatarImages(QObject* parent);
    ~SkAvatarImages() override;

    // For the manager's hook: a dispenser owned by `parent`.
    static SkImageDispenser* create(QObject* parent);

    Sk::TeamIconPeekResult peekTeamIcon(const Sk::TeamIconKey& key) override;
    Sk::ImageGetResult getTeamIcon(const Sk::TeamIconFetchParams& p) override;
    Sk::ImageGetResult getUserAvatar(const Sk::UserAvatarFetchParams& p) override;
    Sk::ImageGetResult getCustomEmojiImage(const Sk::CustEmojiImgFetchParams& p) override;
    bool purgeNonMatchingTeamIconUrl(SkWorld world, SkId team, const QString& url) override;

private:
    friend class SkAvatarImagesPriv;
    SkAvatarImagesPriv* priv();

    SkAvatarImagesPriv* d = nullptr;
};
