/*
 * Keeps the filtered tail of an event-log file as table rows. Opening a file or changing a filter
 * goes through reloadAll(), which empties the table, seeks to the tail and reads to the end; after
 * that the poll timer calls logAppended(), which reads on from where the last read stopped. The
 * read position of the open file is therefore shared state, and moving it elsewhere would repeat
 * or lose rows. Lines that fail the filter are not kept, so a filter change has to read the file
 * again.
 */
#include "evlogview/MoxEvLogTailTableModel.h"
#include "core/EvLogData.h"
#include "core/EvLogUtils.h"
#include "evlogview/EvLogIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTimerEvent>

namespace {
constexpr quint32 KnownCategories = EvLog::Application | EvLog::Networking | EvLog::Images | EvLog::Audio;
}

MoxEvLogTailTableModel::MoxEvLogTailTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    qRegisterMetaType<MoxEvLogFileState>("MoxEvLogFileState");
}

// The file is also a child of this object; deleting it here takes it off the child list, so
// QObject's destructor does not delete it a second time.
MoxEvLogTailTableModel::~MoxEvLogTailTableModel()
{
    m_pollTimer.stop();
    delete m_file;
}

void MoxEvLogTailTableModel::setState(MoxEvLogFileState state)
{
    m_state = state;
    Q_EMIT fileStateChanged(state);
}

void MoxEvLogTailTableModel::setLogFileName(const QString& name)
{
    // Just an open file counts as already set, so naming one that failed to open tries it again.
    if (m_file && m_file->isOpen() && m_file->fileName() == name)
        return;
    m_pollTimer.stop();
    // Deleting the file also nulls the QPointer, which the empty-name path relies on:
    // logFileName() then returns an empty string.
    delete m_file;
    m_state = MoxEvLogFileState::NoFile;
    if (name.isEmpty()) {
        beginResetModel();
        m_rows.clear();
        endResetModel();
        setState(MoxEvLogFileState::NoFile);
        return;
    }
    m_file = new QFile(name, this);
    if (!m_file->open(QIODevice::ReadOnly)) {
        // The unopened QFile is kept so that logFileName() can still name it; reloadAll() merely
        // clears the old rows here.
        reloadAll();
        setState(MoxEvLogFileState::Unopenable);
        return;
    }
    reloadAll();
    m_pollTimer.start(10, this);
    // Emitted last, so that listeners find the rows loaded and polling started.
    setState(MoxEvLogFileState::Following);
}

QString MoxEvLogTailTableModel::logFileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void MoxEvLogTailTableModel::setMinSeverity(EvLog::Severity severity)
{
    if (severity == m_minSeverity)
        return;
    m_minSeverity = severity;
    reloadAll();
}

void MoxEvLogTailTableModel::setCategories(EvLog::Category categories)
{
    if (categories == m_categories)
        return;
    m_categories = categories;
    reloadAll();
}

QVector<MoxEvLogRowData> MoxEvLogTailTableModel::readToEnd()
{
    QVector<MoxEvLogRowData> rows;
    char buffer[2048];
    EvLogData::EntryReadData e;
    while (EvLogData::readEvent(m_file, buffer, sizeof buffer, &e)) {
        // A line with an unknown severity or without a known category bit bypasses both filters.
        // With just Audio chosen, a Networking line of known severity is dropped, but a line
        // carrying nothing but unknown category bits is shown whatever its severity.
        const bool unparsed = e.severity >= EvLog::UnknownSeverity || !(e.categories & KnownCategories);
        if (!unparsed && !(e.severity >= m_minSeverity && (e.categories & m_categories)))
            continue;
        MoxEvLogRowData row;
        row.message = QString::fromUtf8(buffer + e.messageStart, int(e.messageLength));
        if (e.timeLength)
            row.time = QString::fromUtf8(buffer + e.timeStart, int(e.timeLength));
        row.categories = e.categories;
        row.severity = e.severity;
        rows.append(row);
    }
    return rows;
}

void MoxEvLogTailTableModel::reloadAll()
{
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_rows.clear();
        endRemoveRows();
    }
    if (!m_file || !m_file->isOpen())
        return;
    const qint64 size = m_file->size();
    // A 250000-byte file is read from offset 150000, one of 100000 bytes or fewer from its start.
    if (size > TailSize) {
        m_file->seek(size - TailSize);
        // Skip the line we cut into, however long it is, so that no broken
        // row leads the table.
        char skip[4096];
        for (;;) {
            const qint64 n = m_file->readLine(skip, sizeof skip);
            // readLine() stores at most 4095 bytes here, so a 10000-byte remainder takes three
            // calls. A count below 1 means end of file or an error and must end the loop too.
            if (n < 1 || skip[n - 1] == '\n')
                break;
        }
    } else {
        m_file->seek(0);
    }
    const QVector<MoxEvLogRowData> rows = readToEnd();
    // An empty range is not valid for beginInsertRows(), so a read without rows has to stop here.
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), 0, rows.size() - 1);
    m_rows = rows;
    endInsertRows();
}

void MoxEvLogTailTableModel::logAppended()
{
    if (!m_file || !m_file->isOpen())
        return;
    const QVector<MoxEvLogRowData> rows = readToEnd();
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + rows.size() - 1);
    m_rows += rows;
    endInsertRows();
}

void MoxEvLogTailTableModel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_pollTimer.timerId()) {
        QAbstractTableModel::timerEvent(event);
        return;
    }
    if (!m_file) {
        m_pollTimer.stop();
        return;
    }
    logAppended();
}

const MoxEvLogRowData* MoxEvLogTailTableModel::entryAtRow(int row) const
{
    // The pointer leads into m_rows and holds just until the rows next change.
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

void MoxEvLogTailTableModel::appendRowLinePlainText(QString& text, int row) const
{
    const MoxEvLogRowData* e = entryAtRow(row);
    if (!e)
        return;
    text += e->time;
    text += QLatin1Char('\t');
    text += EvLog::toString(e->severity);
    text += QLatin1Char('\t');
    text += e->message;
}

int MoxEvLogTailTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int MoxEvLogTailTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant MoxEvLogTailTableModel::data(const QModelIndex& index, int role) const
{
    const MoxEvLogRowData* e = index.isValid() ? entryAtRow(index.row()) : nullptr;
    if (!e)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return e->time;
        case 1:
            return EvLog::toString(e->severity);
        case 2:
            return EvLog::toString(e->categories);
        case 3:
            return e->message;
        default:
            return QVariant();
        }
    }
    if (role == Qt::DecorationRole) {
        switch (index.column()) {
        case 1:
            return EvLog::toIcon(e->severity);
        case 2:
            return EvLog::toIcon(e->categories);
        default:
            return QVariant();
        }
    }
    return QVariant();
}

QVariant MoxEvLogTailTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QCoreApplication::translate("Mox_Event_Log_Viewer", "Time");
    case 1:
        return QCoreApplication::translate("Mox_Event_Log_Viewer", "Level");
    case 2:
        return QCoreApplication::translate("Mox_Event_Log_Viewer", "Type");
    case 3:
        return QCoreApplication::translate("Mox_Event_Log_Viewer", "Message");
    default:
        return QVariant();
    }
}
