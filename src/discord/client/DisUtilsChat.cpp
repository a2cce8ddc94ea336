/*
 * Lists the emoji a user can use in a channel and converts chat text between its typed form, with
 * names and shortcodes, and its markup form, with ids. Both directions split the text into pieces
 * and rewrite each one, falling back to the typed text or the id when a lookup finds nothing.
 * Typed shortcodes are matched against the usable emoji list first and Unicode emoji second.
 * Unicode data comes from one shared EmojiSource, set through setEmojiSource; without its
 * callbacks, that part of the conversion is skipped.
 */
#include "discord/client/DisUtilsChat.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChatParse.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsPriv.h"

namespace DisUtils {

namespace {

// Built on first use, so it does not depend on the start-up order of other globals. Its callbacks
// may be unset, which is why the helpers below test each before calling it.
EmojiSource& emojiSource()
{
    static EmojiSource source;
    return source;
}

const TwemojiUtils::LookupTable* emojiLookupTable()
{
    return emojiSource().lookupTable ? emojiSource().lookupTable() : nullptr;
}

QString shortcodeForRowId(int rowId)
{
    return emojiSource().shortcodeForRowId ? emojiSource().shortcodeForRowId(rowId) : QString();
}

QString unicodeForShortcode(const QString& shortcode)
{
    return emojiSource().unicodeForShortcode ? emojiSource().unicodeForShortcode(shortcode) : QString();
}

// Takes the caller's connection so that the answer belongs to the caller's snapshot. An unknown
// user is not premium.
bool userIsPremium(sqlite3* db, FlakeId user)
{
    MoxStmt s(db, "select premium from user where id = ?");
    s.bind(1, user);
    return s.step() && s.colInt(0) == 1;
}

bool mayUseExternalEmoji(FlakeId user, FlakeId channel)
{
    if (DisCache::guildIdOfChannel(channel).isNull())
        return true; // private channels
    return DisCache::userCanUseExternalEmojiInGuildChannel(user, channel);
}

// The statement must come with its parameters bound and select id, name and animated in that
// order. staticOnly leaves out animated emoji.
void appendEmoji(QVector<DisUsableEmoji>* out, MoxStmt& s, bool staticOnly)
{
    while (s.step()) {
        DisUsableEmoji e;
        e.id = s.colFlake(0);
        e.name = s.colString(1);
        e.animated = s.colBool(2);
        if (staticOnly && e.animated)
            continue;
        out->append(e);
    }
}

// Runs a statement in its plain form, or in its filtered form with the filter
// bound last.
void appendPairs(QVector<QPair<FlakeId, FlakeId>>* out, sqlite3* db, const char* plainSql, const char* filteredSql,
    FlakeId id, const QString& filter, bool staticOnly)
{
    // Both texts must take the id as parameter 1, and the filtered one the filter as parameter 2.
    MoxStmt s(db, filter.isEmpty() ? plainSql : filteredSql);
    s.bind(1, id);
    if (!filter.isEmpty())
        s.bind(2, filter);
    while (s.step()) {
        // The third column is read only with staticOnly set, so statements run without it can
        // select just the two ids.
        if (staticOnly && s.colBool(2))
            continue;
        out->append(qMakePair(s.colFlake(0), s.colFlake(1)));
    }
}

const char* const ChannelGuildEmojiSql =
    "select emoji.id, emoji.name, emoji.animated from emoji, emoji_guild, guild_channel where emoji.id = "
    "emoji_guild.emoji_id and emoji_guild.guild_id = guild_channel.guild_id and guild_channel.id = :channel_id";

// The comma fold appends the parts from left to right, which lets views, characters and strings be
// mixed without first joining them into a temporary.
template <typename... Parts>
void appendAll(QString* out, const Parts&... parts)
{
    (out->append(parts), ...);
}

// The statement must already be bound. A null id means nobody matched, and callers then put the
// typed text back.
FlakeId firstUserId(MoxStmt& s)
{
    return s.step() ? s.colFlake(0) : FlakeId();
}

QString mentionOf(FlakeId user)
{
    return QLatin1String("<@") + user.toString() + QLatin1Char('>');
}

// Unicode emoji in plain text become ":shortcode:".
void appendWithShortcodes(QString* out, QStringView text)
{
    if (text.isEmpty())
        return;
    const TwemojiUtils::LookupTable* table = emojiLookupTable();
    // Without a lookup table emoji cannot be recognised, so the text is kept unchanged.
    if (!table) {
        out->append(text);
        return;
    }
    TwemojiSub::Subber subber(table, text.data(), text.size());
    // Each step yields either a run of ordinary text, copied as it is, or one emoji with its table
    // row.
    while (!subber.finished()) {
        const TwemojiSub::Run run = subber.step();
        if (!run.isEmoji) {
            out->append(run.text, run.length);
            continue;
        }
        const QString shortcode = shortcodeForRowId(run.rowId);
        out->append(QLatin1Char(':'));
        out->append(shortcode.isEmpty() ? QStringLiteral("???") : shortcode);
        out->append(QLatin1Char(':'));
    }
}

} // namespace

// Replaces the whole source, so a callback left unset in the new one switches its conversion off
// even if the old source had it.
void setEmojiSource(EmojiSource source)
{
    emojiSource() = std::move(source);
}

QVector<DisUsableEmoji> getUsableEmojiWithNamesForUserInChannel(FlakeId user, FlakeId channel)
{
    // Decides how far the list reaches: beyond the channel's guild, or that guild's own emoji
    // only. Premium is a separate question that adds further guilds and animated emoji.
    const bool external = mayUseExternalEmoji(user, channel);
    sqlite3* db = guiDb();
    QVector<DisUsableEmoji> out;
    MoxSql::beginTransaction(db); // one snapshot for every statement
    const bool premium = userIsPremium(db, user);
    if (external) {
        {
            // Emoji tied to a role the user holds, in whatever guild. These include animated ones
            // even without premium.
            MoxStmt s(db,
                "select emoji.id, emoji.name, emoji.animated from emoji, emoji_role, guild_member_role "
                "where emoji.id = emoji_role.emoji_id and emoji_role.role_id = guild_member_role.role_id "
                "and guild_member_role.user_id = ? order by emoji.name collate nocase");
            s.bind(1, user);
            appendEmoji(&out, s, false);
        }
        if (premium) {
            // Premium users get the emoji of each guild they belong to. Role emoji may already be
            // in the list, and nothing removes repeats, so callers should expect the same emoji
            // twice.
            MoxStmt s(db,
                "select emoji.id, emoji.name, emoji.animated from emoji, emoji_guild, guild_member where "
                "emoji.id = emoji_guild.emoji_id and emoji_guild.guild_id = guild_member.guild_id and "
                "guild_member.user_id = ?");
            s.bind(1, user);
            appendEmoji(&out, s, false);
        } else {
            // Others get the channel's own guild plus managed emoji that are tied to no role,
            // without animated ones. The union removes repeats between these two halves only.
            MoxStmt s(db,
                "select emoji.id, emoji.name, emoji.animated from emoji, emoji_guild, guild_channel where "
                "emoji.id = emoji_guild.emoji_id and emoji_guild.guild_id = guild_channel.guild_id and "
                "guild_channel.id = :channel_id union select emoji.id, emoji.name, emoji.animated from "
                "emoji where emoji.managed = 1 and not exists (select emoji_role.emoji_id from emoji_role "
                "where emoji_role.emoji_id = emoji.id)");
            s.bind(1, channel);
            appendEmoji(&out, s, true);
        }
    } else {
        MoxStmt s(db, ChannelGuildEmojiSql);
        s.bind(1, channel);
        // Without the external right, premium still decides whether the guild's animated emoji are
        // included.
        appendEmoji(&out, s, !premium);
    }
    MoxSql::endTransaction(db);
    return out;
}

QVector<QPair<FlakeId, FlakeId>> getUsableEmojiWithGuildsForUserInChannel(FlakeId user, FlakeId channel, QString filter)
{
    const bool external = mayUseExternalEmoji(user, channel);
    sqlite3* db = guiDb();
    QVector<QPair<FlakeId, FlakeId>> out;
    MoxSql::beginTransaction(db);
    const bool premium = userIsPremium(db, user);
    if (external) {
        // The filter is a substring match that ignores case, so "Cat" finds "bobcat". SQLite's
        // built-in lower() folds ASCII letters only.
        appendPairs(&out, db,
            "select emoji_role.emoji_id, role.guild_id from emoji_role, guild_member_role, role where "
            "guild_member_role.user_id = ? and emoji_role.role_id = guild_member_role.role_id and role.id = "
            "guild_member_role.role_id",
            "select emoji_role.emoji_id, role.guild_id from emoji_role, guild_member_role, role, emoji where "
            "guild_member_role.user_id = ? and emoji_role.role_id = guild_member_role.role_id and role.id = "
            "guild_member_role.role_id and emoji.id = emoji_role.emoji_id and instr(lower(emoji.name), "
            "lower(?))",
            user, filter, false);
        if (premium) {
            appendPairs(&out, db,
                "select emoji_guild.emoji_id, emoji_guild.guild_id from emoji_guild, guild_member where "
                "emoji_guild.guild_id = guild_member.guild_id and guild_member.user_id = ?",
                "select emoji_guild.emoji_id, emoji_guild.guild_id from emoji_guild, guild_member, emoji "
                "where emoji_guild.guild_id = guild_member.guild_id and guild_member.user_id = ? and "
                "emoji.id = emoji_guild.emoji_id and instr(lower(emoji.name), lower(?))",
                user, filter, false);
            // The query above spans the user's guilds, so the channel query below is not needed.
            // This early exit has to end the transaction itself.
            MoxSql::endTransaction(db);
            return out;
        }
    }
    // Reached by users without premium and by anyone lacking the external right. It selects
    // animated as a third column because staticOnly may be set here.
    appendPairs(&out, db,
        "select emoji_guild.emoji_id, emoji_guild.guild_id, emoji.animated from emoji_guild, guild_channel, "
        "emoji where emoji_guild.guild_id = guild_channel.guild_id and emoji.id = emoji_guild.emoji_id and "
        "guild_channel.id = :channel_id",
        "select emoji_guild.emoji_id, emoji_guild.guild_id, emoji.animated from emoji_guild, guild_channel, "
        "emoji where emoji_guild.guild_id = guild_channel.guild_id and guild_channel.id = :channel_id and "
        "emoji.id = emoji_guild.emoji_id and instr(lower(emoji.name), lower(?))",
        channel, filter, !premium);
    MoxSql::endTransaction(db);
    return out;
}

QString parseChatInputAsUserInChannel(FlakeId user, FlakeId channel, QString input)
{
    // Fetched once, before the loop, so all shortcodes in a message are judged by the same list.
    const QVector<DisUsableEmoji> usable = getUsableEmojiWithNamesForUserInChannel(user, channel);
    sqlite3* db = guiDb();
    QString out;
    out.reserve(input.size());
    // The pieces refer to parts of the input text, so input must stay alive and unchanged until
    // the loop ends.
    for (const DisMessageParse::InputMessagePiece& p : DisMessageParse::parseInputMessage(&input)) {
        switch (p.type) {
        case DisMessageParse::InputPlain:
            out.append(p.text);
            break;
        case DisMessageParse::InputMentionDiscrim: {
            // The name ignores case but the discriminator must match exactly. "@ann#0042" becomes
            // "<@7>" if that is user 7, and stays as typed if nobody matches.
            MoxStmt s(db,
                "select user.id from user where user.name = :user_name collate nocase and user.discrim = "
                ":user_discrim");
            s.bind(1, p.name.toString());
            s.bind(2, p.discrim.toString());
            const FlakeId id = firstUserId(s);
            if (id.isNull())
                appendAll(&out, QLatin1Char('@'), p.name, QLatin1Char('#'), p.discrim);
            else
                out += mentionOf(id);
            break;
        }
        case DisMessageParse::InputMentionNoDiscrim: {
            // Several users can share a name. The query sets no order, so whichever row comes
            // first is taken. Without a match the text goes back with its "#" after the name.
            MoxStmt s(db, "select user.id from user where user.name = :user_name collate nocase");
            s.bind(1, p.name.toString());
            const FlakeId id = firstUserId(s);
            if (id.isNull())
                appendAll(&out, QLatin1Char('@'), p.name, QLatin1Char('#'));
            else
                out += mentionOf(id);
            break;
        }
        case DisMessageParse::InputShortcode: {
            const DisUsableEmoji* found = nullptr;
            for (const DisUsableEmoji& e : usable) {
                // Names are compared with case, and the first hit wins, so the order and repeats
                // of the usable list matter only here.
                if (e.name == p.name) {
                    found = &e;
                    break;
                }
            }
            if (found) {
                // The "a" marks animated emoji: an animated "party" with id 9 becomes
                // "<a:party:9>", a static one "<:party:9>".
                out += (found->animated ? QLatin1String("<a:") : QLatin1String("<:")) + found->name + QLatin1Char(':')
                    + found->id.toString() + QLatin1Char('>');
                break;
            }
            // Tried after the custom emoji, so a guild emoji takes precedence over a Unicode one
            // with the same shortcode. If neither exists, the typed ":name:" is restored.
            const QString unicode = unicodeForShortcode(p.name.toString());
            if (unicode.isEmpty())
                appendAll(&out, QLatin1Char(':'), p.name, QLatin1Char(':'));
            else
                out += unicode;
            break;
        }
        }
    }
    return out;
}

// The user parameter is unnamed because the result does not depend on who is asking.
QString reverseChatParseAsUser(FlakeId, const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const DisMessageParse::DisplayMessagePiece& p : DisMessageParse::parseDisplayMessage(&text)) {
        switch (p.type) {
        case DisMessageParse::DisplayPlain:
            appendWithShortcodes(&out, p.text);
            break;
        case DisMessageParse::DisplayCustomEmoji:
            // The id is dropped, so parsing the result again finds the emoji by name among those
            // usable at that time.
            appendAll(&out, QLatin1Char(':'), p.name, QLatin1Char(':'));
            break;
        case DisMessageParse::DisplayUserMention: {
            const QString name = DisCache::userName(p.id);
            const QString discrim = DisCache::userDiscrimWithHash(p.id);
            // Both parts are needed for a mention that can be typed again. With either missing,
            // the id markup is kept, so the reference is not lost.
            if (!name.isEmpty() && !discrim.isEmpty())
                out += QLatin1Char('@') + name + discrim;
            else
                out += mentionOf(p.id);
            break;
        }
        case DisMessageParse::DisplayLink:
            out.append(p.text);
            break;
        case DisMessageParse::DisplayChannelMention: {
            const QString name = guildChannelName(p.id);
            // An unknown channel shows its id, as in "#12". Role mentions fall back in the same
            // way.
            out += QLatin1Char('#') + (name.isEmpty() ? p.id.toString() : name);
            break;
        }
        case DisMessageParse::DisplayRoleMention: {
            const RoleNameAndColor role = findRoleNameAndColor(p.id);
            out += QLatin1Char('@') + (role.found && !role.name.isEmpty() ? role.name : p.id.toString());
            break;
        }
        case DisMessageParse::DisplayCodeBlock:
            // The whole block is copied, fences included, so emoji inside code are not turned into
            // shortcodes.
            out.append(p.whole);
            break;
        case DisMessageParse::DisplayInlineCode:
            // Here the text comes without its backticks, so they are put back.
            appendAll(&out, QLatin1Char('`'), p.text, QLatin1Char('`'));
            break;
        }
    }
    return out;
}

QString getCopyableText(FlakeId message)
{
    QString content;
    {
        // Null and empty contents are filtered out in the query. They end up as an empty string,
        // just like a message that is not stored.
        MoxStmt s(guiDb(), "select content from message where id = ? and content is not null and length(content) > 0");
        s.bind(1, message);
        if (s.step())
            content = s.colString(0);
    }
    const FlakeId own = defaultOwnUser();
    // Without an own user the stored markup is returned unconverted.
    return own.isNull() ? content : reverseChatParseAsUser(own, content);
}

QString getCanonicalNameOfEmoji(FlakeId emoji)
{
    MoxStmt s(guiDb(), "select emoji.name from emoji where id = ?");
    s.bind(1, emoji);
    // An emoji that is not stored gives an empty name.
    return s.step() ? s.colString(0) : QString();
}

} // namespace DisUtils
