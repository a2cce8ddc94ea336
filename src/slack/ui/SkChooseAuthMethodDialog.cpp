/*
 * Lets the user pick one of two ways to sign in to Slack, shown as two equal boxes with an "or"
 * between them and an intent line above. A click in a box goes through its pointer to the dialog
 * into choose(), which stores the choice and then emits chosen(). Neither step closes the dialog,
 * so its owner reads choice() and closes it; Cancel rejects and leaves the stored choice as it
 * was.
 */
#include "slack/ui/SkChooseAuthMethodDialog.h"

#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

namespace {
QString tr_(const char* text)
{
    return QCoreApplication::translate("Slack_Choose_Add_Account_Method", text);
}

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

struct ChoiceTexts {
    const char* title;
    const char* description;
    const char* button;
    Orvo::Type icon;
};

// Returns untranslated literals, only marked for extraction here; tr_() looks them up later, so
// the context string must be the same in both places. The button text doubles its ampersand
// because a single one would mark a shortcut key. Any value other than EmailAndPassword gets the
// browser texts.
ChoiceTexts textsOf(SkChooseAuthMethodDialog::Choice choice)
{
    if (choice == SkChooseAuthMethodDialog::EmailAndPassword)
        return {QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method", "Sign in with Email & Password"),
            QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method",
                "For standard Slack teams. Two-factor authentication is supported."),
            QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method", "Email && Password"), 13};
    return {QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method", "Import from Browser"),
        QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method",
            "For enterprise and SSO Slack teams, or if you don't want to enter your password "
            "into Moxtrel."),
        QT_TRANSLATE_NOOP("Slack_Choose_Add_Account_Method", "Import from Browser"), 152};
}
} // namespace

namespace SkChooseAuthMethodDialogImpl {

ChoiceBox::ChoiceBox(SkChooseAuthMethodDialog* dialog, SkChooseAuthMethodDialog::Choice choice)
    : QFrame(dialog), m_dialog(dialog), m_choice(choice)
{
    const ChoiceTexts texts = textsOf(choice);
    auto* description = new QLabel(tr_(texts.description), this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* button = new QPushButton(MoxGuiIcons::qiconOfShape(texts.icon), tr_(texts.button), this);
    // Push buttons in a dialog are auto-default, so without this Return could pick a sign-in
    // method.
    button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(boldLabel(tr_(texts.title), this));
    // The description takes all spare height, which keeps the buttons of both boxes at the bottom
    // even when their texts differ in length.
    layout->addWidget(description, 1);
    layout->addWidget(button, 0, Qt::AlignHCenter);

    connect(button, &QPushButton::clicked, this, [this] {
        if (m_dialog)
            m_dialog->choose(m_choice);
    });
}

// Draws the style's tab-widget frame at half opacity instead of QFrame's own. The child widgets
// paint themselves separately and stay fully opaque.
void ChoiceBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(0.5);
    QStyleOptionTabWidgetFrame opt;
    opt.initFrom(this);
    opt.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
}

SepText::SepText(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(boldLabel(tr_("or"), this), 0, Qt::AlignTop);
}

} // namespace SkChooseAuthMethodDialogImpl

using namespace SkChooseAuthMethodDialogImpl;

SkChooseAuthMethodDialog::SkChooseAuthMethodDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Closing also deletes the dialog, so choice() must be read before that.
    setAttribute(Qt::WA_DeleteOnClose);

    m_intentLabel = new QLabel(this);
    m_intentLabel->setAlignment(Qt::AlignCenter);
    m_intentLabel->setWordWrap(true);

    // The boxes share the width equally: their own hints are ignored, and
    // each is at least as wide as the wider one wants to be.
    ChoiceBox* boxes[] = {new ChoiceBox(this, EmailAndPassword), new ChoiceBox(this, ImportFromBrowser)};
    // With hints of 180 and 240, both boxes get a minimum of 240. The Ignored policy drops their
    // own hints, so without this minimum they could be squeezed below their content.
    const int boxWidth = qMax(boxes[0]->sizeHint().width(), boxes[1]->sizeHint().width());
    auto* choices = new QHBoxLayout;
    for (ChoiceBox* box : boxes) {
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        box->setMinimumWidth(boxWidth);
        choices->addWidget(box, 1);
        if (box == boxes[0])
            choices->addWidget(new SepText(this));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_intentLabel);
    layout->addLayout(choices, 1);
    layout->addWidget(buttons);
    // Needed here because setDisplayedIntent() returns early for the initial AddAccount and would
    // leave the label empty.
    updateIntentText();
}

SkChooseAuthMethodDialog::~SkChooseAuthMethodDialog() = default;

void SkChooseAuthMethodDialog::setDisplayedIntent(DisplayedIntent intent)
{
    if (intent == m_intent)
        return;
    m_intent = intent;
    updateIntentText();
}

void SkChooseAuthMethodDialog::updateIntentText()
{
    m_intentLabel->setText(m_intent == ReauthenticateAccount
            ? tr_("There are two different ways to re-authenticate a Slack account.")
            : tr_("There are two different ways to add a Slack account."));
}

// Stores the choice before emitting, so that a directly connected slot already sees it in
// choice(). Another click overwrites it and emits again.
void SkChooseAuthMethodDialog::choose(Choice choice)
{
    m_choice = choice;
    emit chosen();
}
