#include "slack/ui/SkAppPopups.h"

#include "slack/model/SkDo.h"
#include "slack/session/SkNet.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Sk {

namespace {
QString trI(const char* text)
{
    return QCoreApplication::translate("Slack_Interactivity", text);
}
} // namespace

OpenUrlConfirmDialog::OpenUrlConfirmDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(trI("Open URL?"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(trI("An app wants to open this URL:"), this);
    label->setTextFormat(Qt::PlainText);
    m_box = new QPlainTextEdit(this);
    m_box->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(trI("Open URL"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(m_box);
    layout->addWidget(buttons);
}

OpenUrlConfirmDialog::~OpenUrlConfirmDialog() = default;

void OpenUrlConfirmDialog::setUrl(const QString& url)
{
    m_url = url;
    m_box->setPlainText(url);
}

void OpenUrlConfirmDialog::accept()
{
    // Confirmed or not, only the schemes links may open with.
    if (ChatUrl::parseChatUrl(m_url).type == ChatUrl::AllowedScheme)
        QDesktopServices::openUrl(QUrl(m_url));
    QDialog::accept();
}

DatePickerWidget::DatePickerWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_edit = new QDateEdit(QDate::currentDate(), this);
    m_edit->setCalendarPopup(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(trI("Submit"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { submit(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { close(); });
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
}

DatePickerWidget::~DatePickerWidget() = default;

void DatePickerWidget::setParams(SkWorld world, SkId chan, SkId service, SkTs ts, bool ephemeral,
                                 const TopBup& block, const BupWagDatePicker& picker)
{
    m_world = world;
    m_chan = chan;
    m_service = service;
    m_ts = ts;
    m_ephemeral = ephemeral;
    m_block = block;
    m_picker = picker;
    const QDate initial = QDate::fromString(picker.initialDate(), Qt::ISODate);
    if (initial.isValid())
        m_edit->setDate(initial);
}

void DatePickerWidget::submit()
{
    const QByteArray actions =
        makeSendBupWagDatePickerJson(m_block, m_picker, m_edit->date().toString(Qt::ISODate));
    if (m_world && !m_chan.isNull() && !actions.isEmpty())
        Do::sendBupWag(m_world, m_service, actions, makeSendBupWagMsgContainerJson(m_chan, m_ts, m_ephemeral));
    close();
}

} // namespace Sk
