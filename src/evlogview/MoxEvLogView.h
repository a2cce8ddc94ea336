#pragma once

#include "evlogview/MoxEvLogTailTableModel.h"

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

class QAction;
class QTreeView;

// A live table of an event-log file that follows the end of the file while the
// user stays at the bottom.
class MoxEvLogView : public QWidget {
    Q_OBJECT
public:
    explicit MoxEvLogView(QWidget* parent);
    ~MoxEvLogView() override;

    QString logFileName() const;
    void setLogFileName(const QString& name);
    MoxEvLogFileState readState() const;
    EvLog::Severity minSeverity() const;
    void setMinSeverity(EvLog::Severity severity);
    EvLog::Category categories() const;
    void setCategories(EvLog::Category categories);
    bool frameEnabled() const;
    void setFrameEnabled(bool enabled);

    // The selected rows as lines, in selection order, joined by LF.
    QString selectedText() const;
    QAction* copyAction() const { return m_copy; }
    QTreeView* treeView() const { return m_tree; }
    MoxEvLogTailTableModel* model() const { return m_model; }
    bool isFollowing() const { return m_follow; }

Q_SIGNALS:
    void readStateChanged(MoxEvLogFileState newReadState);

private:
    void scrollRangeChanged(int min, int max);
    void scrollValueChanged(int value);

    MoxEvLogTailTableModel* m_model;
    QTreeView* m_tree;
    QAction* m_copy;
    bool m_follow = true;
};

// A tool button with a menu of the six severities.
class MoxEvLogSeverityPicker : public QToolButton {
    Q_OBJECT
public:
    explicit MoxEvLogSeverityPicker(QWidget* parent);
    EvLog::Severity severity() const { return m_severity; }
    // Emits nothing.
    void setSeverity(EvLog::Severity severity);

Q_SIGNALS:
    void changedByInteraction(EvLog::Severity newSeverity);

private:
    void refresh();
    EvLog::Severity m_severity = EvLog::Info;
    QList<QAction*> m_actions;
};

// A row of toggle buttons: None, All, one per category, Unknown (the bits
// above the known ones).
class MoxEvLogCategoryPicker : public QWidget {
    Q_OBJECT
public:
    explicit MoxEvLogCategoryPicker(QWidget* parent);
    EvLog::Category categories() const { return m_categories; }
    // Emits nothing.
    void setCategories(EvLog::Category categories);

Q_SIGNALS:
    void changedByInteraction(EvLog::Category cat);

private:
    void refresh();
    void clicked(QToolButton* button);
    EvLog::Category m_categories = EvLog::Category(0xFFFFFFFFu);
    QToolButton* m_none;
    QToolButton* m_all;
    QList<QToolButton*> m_single;
    QToolButton* m_unknown;
};
