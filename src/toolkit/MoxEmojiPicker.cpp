/*
 * Connects the views that open a picker with the layer that supplies it. The create function asks
 * the stored factory, falls back to a plain window if there is no factory or it returns null, and
 * then passes on the subset, so callers get a usable picker either way. Keys and subsets are
 * compared by the fields their kind uses.
 */
#include "toolkit/MoxEmojiPicker.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

// A function-local static is built on first use, so registering works even during the static
// initialisation of another file.
MoxEmojiPicker::Factory& factory()
{
    static MoxEmojiPicker::Factory f;
    return f;
}

// Stands in until the real picker registers: a small window with no emoji.
MoxEmojiPicker* makeLeastPicker(QWidget* parent)
{
    auto* picker = new MoxEmojiPicker(parent);
    picker->setWindowFlags(Qt::Tool);
    picker->setWindowTitle(QCoreApplication::translate("MoxEmojiPicker", "Emoji"));
    auto* layout = new QVBoxLayout(picker);
    auto* label = new QLabel(QCoreApplication::translate("MoxEmojiPicker", "No emoji to pick yet."), picker);
    layout->addWidget(label);
    picker->resize(200, 80);
    return picker;
}

} // namespace

bool MoxEmojiPickerKey::operator==(const MoxEmojiPickerKey& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case None:
        return true;
    case Twemoji:
        return rowId == o.rowId;
    case DiscordCustom:
        return emojiId == o.emojiId;
    case SlackCustom:
        return custom == o.custom;
    // A key of an unknown kind equals nothing, not even a copy of itself.
    default:
        return false;
    }
}

bool MoxEmojiPickerSubset::operator==(const MoxEmojiPickerSubset& o) const
{
    // The version counts for None as well: two None subsets with different versions are unequal.
    if (kind != o.kind || maxUnicodeVersion != o.maxUnicodeVersion)
        return false;
    switch (kind) {
    case None:
        return true;
    case Discord:
        return first == o.first && second == o.second;
    case Slack:
        return first == o.first;
    default:
        return false;
    }
}

MoxEmojiPicker::MoxEmojiPicker(QWidget* parent) : QWidget(parent)
{
    // Code that keeps the pointer after the window may have closed should hold it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
}

MoxEmojiPicker::~MoxEmojiPicker() = default;

void MoxEmojiPicker::setSubsetFilter(const MoxEmojiPickerSubset& subset)
{
    m_subset = subset;
}

void MoxEmojiPicker::setFactory(Factory f)
{
    factory() = std::move(f);
}

MoxEmojiPicker* MoxEmojiPicker::create(const MoxEmojiPickerSubset& subset, QWidget* parent)
{
    MoxEmojiPicker* picker = factory() ? factory()(subset, parent) : nullptr;
    if (!picker)
        picker = makeLeastPicker(parent);
    // A factory-made picker gets the subset twice, as the factory's argument and through this
    // virtual call, so an override must accept a subset it already has.
    picker->setSubsetFilter(subset);
    return picker;
}

MoxEmojiPicker* MoxEmojiPicker::createAndShowPopup(const MoxEmojiPickerSubset& subset, QWidget* parent)
{
    MoxEmojiPicker* picker = create(subset, parent);
    picker->show();
    picker->raise();
    picker->activateWindow();
    return picker;
}
