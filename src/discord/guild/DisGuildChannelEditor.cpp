/*
 * Feeds one channel's name, topic and NSFW flag through edit widgets and keeps three states apart:
 * the values last read from the cache, what the widgets show, and the modifications last
 * announced. A user edit runs check(), which adjusts the NSFW box, rebuilds the modifications
 * against the cached values and signals when they differ from the previous ones. A relevant cache
 * change runs followServer(), which works out the touched fields before it replaces the cached
 * values and then goes through check() too. Code that fills widgets raises the filling flag first,
 * so that check() ignores the signals this causes.
 */
#include "discord/guild/DisGuildChannelEditor.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/guild/DisGuildChanNameValidators.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

using namespace DisGuildChannelEditorImpl;
using DisChannelEdit::Params;

// Without a client or a channel the result keeps its defaults, so the kind is NoChannel and
// text-only controls end up disabled.
ChanEditData DisGuildChannelEditorImpl::channelOrigData(FlakeId channel)
{
    ChanEditData data;
    if (!g_disClient || channel.isNull())
        return data;
    data.kind = DisCache::channelType(channel);
    data.name = DisUtils::guildChannelName(channel);
    data.topic = DisUtils::channelTopic(channel);
    data.nsfw = DisUtils::isChannelNsfw(channel);
    return data;
}

bool DisGuildChannelEditorImpl::hasNsfwPrefix(const QString& name)
{
    return name.startsWith(QLatin1String("nsfw-"));
}

class DisGuildChannelEditorPriv {
public:
    DisGuildChannelEditor* q = nullptr;
    FlakeId channelId;
    QLineEdit* nameEdit = nullptr;
    QPlainTextEdit* topicEdit = nullptr;
    QLabel* topicLabel = nullptr;
    QLabel* lengthLabel = nullptr;
    QCheckBox* nsfwBox = nullptr;
    DisGuildChanNameValidatorSet* validators = nullptr;
    // The baseline that modificationFlags() compares the widgets with. Replace it only after the
    // touched fields have been worked out, or edits can no longer be told from old values.
    ChanEditData stored;
    // The last set passed to announce(), which hasModifications() and modifications() report. It
    // can hold texts while its flags are 0, so emptiness is judged by the flags alone.
    Params announced;
    // Set while the widgets are filled from stored values: their change
    // signals are not the user's edits.
    bool filling = false;

    bool isText() const { return stored.kind == DisChannelType::GuildText; }
    // The state the box shows for the stored values: a text channel named "nsfw-pics" counts as
    // NSFW even when its own flag is false.
    bool storedNsfwState() const { return (isText() && hasNsfwPrefix(stored.name)) || stored.nsfw; }
    QString topicText() const { return topicEdit->toPlainText(); }

    void refreshLength()
    {
        // Counts UTF-16 units, as modificationsAreValid() does, so label and limit agree. A
        // five-letter topic shows "5 / 1024".
        lengthLabel->setText(
            QString::number(topicText().size()) + QStringLiteral(" / ") + QString::number(MaxTopicLength));
    }

    void fill()
    {
        // setPlainText() and setChecked() emit the same signals as user edits. Without the flag,
        // check() would run on half-filled widgets and announce a mix of old and new values.
        filling = true;
        nameEdit->setText(stored.name);
        topicEdit->setPlainText(stored.topic);
        const bool text = isText();
        topicEdit->setEnabled(text);
        topicLabel->setEnabled(text);
        lengthLabel->setEnabled(text);
        if (text) {
            const bool prefix = hasNsfwPrefix(stored.name);
            nsfwBox->setChecked(stored.nsfw || prefix);
            // The prefix alone makes the channel NSFW, so the box is locked on while the stored
            // name has it.
            nsfwBox->setEnabled(!prefix);
        } else {
            nsfwBox->setChecked(stored.nsfw);
            nsfwBox->setEnabled(false);
        }
        filling = false;
        refreshLength();
    }

    // Builds the bit set by comparing widgets with the given values, so typing a change and
    // undoing it by hand gives 0 again. A new name and a new topic together give 1 | 2 = 3.
    int modificationFlags(const ChanEditData& against) const
    {
        if (channelId.isNull())
            return 0;
        int flags = 0;
        if (nameEdit->text() != against.name)
            flags |= Params::NameModified;
        if (topicText() != against.topic)
            flags |= Params::TopicModified;
        // Compares effective states, prefix included, because that is what the box displays.
        // Comparing with the bare flag would report an edit on an untouched channel that has only
        // the prefix.
        const bool againstNsfw = (against.kind == DisChannelType::GuildText && hasNsfwPrefix(against.name))
            || against.nsfw;
        if (nsfwBox->isChecked() != againstNsfw)
            flags |= Params::NsfwModified;
        return flags;
    }

    Params fromWidgets() const
    {
        Params p;
        p.name = nameEdit->text();
        p.topic = topicText();
        // With the prefix in the name the box is forced on and says nothing about the flag itself,
        // so the stored flag is carried along. For other channel kinds the value stays false.
        if (isText())
            p.nsfw = hasNsfwPrefix(p.name) ? stored.nsfw : nsfwBox->isChecked();
        p.flags = modificationFlags(stored);
        return p;
    }

    void announce(const Params& p)
    {
        // The comparison covers texts as well as flags, so each further change to a name is
        // signalled although the flags stay the same.
        if (p == announced)
            return;
        announced = p;
        emit q->modificationsChanged();
    }

    void announceEmpty()
    {
        if (!announced.isEmpty())
            announce(Params());
    }

    void check()
    {
        if (filling)
            return;
        // Ticking the box below emits stateChanged, which is connected to this method. The flag
        // stops that nested call, and one announcement follows once the box is settled.
        filling = true;
        if (isText()) {
            if (hasNsfwPrefix(nameEdit->text())) {
                nsfwBox->setChecked(true);
                nsfwBox->setEnabled(false);
            } else {
                nsfwBox->setEnabled(true);
            }
        } else {
            nsfwBox->setEnabled(false);
        }
        filling = false;
        announce(fromWidgets());
        refreshLength();
    }

    void setValidatorFor(DisChannelType kind) { nameEdit->setValidator(validators->validatorForChannelType(kind)); }

    // Merges newly cached values into a form that may hold edits. If the user typed "rules" over
    // "general" and the cache now also says "rules", the text stays, and check() finds no
    // difference in the name any more, so that modification disappears.
    void followServer()
    {
        setValidatorFor(DisCache::channelType(channelId));
        const ChanEditData now = channelOrigData(channelId);
        if (now == stored)
            return;
        // Must be taken against the old baseline. After the assignment below, a field changed on
        // the server would look like one the user had edited and would not be refreshed.
        const int touched = modificationFlags(stored);
        stored = now;
        filling = true;
        if (!(touched & Params::NameModified))
            nameEdit->setText(now.name);
        if (!(touched & Params::TopicModified))
            topicEdit->setPlainText(now.topic);
        if (!(touched & Params::NsfwModified))
            nsfwBox->setChecked(storedNsfwState());
        const bool text = isText();
        topicEdit->setEnabled(text);
        topicLabel->setEnabled(text);
        lengthLabel->setEnabled(text);
        filling = false;
        check();
    }

    void disChanges(const DisChanges& changes)
    {
        if (channelId.isNull())
            return;
        // After an overflow the list of items can't be relied on, so the channel is read again
        // without looking for a match.
        bool update = changes.overflowed();
        if (!update) {
            const FlakeId guild = DisCache::guildIdOfChannel(channelId);
            for (const DisChange::Item& item :
                DisChange::filteredItems(&changes, {DisChange::GuildChanged, DisChange::ChannelChanged})) {
                if ((item.type == DisChange::ChannelChanged && item.id0 == channelId)
                    || (item.type == DisChange::GuildChanged && !guild.isNull() && item.id0 == guild)) {
                    update = true;
                    break;
                }
            }
        }
        if (update)
            followServer();
    }
};

DisGuildChannelEditor::DisGuildChannelEditor(QWidget* parent) : QWidget(parent), d(new DisGuildChannelEditorPriv)
{
    d->q = this;
    d->validators = new DisGuildChanNameValidatorSet(this);
    d->nameEdit = new QLineEdit(this);
    d->topicEdit = new QPlainTextEdit(this);
    d->topicEdit->setFixedHeight(TopicEditHeight);
    d->topicLabel = new QLabel(QStringLiteral("Topic"), this);
    d->lengthLabel = new QLabel(this);
    d->nsfwBox = new QCheckBox(QStringLiteral("NSFW"), this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(QStringLiteral("Channel Name"), this), 0, Qt::AlignLeft);
    layout->addWidget(d->nameEdit);
    layout->addSpacing(5);
    auto* topicRow = new QHBoxLayout;
    topicRow->setContentsMargins(0, 0, 0, 0);
    topicRow->addWidget(d->topicLabel, 0, Qt::AlignLeft);
    topicRow->addWidget(d->lengthLabel, 0, Qt::AlignRight);
    layout->addLayout(topicRow);
    layout->addWidget(d->topicEdit);
    layout->addWidget(d->nsfwBox);
    layout->addStretch(1);

    // textEdited is not emitted by setText(), unlike the two signals below, which also fire on
    // changes made by code and so depend on the filling flag.
    connect(d->nameEdit, &QLineEdit::textEdited, this, [this] { d->check(); });
    connect(d->topicEdit, &QPlainTextEdit::textChanged, this, [this] { d->check(); });
    connect(d->nsfwBox, &QCheckBox::stateChanged, this, [this] { d->check(); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
    d->refreshLength();
}

DisGuildChannelEditor::~DisGuildChannelEditor() = default;

FlakeId DisGuildChannelEditor::channelId() const
{
    return d->channelId;
}

void DisGuildChannelEditor::setChannelId(FlakeId channel)
{
    if (channel == d->channelId)
        return;
    d->channelId = channel;
    if (channel.isNull()) {
        clear();
        return;
    }
    d->stored = channelOrigData(channel);
    // The acceptable names depend on the channel kind, so the validator follows the kind just
    // read.
    d->setValidatorFor(d->stored.kind);
    d->fill();
    d->announceEmpty();
}

void DisGuildChannelEditor::clear()
{
    d->stored = ChanEditData();
    d->filling = true;
    d->nameEdit->clear();
    d->topicEdit->clear();
    d->nsfwBox->setChecked(false);
    d->filling = false;
    d->refreshLength();
    d->announceEmpty();
}

bool DisGuildChannelEditor::hasModifications() const
{
    return !d->announced.isEmpty();
}

bool DisGuildChannelEditor::modificationsAreValid() const
{
    return !d->channelId.isNull() && d->nameEdit->hasAcceptableInput() && d->topicText().size() <= MaxTopicLength;
}

DisChannelEdit::Params DisGuildChannelEditor::modifications() const
{
    return d->announced;
}

void DisGuildChannelEditor::revert()
{
    if (d->channelId.isNull())
        return;
    // fill() suppresses check(), so the result has to be announced explicitly here.
    d->fill();
    d->announce(d->fromWidgets());
}
