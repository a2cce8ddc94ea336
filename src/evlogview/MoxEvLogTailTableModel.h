#pragma once

#include "core/EvLogCore.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QVector>

class QFile;

enum class MoxEvLogFileState : qint32 {
    NoFile = 0,
    Following = 1, // open and being tailed
    Unopenable = 2,
};
Q_DECLARE_METATYPE(MoxEvLogFileState)

struct MoxEvLogRowData {
    QString message;
    QString time; // null when the line had no time field
    EvLog::Category categories = EvLog::NoCategory;
    EvLog::Severity severity = EvLog::UnknownSeverity;
};

// The last 100000 bytes of an event-log file as a table, polled every 10 ms
// for appended lines and filtered by minimum severity and categories.
class MoxEvLogTailTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr qint64 TailSize = 100000;

    explicit MoxEvLogTailTableModel(QObject* parent);
    ~MoxEvLogTailTableModel() override;

    void setLogFileName(const QString& name);
    // The file's name, also when it could not be opened; empty when none.
    QString logFileName() const;
    MoxEvLogFileState fileState() const { return m_state; }
    EvLog::Severity minSeverity() const { return m_minSeverity; }
    void setMinSeverity(EvLog::Severity severity);
    EvLog::Category categories() const { return m_categories; }
    void setCategories(EvLog::Category categories);

    void reloadAll();
    void logAppended();
    // Null for a row out of range.
    const MoxEvLogRowData* entryAtRow(int row) const;
    // Time, TAB, severity word, TAB, message; nothing for a row out of range.
    void appendRowLinePlainText(QString& text, int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void fileStateChanged(MoxEvLogFileState newFileState);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QVector<MoxEvLogRowData> readToEnd();
    void setState(MoxEvLogFileState state);

    QVector<MoxEvLogRowData> m_rows;
    QPointer<QFile> m_file;
    MoxEvLogFileState m_state = MoxEvLogFileState::NoFile;
    EvLog::Severity m_minSeverity = EvLog::Info;
    EvLog::Category m_categories = EvLog::Category(0xFFFFFFFFu);
    QBasicTimer m_pollTimer;
};
