/*
 * Shows who will do what to whom and sends the relationship request once the user confirms. Both
 * setters store the parameters and rebuild the middle row, the button text and the title from
 * them. Confirming emits the dialog's accepted signal, which runs the request; cancelling sends
 * nothing. Until an own user and at least one other user are set, the row stays empty and the
 * confirm button is disabled.
 */
#include "discord/social/DisRelationshipActionDialog.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisContextMenus.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QString trDialog(const char* text)
{
    return QCoreApplication::translate("Discord_Action_Dialogs", text);
}

// Names and labels come from other people: never read as rich text.
QLabel* plainLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(alignment);
    return label;
}

} // namespace

DisRelationshipActionDialog::DisRelationshipActionDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    m_parties = new QHBoxLayout;
    layout->addLayout(m_parties);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(this);
    // The button has no text yet, because rebuild names it after the action. It must exist before
    // the constructor's rebuild call, which uses it.
    m_confirm = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Tied to the dialog's signal rather than the button box, so a call to accept() from elsewhere
    // sends the request too.
    connect(this, &QDialog::accepted, this, &DisRelationshipActionDialog::perform);
    rebuild();
}

DisRelationshipActionDialog::~DisRelationshipActionDialog() = default;

void DisRelationshipActionDialog::setParameters(FlakeId own, FlakeId other, DisRelationship::ActionType action)
{
    QVector<FlakeId> others;
    // A null id becomes an empty list, not a list with one null entry, so parametersComplete sees
    // the user as missing.
    if (!other.isNull())
        others.append(other);
    setParameters(own, others, action);
}

void DisRelationshipActionDialog::setParameters(FlakeId own, const QVector<FlakeId>& others,
    DisRelationship::ActionType action)
{
    // Equal parameters keep the existing widgets. The lists are compared in order, so the same
    // users in another order cause a rebuild.
    if (own == m_own && others == m_others && action == m_action)
        return;
    m_own = own;
    m_others = others;
    m_action = action;
    rebuild();
}

bool DisRelationshipActionDialog::parametersComplete() const
{
    return !m_own.isNull() && !m_others.isEmpty();
}

// Throws away what the last call made and builds the row anew, so it can be called any number of
// times. The button and the title are updated even when the parameters are incomplete.
void DisRelationshipActionDialog::rebuild()
{
    // Deleting one object can take others with it. The QPointer is then null, and deleting null
    // does nothing.
    for (const QPointer<QObject>& o : qAsConst(m_built))
        delete o.data();
    m_built.clear();
    // Items still in the row, such as the two stretches, are not in m_built. Without this loop
    // they would pile up with every rebuild.
    while (QLayoutItem* item = m_parties->takeAt(0))
        delete item;

    const bool complete = parametersComplete();
    const QString label = DisRelationship::textForAction(m_action);
    m_parties->addStretch();
    if (complete) {
        auto column = [this](const QString& title, const QVector<FlakeId>& users) {
            auto* box = new QVBoxLayout;
            m_built.append(box);
            QLabel* heading = plainLabel(title, Qt::AlignHCenter, this);
            m_built.append(heading);
            box->addWidget(heading);
            for (FlakeId user : users) {
                QFrame* banner = DisContextMenus::createUserBannerFrame(user, this);
                banner->setFrameShape(QFrame::StyledPanel);
                m_built.append(banner);
                box->addWidget(banner);
            }
            m_parties->addLayout(box);
        };
        // If the action's label is "Block" and no translation applies, the middle text reads "
        // will block: " and the title "Confirm Block".
        column(trDialog("Your User"), {m_own});
        QLabel* will = plainLabel(trDialog(" will %1: ").arg(label.toLower()), Qt::AlignCenter, this);
        m_built.append(will);
        m_parties->addWidget(will);
        column(trDialog("Other User"), m_others);
    }
    m_parties->addStretch();

    m_confirm->setEnabled(complete);
    m_confirm->setText(label);
    setWindowTitle(trDialog("Confirm %1").arg(label));
}

void DisRelationshipActionDialog::perform()
{
    // Checked again because accept() can be called while the confirm button is disabled.
    if (!parametersComplete() || !g_disClient)
        return;
    const FlakeId other = m_others.first();
    // Adding a friend and accepting a request use the same call. Removing, revoking, declining and
    // unblocking all delete the relationship. Any other action closes the dialog without sending
    // anything.
    switch (m_action) {
    case DisRelationship::AddFriend:
    case DisRelationship::AcceptFriendRequest:
        g_disClient->createRelationship(m_own, other);
        break;
    case DisRelationship::RemoveFriend:
    case DisRelationship::RevokeFriendRequest:
    case DisRelationship::DeclineFriendRequest:
    case DisRelationship::Unblock:
        g_disClient->deleteRelationship(m_own, other);
        break;
    case DisRelationship::Block:
        g_disClient->setReleationshipBlocked(m_own, other);
        break;
    default:
        break;
    }
}
