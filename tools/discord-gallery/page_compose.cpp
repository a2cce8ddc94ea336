// The message-compose window with a filled embed form and two fields.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"

#include "discord/ui/DisEmbedCompose.h"
#include "discord/ui/DisMessageComposeWindow.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

namespace page_compose {

QWidget* composePage(DisTestEnv*)
{
    auto* window = new DisMessageComposeWindow;
    window->setChannelId(FlakeId(1001));
    DisEmbedCompose* form = window->compose();
    form->titleEdit()->setText(QStringLiteral("Release notes"));
    form->descriptionEdit()->setPlainText(QStringLiteral("What changed this week, in short."));
    form->urlEdit()->setText(QStringLiteral("https://example.org/notes"));
    form->timestampBox()->setChecked(true);
    form->thumbnailPicker()->setText(QStringLiteral("https://example.org/thumb.png"));
    // Upper-case scheme: a path, refused beside the entry as Send would.
    form->imagePicker()->setText(QStringLiteral("HTTPS://x"));
    form->imagePicker()->checkBeforeSend();
    form->authorNameEdit()->setText(QStringLiteral("Moxtrel"));
    form->footerTextEdit()->setText(QStringLiteral("Sent from the gallery"));
    form->addFieldButtonClicked(false);
    form->addFieldButtonClicked(false);
    form->fieldEdits()[0]->nameEdit()->setText(QStringLiteral("Added"));
    form->fieldEdits()[0]->valueEdit()->setPlainText(QStringLiteral("Embed composer"));
    form->fieldEdits()[0]->inlineBox()->setChecked(true);
    form->fieldEdits()[1]->nameEdit()->setText(QStringLiteral("Fixed"));
    form->fieldEdits()[1]->valueEdit()->setPlainText(QStringLiteral("Upload checks"));
    // Shown inside the gallery's window at the size it opens with.
    window->setMinimumSize(window->size());
    return window;
}

const GalleryPage registered(QStringLiteral("compose"), composePage);

} // namespace page_compose
