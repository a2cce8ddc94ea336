#pragma once

// The Channels page of the server settings: the channel tree on the left,
// the selected channel's properties and permission overwrites on the right,
// and the buttons that create, delete, revert and apply.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

#include <memory>

class DisGuildChannelEditor;
class DisGuildChannelPerms;
class DisGuildChannelsTreeModel;
class QAction;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
struct DisChanges;

namespace DisGuildChannelsImpl {
struct Priv;
}

class DisGuildChannels : public QWidget {
    Q_OBJECT
public:
    static constexpr int ApplyDelayMs = 1500;

    explicit DisGuildChannels(QWidget* parent);
    ~DisGuildChannels() override;

    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    // Switches to the channel's guild when needed and selects the channel.
    void goToChannelId(FlakeId channel);

    // For the owner's tests and screenshots.
    QTreeView* treeView() const;
    DisGuildChannelsTreeModel* model() const;
    QTabWidget* sideTabs() const;
    DisGuildChannelEditor* editor() const;
    DisGuildChannelPerms* permsEditor() const;
    QToolButton* createButton() const;
    QToolButton* deleteButton() const;
    QToolButton* revertButton() const;
    QToolButton* applyButton() const;
    // Text channel, voice channel, category.
    QAction* createAction(int type) const;
    QAction* deleteAction() const;
    QTimer* applyDelayTimer() const;

private:
    void selectionChanged();
    void setPrimaryChannel(FlakeId channel);
    void refreshEditorEnabled();
    void refreshCreateDelete();
    void refreshRevertApply();
    void editorChanged();
    void apply();
    void revert();
    void deleteSelected();
    void create(int type);
    void disChanges(const DisChanges& changes);

    std::unique_ptr<DisGuildChannelsImpl::Priv> d;
};
