/*
 * Judges channel and emoji names while they are typed and picks the validator for a kind of
 * channel. Each validate() returns Intermediate for text that more typing could complete and
 * Invalid for text a line edit should refuse. The text-channel and emoji validators run fixup()
 * first, so spaces are replaced before the patterns see them. The compiled patterns are shared by
 * the validators.
 */
#include "discord/guild/DisGuildChanNameValidators.h"

#include <QtCore/QRegularExpression>

namespace {

constexpr int MinChanName = 3;
constexpr int MaxChanName = 100;
constexpr int MinEmojiName = 2;
constexpr int MaxEmojiName = 32;

// Built once, on the first validation, and never changed.
struct Patterns {
    QRegularExpression textName{QStringLiteral("^[^\\s-][^\\s]*$"), QRegularExpression::UseUnicodePropertiesOption};
    QRegularExpression genericStart{QStringLiteral("^[^\\s]"), QRegularExpression::UseUnicodePropertiesOption};
    // Here "$" inside the brackets is the plain character. The first and last classes allow it, so
    // "$ab" matches and "a$b" does not.
    QRegularExpression genericWhole{QStringLiteral("^[^\\s][^$]*[^\\s]$"),
        QRegularExpression::UseUnicodePropertiesOption};
    // The ranges stay ASCII even with Unicode properties on. The empty text would match too, but
    // validate() returns before that.
    QRegularExpression emojiName{QStringLiteral("^[a-zA-Z0-9\\_]*$"), QRegularExpression::UseUnicodePropertiesOption};
    // Leaves out "-" and "_", the two marks a text-channel name may hold.
    QString forbidden = QStringLiteral("\"!\"#$%&'()*+,./:;<=>?@[\\]^`{|}~");
};

const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

bool matches(const QRegularExpression& re, const QString& s)
{
    return re.match(s).hasMatch();
}

} // namespace

DisGuildTextChanNameValidator::DisGuildTextChanNameValidator(QObject* parent) : QValidator(parent)
{
}
DisGuildTextChanNameValidator::~DisGuildTextChanNameValidator() = default;

QValidator::State DisGuildTextChanNameValidator::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return Intermediate;
    // Rewrites the caller's text: "My Chan" becomes "my-chan". A leading space becomes "-", which
    // the pattern then refuses.
    fixup(input);
    const Patterns& p = patterns();
    if (!matches(p.textName, input))
        return Invalid;
    for (QChar c : qAsConst(input)) {
        if (p.forbidden.contains(c))
            return Invalid;
    }
    // Too short is checked after the character rules, so "a!" is refused at once while "ab" may be
    // typed on.
    if (input.size() < MinChanName)
        return Intermediate;
    return input.size() <= MaxChanName ? Acceptable : Invalid;
}

void DisGuildTextChanNameValidator::fixup(QString& input) const
{
    input.replace(QLatin1Char(' '), QLatin1Char('-'));
    input = input.toLower();
}

DisGuildGenericChanNameValidator::DisGuildGenericChanNameValidator(QObject* parent) : QValidator(parent)
{
}
DisGuildGenericChanNameValidator::~DisGuildGenericChanNameValidator() = default;

QValidator::State DisGuildGenericChanNameValidator::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return Intermediate;
    const Patterns& p = patterns();
    if (!matches(p.genericStart, input))
        return Invalid;
    if (input.size() < MinChanName)
        return Intermediate;
    if (input.size() > MaxChanName)
        return Invalid;
    // "ab " is Intermediate, because refusing the trailing space would make "ab c" impossible to
    // type. A "$" inside gives the same answer, so it can be typed but not accepted.
    return matches(p.genericWhole, input) ? Acceptable : Intermediate;
}

void DisGuildGenericChanNameValidator::fixup(QString& input) const
{
    input = input.trimmed();
}

DisEmojiNameValidator::DisEmojiNameValidator(QObject* parent) : QValidator(parent)
{
}
DisEmojiNameValidator::~DisEmojiNameValidator() = default;

QValidator::State DisEmojiNameValidator::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return Intermediate;
    fixup(input);
    if (!matches(patterns().emojiName, input))
        return Invalid;
    if (input.size() < MinEmojiName)
        return Intermediate;
    return input.size() <= MaxEmojiName ? Acceptable : Invalid;
}

void DisEmojiNameValidator::fixup(QString& input) const
{
    // One character for one, so the cursor position stays right without touching the argument
    // validate() ignores.
    input.replace(QLatin1Char(' '), QLatin1Char('_'));
}

// Both validators are children of the set, so the pointers it hands out last only as long as the
// set does.
DisGuildChanNameValidatorSet::DisGuildChanNameValidatorSet(QObject* parent)
    : QObject(parent),
      m_text(new DisGuildTextChanNameValidator(this)),
      m_generic(new DisGuildGenericChanNameValidator(this))
{
}

DisGuildChanNameValidatorSet::~DisGuildChanNameValidatorSet() = default;

QValidator* DisGuildChanNameValidatorSet::validatorForChannelType(DisChannelType type) const
{
    switch (type) {
    case DisChannelType::GuildText:
        return m_text;
    case DisChannelType::GuildVoice:
    case DisChannelType::GuildCategory:
        return m_generic;
    default:
        // Callers must expect null here; a QLineEdit given a null validator accepts any text.
        return nullptr;
    }
}
