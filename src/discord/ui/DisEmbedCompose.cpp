/*
 * Lets the user fill in a message embed and turns the form into a DisEmbedCreation. An image
 * picker keeps a web address or a local path in one text line, filled by typing, the file chooser
 * or a drop; a field editor holds one title, body and inline flag. The form has four pickers and a
 * list of field editors that grows and shrinks with the buttons. Checking and collecting are
 * separate steps: checkImagesBeforeSend shows a reason under each refused picker, while
 * embedCreation gathers the values without checking the images.
 */
#include "discord/ui/DisEmbedCompose.h"

#include "discord/ui/DisFileChooser.h"
#include "discord/ui/DisUploadCheck.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

namespace {

QString widgetTr(const char* text)
{
    return QCoreApplication::translate("QWidget", text);
}

// An empty line yields a default QUrl, which leaves that address of the embed unset.
QUrl optionalUrl(const QLineEdit* line)
{
    return line->text().isEmpty() ? QUrl() : QUrl(line->text());
}

} // namespace

// ---------------------------------------------------------------------------
// Image picker

DisEmbedImagePicker::DisEmbedImagePicker(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_line = new QLineEdit(this);
    m_line->setPlaceholderText(widgetTr("File path or URL"));
    row->addWidget(m_line, 1);
    m_button = new QPushButton(widgetTr("File..."), this);
    m_button->setFixedWidth(60);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    outer->addLayout(row);
    // Why Send refused this entry; hidden while there is no reason.
    m_reason = new QLabel(this);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setWordWrap(true);
    QPalette warn = m_reason->palette();
    // Legible on the dark and the light themes alike.
    warn.setColor(QPalette::WindowText, QColor(0xe5, 0x48, 0x4d));
    m_reason->setPalette(warn);
    m_reason->hide();
    outer->addWidget(m_reason);

    connect(m_button, &QPushButton::clicked, this, [this] {
        DisFileChooser::Request request;
        request.caption = widgetTr("Choose File");
        request.filter = widgetTr("Images (*.png *.jpg *.jpeg *.gif *.webp)");
        const QStringList chosen = DisFileChooser::choose(this, request);
        // An empty list leaves the current entry as it was.
        if (!chosen.isEmpty())
            setText(chosen.first());
    });
    // An edit, also one made through setText, drops the reason, since it was about the former
    // text. checkBeforeSend has to run again to bring one back.
    connect(m_line, &QLineEdit::textChanged, this, [this] { m_reason->hide(); });
}

QString DisEmbedImagePicker::text() const
{
    return m_line->text();
}

void DisEmbedImagePicker::setText(const QString& text)
{
    m_line->setText(text);
}

QVariant DisEmbedImagePicker::variant() const
{
    const QString text = m_line->text();
    if (text.isEmpty())
        return QVariant();
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return QVariant(QUrl(text));
    return QVariant(text);
}

bool DisEmbedImagePicker::checkBeforeSend()
{
    const QVariant v = variant();
    QString reason;
    // Only a path is examined. An empty entry or a web address leaves the reason empty and passes.
    if (v.userType() == QMetaType::QString)
        reason = DisUploadCheck::embedImageRefusalReason(v.toString());
    m_reason->setText(reason);
    m_reason->setVisible(!reason.isEmpty());
    return reason.isEmpty();
}

QString DisEmbedImagePicker::refusalText() const
{
    // isHidden tells whether the label itself was hidden, unlike isVisible, which is also false
    // while a parent is not shown. The reason can thus be read even when the form is off screen.
    return m_reason->isHidden() ? QString() : m_reason->text();
}

void DisEmbedImagePicker::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop to this widget only if the drag is accepted here.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void DisEmbedImagePicker::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return;
    // Only the first of several dropped items is used, as the picker holds one entry.
    const QUrl& url = urls.first();
    const QString local = DisUploadCheck::localPathOfUrl(url);
    // A URL without a local path is kept as its address text, which variant then sorts by its
    // prefix.
    setText(local.isEmpty() ? url.toString() : local);
    event->acceptProposedAction();
}

// ---------------------------------------------------------------------------
// Field editor

DisEmbedFieldEdit::DisEmbedFieldEdit(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit(this);
    form->addRow(widgetTr("Title"), m_name);
    m_value = new QPlainTextEdit(this);
    m_value->setFixedHeight(60);
    form->addRow(widgetTr("Body"), m_value);
    m_inline = new QCheckBox(widgetTr("Inline"), this);
    form->addRow(m_inline);
    row->addLayout(form);
    m_remove = new MoxToolButton(this);
    m_remove->setFixedSize(24, 24);
    m_remove->setIcon(MoxGuiIcons::qiconOfShape(226));
    row->addWidget(m_remove, 0, Qt::AlignCenter);
    connect(m_remove, &QToolButton::clicked, this, &DisEmbedFieldEdit::removeRequested);
}

QString DisEmbedFieldEdit::name() const
{
    return m_name->text();
}

QString DisEmbedFieldEdit::value() const
{
    return m_value->toPlainText();
}

bool DisEmbedFieldEdit::isInline() const
{
    return m_inline->isChecked();
}

// ---------------------------------------------------------------------------
// The form

DisEmbedCompose::DisEmbedCompose(QWidget* parent) : QWidget(parent)
{
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    top->addLayout(left);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_title = new QLineEdit(this);
    form->addRow(tr("Title"), m_title);
    m_description = new QPlainTextEdit(this);
    m_description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_description->setFixedHeight(60);
    // Tab moves on to the next input instead of typing a tab character.
    m_description->setTabChangesFocus(true);
    form->addRow(tr("Description"), m_description);
    m_url = new QLineEdit(this);
    form->addRow(tr("URL"), m_url);
    m_includeTimestamp = new QCheckBox(this);
    form->addRow(tr("Include Timestamp"), m_includeTimestamp);
    m_timestamp = new QDateTimeEdit(QDateTime::currentDateTime(), this);
    m_timestamp->setCalendarPopup(true);
    // toggled fires only on a change, so the disabled state is set by hand to match the box, which
    // starts unchecked.
    m_timestamp->setEnabled(false);
    form->addRow(tr("Timestamp"), m_timestamp);
    m_colorButton = new QPushButton(tr("Choose Color"), this);
    form->addRow(tr("Color"), m_colorButton);
    m_thumbnail = new DisEmbedImagePicker(this);
    form->addRow(tr("Thumbnail"), m_thumbnail);
    m_image = new DisEmbedImagePicker(this);
    form->addRow(tr("Image"), m_image);
    left->addLayout(form);

    auto* author = new QGroupBox(tr("Author"), this);
    auto* authorForm = new QFormLayout(author);
    m_authorName = new QLineEdit(author);
    authorForm->addRow(tr("Author Name"), m_authorName);
    m_authorUrl = new QLineEdit(author);
    authorForm->addRow(tr("Author URL"), m_authorUrl);
    m_authorIcon = new DisEmbedImagePicker(author);
    authorForm->addRow(tr("Author Icon"), m_authorIcon);
    left->addWidget(author);

    auto* footer = new QGroupBox(tr("Footer"), this);
    auto* footerForm = new QFormLayout(footer);
    m_footerText = new QLineEdit(footer);
    footerForm->addRow(tr("Footer Text"), m_footerText);
    m_footerIcon = new DisEmbedImagePicker(footer);
    footerForm->addRow(tr("Footer Icon"), m_footerIcon);
    left->addWidget(footer);

    auto* fields = new QGroupBox(tr("Field Items"), this);
    fields->setMinimumWidth(300);
    auto* fieldsBox = new QVBoxLayout(fields);
    fieldsBox->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(fields);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* holder = new QWidget;
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_fieldsLayout = new QVBoxLayout(holder);
    m_fieldsLayout->setSpacing(15);
    // The stretch stays last and pushes the field editors to the top. addFieldButtonClicked counts
    // on the editors coming before it.
    m_fieldsLayout->addStretch();
    scroll->setWidget(holder);
    fieldsBox->addWidget(scroll);
    m_addField = new QPushButton(tr("Add Field"), fields);
    fieldsBox->addWidget(m_addField);
    top->addWidget(fields, 1);

    connect(m_includeTimestamp, &QCheckBox::toggled, m_timestamp, &QWidget::setEnabled);
    connect(m_colorButton, &QPushButton::clicked, this, &DisEmbedCompose::colorChooseButtonClicked);
    connect(m_addField, &QPushButton::clicked, this, &DisEmbedCompose::addFieldButtonClicked);
}

QVector<DisEmbedImagePicker*> DisEmbedCompose::imagePickers() const
{
    return {m_thumbnail, m_image, m_authorIcon, m_footerIcon};
}

DisEmbedCreation DisEmbedCompose::embedCreation() const
{
    DisEmbedCreation e;
    e.title = m_title->text();
    e.description = m_description->toPlainText();
    e.url = optionalUrl(m_url);
    // Without the tick the timestamp stays unset, even though the editor always holds a time.
    if (m_includeTimestamp->isChecked())
        e.timestamp = m_timestamp->dateTime();
    // rgb() carries alpha in its top byte, which the mask removes: opaque red 0xFFFF0000 becomes
    // 0xFF0000. Until a colour is chosen m_color is invalid and e.color is not assigned, which
    // keeps "no colour" apart from a chosen black.
    if (m_color.isValid())
        e.color = quint32(m_color.rgb()) & 0xFFFFFFu;
    e.thumbnail = m_thumbnail->variant();
    e.image = m_image->variant();
    e.authorName = m_authorName->text();
    e.authorUrl = optionalUrl(m_authorUrl);
    e.authorIcon = m_authorIcon->variant();
    e.footerText = m_footerText->text();
    e.footerIcon = m_footerIcon->variant();
    for (const DisEmbedFieldEdit* f : m_fields) {
        DisMessageEmbedField field;
        field.name = f->name();
        field.value = f->value();
        field.isInline = f->isInline();
        // An editor added but left untouched adds nothing to the embed. A field with only a title
        // or only a body is kept.
        if (field.name.isEmpty() && field.value.isEmpty())
            continue;
        e.fields.append(field);
    }
    return e;
}

bool DisEmbedCompose::checkImagesBeforeSend()
{
    bool ok = true;
    // The call stands left of && so that it runs even after an earlier refusal. With ok first, the
    // pickers after the first refused one would not be checked and would show no new reason.
    for (DisEmbedImagePicker* picker : imagePickers())
        ok = picker->checkBeforeSend() && ok;
    return ok;
}

void DisEmbedCompose::colorChooseButtonClicked(bool)
{
    // One dialog at a time. It deletes itself on closing, so this test relies on m_colorDialog
    // reading null afterwards.
    if (m_colorDialog)
        return;
    auto* dialog = new QColorDialog(m_color.isValid() ? m_color : QColor(Qt::white), this);
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    // The dialog does not block, so the choice arrives through this signal. It is sent only on
    // acceptance, and cancelling keeps the former colour.
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) { setChosenColor(c); });
    m_colorDialog = dialog;
    dialog->show();
}

void DisEmbedCompose::setChosenColor(const QColor& color)
{
    if (!color.isValid())
        return;
    m_color = color;
    QPalette pal = m_colorButton->palette();
    pal.setColor(QPalette::Button, color);
    // Keeps the label readable on the chosen colour: #000080 has a lightness of about 0.25 and
    // gets white text, #FFFF80 has about 0.75 and gets black.
    pal.setColor(QPalette::ButtonText, color.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black));
    m_colorButton->setPalette(pal);
    m_colorButton->setText(color.name(QColor::HexRgb));
}

void DisEmbedCompose::addFieldButtonClicked(bool)
{
    auto* edit = new DisEmbedFieldEdit(m_fieldsLayout->parentWidget());
    // The editors come first in the layout and the stretch follows, so with two fields the new one
    // goes in at index 2, just before the stretch. The insertion comes before the append, which
    // raises the size.
    m_fieldsLayout->insertWidget(m_fields.size(), edit);
    m_fields.append(edit);
    connect(edit, &DisEmbedFieldEdit::removeRequested, this, [this, edit] {
        // Leaving m_fields first keeps embedCreation from reading a deleted editor. Deletion is
        // deferred because the signal comes from the editor's own button, whose click is still
        // being handled; hiding takes it out of view at once.
        m_fields.removeOne(edit);
        edit->hide();
        edit->deleteLater();
    });
}
