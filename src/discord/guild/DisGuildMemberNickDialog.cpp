#include "discord/guild/DisGuildMemberNickDialog.h"

#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildMemberNickDialogImpl {

struct Priv {
    QString name;
    QLineEdit* edit = nullptr;
    MoxToolButton* clear = nullptr;
    QDialogButtonBox* buttons = nullptr;

    void update()
    {
        const QString text = edit->text();
        clear->setEnabled(!text.isEmpty());
        buttons->button(QDialogButtonBox::Ok)->setEnabled(text.size() <= MaxNickLength);
    }
};

} // namespace DisGuildMemberNickDialogImpl

using namespace DisGuildMemberNickDialogImpl;

DisGuildMemberNickDialog::DisGuildMemberNickDialog(QWidget* parent) : QDialog(parent), d(new Priv)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QCoreApplication::translate("Discord_Guild_Members_Edit", "Change Nickname"));
    d->edit = new QLineEdit(this);
    d->clear = new MoxToolButton(this);
    d->clear->setIcon(MoxGuiIcons::qiconOfShape(137));
    d->clear->setText(QCoreApplication::translate("Discord_Guild_Edit_Misc", "Clear"));
    d->clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    d->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(d->edit, 1);
    row->addWidget(d->clear);
    layout->addLayout(row);
    layout->addWidget(d->buttons);

    connect(d->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(d->edit, &QLineEdit::textChanged, this, [this] { d->update(); });
    connect(d->clear, &QToolButton::clicked, this, [this] {
        d->edit->clear();
        d->edit->selectAll();
    });
    d->update();
}

DisGuildMemberNickDialog::~DisGuildMemberNickDialog() = default;

QString DisGuildMemberNickDialog::name() const
{
    return d->name;
}

void DisGuildMemberNickDialog::setName(const QString& name)
{
    d->name = name;
    d->edit->setPlaceholderText(name);
}

QString DisGuildMemberNickDialog::nick() const
{
    return d->edit->text();
}

void DisGuildMemberNickDialog::setNick(const QString& nick)
{
    d->edit->setText(nick);
    d->edit->selectAll();
}
