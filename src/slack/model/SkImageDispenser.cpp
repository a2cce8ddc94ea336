/*
 * Answers the image lookups with default-constructed results, so a getter reports status 0 and a
 * peek status 1, both with a null image, and the model runs the same way with no derived dispenser
 * installed.
 */
#include "slack/model/SkImageDispenser.h"

SkImageDispenser::~SkImageDispenser() = default;

Sk::TeamIconPeekResult SkImageDispenser::peekTeamIcon(const Sk::TeamIconKey&)
{
    return Sk::TeamIconPeekResult();
}

Sk::ImageGetResult SkImageDispenser::getTeamIcon(const Sk::TeamIconFetchParams&)
{
    return Sk::ImageGetResult();
}

Sk::ImageGetResult SkImageDispenser::getUserAvatar(const Sk::UserAvatarFetchParams&)
{
    return Sk::ImageGetResult();
}

Sk::ImageGetResult SkImageDispenser::getCustomEmojiImage(const Sk::CustEmojiImgFetchParams&)
{
    return Sk::ImageGetResult();
}

bool SkImageDispenser::purgeNonMatchingTeamIconUrl(SkWorld, SkId, const QString&)
{
    return false;
}
