#include "slack/ui/SkUploadFileDialog.h"

#include "slack/model/SkDo.h"
#include "slack/session/SkValues.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {
QString trU(const char* text)
{
    return QCoreApplication::translate("Slack_Upload_File_Dialog", text);
}
} // namespace

SkUploadFileDialog::SkUploadFileDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(trU("Upload File"));
    auto* form = new QFormLayout(this);
    m_source = new QLineEdit(this);
    m_source->setReadOnly(true);
    m_source->setEnabled(false);
    m_name = new QLineEdit(this);
    m_share = new QCheckBox(trU("Share to channel"), this);
    auto* box = new QDialogButtonBox(this);
    m_upload = box->addButton(trU("Upload"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
    cancel->setDefault(false);
    cancel->setAutoDefault(false);
    m_upload->setDefault(true);
    form->addRow(trU("File:"), m_source);
    form->addRow(trU("Name:"), m_name);
    form->addRow(m_share);
    form->addRow(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, [this] { updateButton(); });
    updateButton();
}

SkUploadFileDialog::~SkUploadFileDialog() = default;

void SkUploadFileDialog::setWorld(SkWorld world)
{
    m_world = world;
    updateButton();
}

void SkUploadFileDialog::setChannel(SkId chan)
{
    m_chan = chan;
    updateButton();
}

void SkUploadFileDialog::setThread(SkTs thread)
{
    m_thread = thread;
}

bool SkUploadFileDialog::shareToChannel() const
{
    return m_share->isChecked();
}

void SkUploadFileDialog::setShareToChannel(bool share)
{
    if (m_share->isChecked() != share)
        m_share->setChecked(share);
}

void SkUploadFileDialog::setFilePath(const QString& path)
{
    m_path = path;
    m_data.clear();
    m_name->setText(QFileInfo(path).fileName());
    updateSource();
}

void SkUploadFileDialog::setDataByteArray(const QByteArray& data)
{
    m_data = data;
    m_path.clear();
    updateSource();
}

void SkUploadFileDialog::setDataByteArrayFromPastedImage(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    setDataByteArray(png);
    m_name->setText(QStringLiteral("image.png"));
}

void SkUploadFileDialog::updateSource()
{
    m_source->setText(m_path.isEmpty() ? trU("Pasted data (%1)").arg(Sk::humanReadableDataSize(m_data.size()))
                                       : m_path);
    updateButton();
}

void SkUploadFileDialog::updateButton()
{
    m_upload->setEnabled(m_world && !m_chan.isNull() && (!m_path.isEmpty() || !m_data.isEmpty()) &&
                         !m_name->text().trimmed().isEmpty());
}

void SkUploadFileDialog::accept()
{
    if (!m_upload->isEnabled())
        return;
    // Thread uploads land in the thread; sharing only broadcasts them.
    const bool broadcast = !m_thread.isNull() && m_share->isChecked();
    const QVector<SkId> chans{m_chan};
    const QString name = m_name->text().trimmed();
    if (!m_path.isEmpty())
        Sk::Do::uploadFileByPath(m_world, m_path, name, QString(), QString(), chans, m_thread, broadcast);
    else
        Sk::Do::uploadFileByByteArray(m_world, m_data, name, QString(), QString(), chans, m_thread, broadcast);
    QDialog::accept();
}
