/*
 * Provides two windows that answer interactive elements of a message: one asks before handing a
 * URL to the desktop, the other sends a picked date back. In the URL dialog a single gate function
 * decides both whether the Open button is enabled and whether accepting opens anything. The date
 * picker starts at today's date, receives its message, service, block and element through
 * setParams(), and on submit sends the formatted date and closes. Submitting before setParams()
 * sends nothing, because the identifiers are still empty.
 */
#include "slack/ui/SkAppPopups.h"

#include "slack/model/SkDo.h"
#include "slack/session/SkNet.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Sk {

namespace {
QString trUrl(const char* text)
{
    return QCoreApplication::translate("Slack_Open_Url_Confirm_Dialog", text);
}
} // namespace

// ---- URL confirmation ----

QUrl OpenUrlConfirmDialogImpl::openableUrl(const QString& url)
{
    // The same rule as links in messages: an app's URL is no more trusted.
    if (ChatUrl::parseChatUrl(url).type != ChatUrl::AllowedScheme)
        return QUrl();
    // Strict parsing rejects malformed text, such as a URL with a space in it, where the tolerant
    // mode would repair it. The scheme is then checked once more as QUrl itself reads it, since
    // that is the object handed to the desktop.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !ChatUrl::whitelistedUrlSchemes().contains(parsed.scheme()))
        return QUrl();
    return parsed;
}

// The widgets are children of the dialog and are freed with it; these pointers own nothing.
struct OpenUrlConfirmDialog::Priv {
    QString url;
    QLabel* label = nullptr;
    OpenUrlConfirmDialogImpl::TextEdit* box = nullptr;
    QPushButton* open = nullptr;
    QPushButton* cancel = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

OpenUrlConfirmDialog::OpenUrlConfirmDialog(QWidget* parent) : QDialog(parent), d(new Priv)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog has to be allocated with new, and a pointer to it dangles once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(trUrl("Confirm Open URL"));
    d->label = new QLabel(this);
    d->label->setTextFormat(Qt::PlainText);
    d->box = new OpenUrlConfirmDialogImpl::TextEdit(this);
    d->box->setReadOnly(true);
    d->box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    d->box->setUndoRedoEnabled(false);
    // A URL may hold no spaces at all, so lines may also break in the middle of a word.
    d->box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    d->box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    d->buttons = new QDialogButtonBox(this);
    d->open = d->buttons->addButton(trUrl("Open URL"), QDialogButtonBox::AcceptRole);
    d->open->setDefault(true);
    d->cancel = d->buttons->addButton(QDialogButtonBox::Cancel);
    connect(d->buttons, &QDialogButtonBox::accepted, this, &OpenUrlConfirmDialog::accept);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->label);
    layout->addWidget(d->box, 1);
    layout->addWidget(d->buttons);
}

OpenUrlConfirmDialog::~OpenUrlConfirmDialog() = default;

void OpenUrlConfirmDialog::setUrl(const QString& url)
{
    d->url = url;
    // Shown even when the URL cannot be opened, so the user can still read and copy it. Plain text
    // keeps any markup in it literal.
    d->box->setPlainText(url);
    const bool openable = OpenUrlConfirmDialogImpl::openableUrl(url).isValid();
    d->label->setText(openable ? trUrl("A bot wants this URL to be opened:") : trUrl("This URL cannot be opened:"));
    d->open->setEnabled(openable);
}

QString OpenUrlConfirmDialog::url() const
{
    return d->url;
}

void OpenUrlConfirmDialog::accept()
{
    // Asked again: the button is not the only way here.
    const QUrl url = OpenUrlConfirmDialogImpl::openableUrl(d->url);
    // The dialog closes as accepted either way, so an accepted result does not prove that a URL
    // was opened.
    if (url.isValid())
        QDesktopServices::openUrl(url);
    QDialog::accept();
}

QLabel* OpenUrlConfirmDialog::label() const
{
    return d->label;
}

QPushButton* OpenUrlConfirmDialog::openButton() const
{
    return d->open;
}

// ---- Date picker ----

namespace DatePickerImpl {

// A child object of the widget, which therefore deletes it; the widget's destructor has nothing to
// free. It is also the receiver of the submit connection.
class Priv : public QObject {
public:
    explicit Priv(DatePickerWidget* w) : QObject(w), owner(w) {}

    void submit();

    DatePickerWidget* owner;
    TopBup block;
    BupWagDatePicker picker;
    SkWorld world = 0;
    SkId channel;
    SkId serviceId;
    SkTs ts;
    bool ephemeral = false;
    QDateTimeEdit* edit = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

// "year-month-day" as the element gives it; an invalid date otherwise.
QDate parseInitialDate(const QString& text)
{
    // Empty parts are kept so that they fail the number check: "2024--5" gives "2024", "" and "5"
    // and is rejected. A leading minus sign adds a fourth part and fails the count.
    const QStringList parts = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return QDate();
    int n[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        n[i] = parts[i].toInt(&ok, 10);
        if (!ok || n[i] < 0)
            return QDate();
    }
    // QDate does the calendar check: "2024-02-30" passes the parsing above but comes out as an
    // invalid date.
    return QDate(n[0], n[1], n[2]);
}

void Priv::submit()
{
    const QDate date = edit->date();
    // Nothing is sent unless every identifier, the block, the element and the date are present;
    // the window closes in either case.
    if (world && !channel.isNull() && !serviceId.isNull() && !ts.isNull() && block && picker && date.isValid()) {
        // Zero-padded whatever the display format is: 9 March 2024 becomes "2024-03-09".
        const QString text = QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
        Do::sendBupWag(world, serviceId, makeSendBupWagDatePickerJson(block, picker, text),
            makeSendBupWagMsgContainerJson(channel, ts, ephemeral));
    }
    owner->close();
}

} // namespace DatePickerImpl

DatePickerWidget::DatePickerWidget(QWidget* parent) : QWidget(parent), d(new DatePickerImpl::Priv(this))
{
    d->edit = new QDateTimeEdit(this);
    d->edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    d->edit->setDate(QDate::currentDate());
    d->edit->setCalendarPopup(true);
    d->buttons = new QDialogButtonBox(this);
    d->buttons->addButton(QStringLiteral("Submit"), QDialogButtonBox::AcceptRole);
    d->buttons->addButton(QDialogButtonBox::Cancel);
    QObject::connect(d->buttons, &QDialogButtonBox::accepted, d, &DatePickerImpl::Priv::submit);
    QObject::connect(d->buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->edit);
    layout->addWidget(d->buttons);
}

DatePickerWidget::~DatePickerWidget() = default;

void DatePickerWidget::setParams(SkWorld world, SkId channel, SkId serviceId, SkTs ts, bool ephemeral,
    const TopBup& block, const BupWagDatePicker& picker)
{
    d->world = world;
    d->channel = channel;
    d->serviceId = serviceId;
    d->ts = ts;
    d->ephemeral = ephemeral;
    d->block = block;
    d->picker = picker;
    const QString initial = picker.initialDate();
    // With no initial date, or one that does not parse, the editor keeps the date it already
    // shows.
    if (initial.isEmpty())
        return;
    const QDate date = DatePickerImpl::parseInitialDate(initial);
    if (date.isValid())
        d->edit->setDate(date);
}

QDateTimeEdit* DatePickerWidget::dateEdit() const
{
    return d->edit;
}

QDialogButtonBox* DatePickerWidget::buttonBox() const
{
    return d->buttons;
}

} // namespace Sk
