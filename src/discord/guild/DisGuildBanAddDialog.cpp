/*
 * Collects the details of one ban in a form and hands them to the client when the dialog is
 * accepted. setParams() supplies the three ids, points the user listener at the target and fills
 * both labels, so it has to run before the dialog can be of use. Widgets and ids sit in one Priv
 * that the signal handlers share. Editing the reason recounts it and switches the ban button, and
 * acceptance reads the delete choice, day count and reason straight from the widgets.
 */
#include "discord/guild/DisGuildBanAddDialog.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildBanAddDialogImpl {

QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Action_Dialogs", text);
}

// The pointers stay null until the dialog's constructor fills them. The objects are children of
// the dialog, which deletes them, so Priv frees nothing itself.
struct Priv {
    FlakeId ownUserId;
    FlakeId guildId;
    FlakeId targetUserId;
    DisUserListener* listener = nullptr;
    QLabel* userLabel = nullptr;
    QLabel* serverLabel = nullptr;
    QComboBox* deleteChoice = nullptr;
    QSpinBox* days = nullptr;
    DisGuildBanAddReasonTextEdit* reason = nullptr;
    QLabel* lengthLabel = nullptr;
    QPushButton* banButton = nullptr;

    // Adds no separator, so any mark between the two parts has to come from userDiscrim().
    void refreshUserLabel() { userLabel->setText(listener->userName() + listener->userDiscrim()); }

    void refreshLength()
    {
        // QString counts UTF-16 units, so a character outside the basic plane, such as most emoji,
        // counts as two.
        const int length = reason->toPlainText().size();
        lengthLabel->setText(QString::number(length) + QStringLiteral(" / ") + QString::number(MaxReasonLength));
        // Over-long text may be typed but not sent: 512 units leave the button on, 513 turn it off
        // until some are removed.
        banButton->setEnabled(length <= MaxReasonLength);
    }

    void ban()
    {
        // The hidden spin box keeps its value, so the choice decides: entry 0 with 3 in the box
        // gives 3, entry 1 gives 0 whatever the box holds.
        const int deleteDays = deleteChoice->currentIndex() == 0 ? days->value() : 0;
        if (g_disClient)
            g_disClient->addGuildBan(ownUserId, guildId, targetUserId, deleteDays, reason->toPlainText());
    }
};

QLabel* boldLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Server and user names are chosen by other people, and plain text keeps markup in them from
    // being rendered.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

} // namespace DisGuildBanAddDialogImpl

using namespace DisGuildBanAddDialogImpl;

DisGuildBanAddReasonTextEdit::DisGuildBanAddReasonTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
}

DisGuildBanAddReasonTextEdit::~DisGuildBanAddReasonTextEdit() = default;

QSize DisGuildBanAddReasonTextEdit::sizeHint() const
{
    // Three lines of text plus 10 pixels: with a line spacing of 16 the height is 58, and the
    // minimum below comes to 42.
    return QSize(QPlainTextEdit::sizeHint().width(), fontMetrics().lineSpacing() * 3 + 10);
}

QSize DisGuildBanAddReasonTextEdit::minimumSizeHint() const
{
    return QSize(QPlainTextEdit::minimumSizeHint().width(), fontMetrics().lineSpacing() * 2 + 10);
}

DisGuildBanAddDialog::DisGuildBanAddDialog(QWidget* parent) : QDialog(parent), d(new Priv)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("Ban User"));
    d->listener = new DisUserListener(this);
    d->serverLabel = boldLabel(this);
    d->userLabel = boldLabel(this);
    d->deleteChoice = new QComboBox(this);
    d->deleteChoice->addItem(tr("Delete messages from the last…"));
    d->deleteChoice->addItem(tr("Don't delete recent messages"));
    d->days = new QSpinBox(this);
    d->days->setRange(1, 7);
    d->days->setValue(1);
    d->days->setSuffix(tr(" days"));
    d->reason = new DisGuildBanAddReasonTextEdit(this);
    d->lengthLabel = new QLabel(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    d->banButton = buttons->addButton(tr("Ban"), QDialogButtonBox::AcceptRole);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(tr("Server"), d->serverLabel);
    form->addRow(tr("User to Ban"), d->userLabel);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->setContentsMargins(0, 0, 0, 0);
    deleteRow->addWidget(d->deleteChoice);
    deleteRow->addWidget(d->days);
    form->addRow(tr("Delete Messages"), deleteRow);
    layout->addLayout(form);
    auto* reasonBlock = new QVBoxLayout;
    reasonBlock->setSpacing(3);
    auto* caption = new QHBoxLayout;
    caption->addWidget(new QLabel(tr("Reason"), this));
    caption->addStretch(1);
    caption->addWidget(d->lengthLabel);
    reasonBlock->addLayout(caption);
    reasonBlock->addWidget(d->reason, 1);
    layout->addLayout(reasonBlock, 1);
    layout->addWidget(buttons);

    // The name can arrive or change after setParams() has returned, so the label is written again
    // on each signal.
    connect(d->listener, &DisUserListener::propertiesChanged, this, [this] { d->refreshUserLabel(); });
    connect(d->deleteChoice, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { d->days->setVisible(index == 0); });
    connect(d->reason, &QPlainTextEdit::textChanged, this, [this] { d->refreshLength(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, [this] { d->ban(); });
    // Shows "0 / 512" at once, since textChanged does not fire for a box that starts empty.
    d->refreshLength();
}

// Defined here because the unique_ptr needs the complete Priv to delete it, and the header only
// declares that type.
DisGuildBanAddDialog::~DisGuildBanAddDialog() = default;

void DisGuildBanAddDialog::setParams(FlakeId ownUserId, FlakeId guildId, FlakeId targetUserId)
{
    d->ownUserId = ownUserId;
    d->guildId = guildId;
    d->targetUserId = targetUserId;
    DisListen::UserParams params;
    params.userId = targetUserId;
    params.props = DisListen::UserProps::Name | DisListen::UserProps::Discrim;
    // The listener must have its new target before refreshUserLabel() below reads the name from
    // it.
    d->listener->setParams(params);
    d->serverLabel->setText(DisCache::guildName(guildId));
    d->refreshUserLabel();
}

FlakeId DisGuildBanAddDialog::ownUserId() const
{
    return d->ownUserId;
}

FlakeId DisGuildBanAddDialog::guildId() const
{
    return d->guildId;
}

FlakeId DisGuildBanAddDialog::targetUserId() const
{
    return d->targetUserId;
}
