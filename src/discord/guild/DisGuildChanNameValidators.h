#pragma once

// Name rules for channels and custom emoji, applied as the user types.

#include "discord/client/DisDb.h"

#include <QtCore/QObject>
#include <QtGui/QValidator>

// Text-channel names: lower case, "-" for spaces, no punctuation but "-" and
// "_", 3 to 100 characters.
class DisGuildTextChanNameValidator : public QValidator {
    Q_OBJECT
public:
    explicit DisGuildTextChanNameValidator(QObject* parent = nullptr);
    ~DisGuildTextChanNameValidator() override;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// Voice-channel and category names: no white space at either end, no "$"
// inside, 3 to 100 characters.
class DisGuildGenericChanNameValidator : public QValidator {
    Q_OBJECT
public:
    explicit DisGuildGenericChanNameValidator(QObject* parent = nullptr);
    ~DisGuildGenericChanNameValidator() override;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// Custom-emoji names: ASCII letters, digits and "_" (typed spaces become
// "_"), 2 to 32 characters.
class DisEmojiNameValidator : public QValidator {
    Q_OBJECT
public:
    explicit DisEmojiNameValidator(QObject* parent = nullptr);
    ~DisEmojiNameValidator() override;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

class DisGuildChanNameValidatorSet : public QObject {
    Q_OBJECT
public:
    explicit DisGuildChanNameValidatorSet(QObject* parent = nullptr);
    ~DisGuildChanNameValidatorSet() override;

    QValidator* textChannelValidator() const { return m_text; }
    // Voice channels and categories share one validator.
    QValidator* voiceChannelValidator() const { return m_generic; }
    QValidator* categoryValidator() const { return m_generic; }
    // None for kinds that are no guild channel.
    QValidator* validatorForChannelType(DisChannelType type) const;

private:
    DisGuildTextChanNameValidator* m_text;
    DisGuildGenericChanNameValidator* m_generic;
};
