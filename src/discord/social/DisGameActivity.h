/*
 * Declares a dialog that edits one user's game name and a window that counts players per game. In
 * the window, DisGamesBeingPlayedModel holds the rows, DisGamesSortFilterProxy sits between it and
 * the table, and DisGameDetail lists the players of the selected row. Rows are read from the
 * database by refresh(), players when the detail's name changes.
 */
#pragma once

// The game part of Discord presences: the dialog setting the own game and the
// window listing what known users are playing.

#include "core/FlakeId.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QVector>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

class QAction;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QTableView;
class DisUsersListPlain;
struct sqlite3;

namespace DisGameActivityImpl {
struct GameEntry {
    QString name;
    int players = 0;
};

// Every non-empty game name of the store's users with its number of players.
QVector<GameEntry> getAllGamesBeingPlayed(sqlite3* db);
// Whether a game name looks like a game title rather than a status line.
bool looksLikeGame(const QString& name);
}

class DisGameStatusEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisGameStatusEditDialog(QWidget* parent);
    ~DisGameStatusEditDialog() override;

    // Loads the user's current name into the edit and selects it; a null user empties the edit.
    void setUserId(FlakeId user);
    FlakeId userId() const { return m_user; }

    QLineEdit* lineEdit() const { return m_edit; }
    QPushButton* okButton() const { return m_ok; }

private:
    // Enables OK only while the text differs from m_loaded.
    void updateOk();
    void apply();

    FlakeId m_user;
    // The name as loaded by setUserId, kept to detect an edit.
    QString m_loaded;
    QLineEdit* m_edit;
    QDialogButtonBox* m_buttons;
    // Owned by m_buttons and initialised from it, so it must stay declared after it.
    QPushButton* m_ok;
};

class DisGamesBeingPlayedModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DisGamesBeingPlayedModel(QObject* parent = nullptr);
    ~DisGamesBeingPlayedModel() override;

    // Runs the query again and resets the model; the constructor does not fill it.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<DisGameActivityImpl::GameEntry> m_games;
};

class DisGamesSortFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DisGamesSortFilterProxy(QObject* parent = nullptr);

    bool hideGarbage() const { return m_hideGarbage; }
    void setHideGarbage(bool hide);

protected:
    // Judges the name in column 0 by looksLikeGame while garbage is hidden.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // Must agree with the unchecked start of the view's "Show Garbage" action, which reports only
    // later toggles.
    bool m_hideGarbage = true;
};

class DisGameDetail : public QWidget {
    Q_OBJECT
public:
    explicit DisGameDetail(QWidget* parent);
    ~DisGameDetail() override;

    // An empty name empties the list.
    void setGameName(const QString& name);
    QString gameName() const { return m_name; }
    DisUsersListPlain* list() const { return m_list; }

private:
    QString m_name;
    DisUsersListPlain* m_list;
};

class DisGameActivityView : public QWidget {
    Q_OBJECT
public:
    explicit DisGameActivityView(QWidget* parent);
    ~DisGameActivityView() override;

    QTableView* table() const { return m_table; }
    DisGameDetail* detail() const { return m_detail; }
    QAction* refreshAction() const { return m_refresh; }
    QAction* showGarbageAction() const { return m_showGarbage; }

private:
    void selectionChanged();

    // The table shows m_proxy, so its indexes are proxy indexes and do not match rows of this
    // model once sorted or filtered.
    DisGamesBeingPlayedModel* m_model;
    DisGamesSortFilterProxy* m_proxy;
    QTableView* m_table;
    DisGameDetail* m_detail;
    QAction* m_refresh;
    QAction* m_showGarbage;
};
