// The command editor: a small window listing every learned playback command
// by group, where the user learns a new key stroke or MIDI message for a
// command by editing its cell (double click) and pressing the key or playing
// the control, and restores the shipped bindings.
//
// Every learned value goes to the live command at once and the list is
// saved. A key editor learns the first key press (modifiers included; a lone
// modifier is not a stroke). A MIDI editor learns the last message of the
// first MIDI batch that holds one; a batch without messages (a packet of
// system-exclusive data only) is ignored and learning goes on; any key
// cancels and leaves the binding as it was. Learned commands keep firing
// while a MIDI cell is being edited.
//
// Main thread only. The window controller owns its window; the model and the
// views hold the learned-commands controller, which must outlive them.
#pragma once

#include "app/commands/PlaybackCommands.h"

#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace orvo {

// Columns of the outline, by identifier.
inline constexpr const char* kCommandColumn = "command";
inline constexpr const char* kKeyboardShortcutColumn = "keyboardShortcut";
inline constexpr const char* kMidiCommandColumn = "midiCommand";
// User default holding the editor window's frame ("x y width height").
inline constexpr const char* kPlaybackCommandEditorFrameKey = "OrvoPlaybackCommandEditor Frame";

// The outline's data: groups at the top level, their commands below.
class OrvoPlaybackCommandEditorOutlineViewController : public QAbstractItemModel {
public:
    enum Column { kCommand = 0, kKeyboardShortcut = 1, kMidiCommand = 2, kColumnCount = 3 };

    explicit OrvoPlaybackCommandEditorOutlineViewController(
        std::shared_ptr<OrvoLearningPlaybackController> controller, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool isGroupItem(const QModelIndex& index) const;
    // The command of a command row, else null.
    OrvoPlaybackCommandPtr commandAt(const QModelIndex& index) const;
    // Store a learned value on a command row's command and save the list;
    // false (nothing changed) for group rows and other columns.
    bool setKeyboardMessage(const QModelIndex& index, const std::optional<VKeyboardMessage>& message);
    bool setMidiMessage(const QModelIndex& index, const std::optional<VMIDIMessage>& message);

    // The shipped bindings again (saved), then a fresh outline.
    void restoreDefaults();
    // Re-reads the controller's groups.
    void reload();
    const std::shared_ptr<OrvoLearningPlaybackController>& learningPlaybackController() const { return controller_; }

private:
    std::shared_ptr<OrvoLearningPlaybackController> controller_;
    std::vector<OrvoPlaybackCommandGroupPtr> groups_;
};

// The outline view: keys never move the selection or start an edit; a key
// press that reaches it ends any edit in progress (and goes on to the window,
// where a learned command may take it).
class OrvoPlaybackCommandEditorOutlineView : public QTreeView {
public:
    explicit OrvoPlaybackCommandEditorOutlineView(QWidget* parent = nullptr);
    // Expands every group and spans group rows' names over the row.
    void expandAllItems();
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A cell being edited by learning: shows a prompt and the value shown
// before, and reports when it learned something or was cancelled.
class LearningFieldEditor : public QWidget {
public:
    LearningFieldEditor(QString prompt, QWidget* parent);
    std::function<void()> onLearned;   // commit and close
    std::function<void()> onCancelled; // close, nothing changed

protected:
    void paintEvent(QPaintEvent*) override;
    void learned() const;
    void cancelled() const;

private:
    QString prompt_;
};

// Learns the first key press.
class VKeyboardCommandFieldEditor : public LearningFieldEditor {
public:
    explicit VKeyboardCommandFieldEditor(QWidget* parent);
    const std::optional<VKeyboardMessage>& keyboardMessage() const { return keyboardMessage_; }

protected:
    bool event(QEvent* event) override;

private:
    std::optional<VKeyboardMessage> keyboardMessage_;
};

// Learns the last message of the first MIDI batch that holds one (from any
// listener); a key press cancels.
class VMIDICommandFieldEditor : public LearningFieldEditor {
public:
    VMIDICommandFieldEditor(QWidget* parent, NotificationCenter& center, Executor& mainQueue);
    const std::optional<VMIDIMessage>& midiMessage() const { return midiMessage_; }

protected:
    bool event(QEvent* event) override;

private:
    std::optional<VMIDIMessage> midiMessage_;
    NotificationToken midiListenerObserver_;
};

// Makes the learning editors of the two shortcut columns.
class PlaybackCommandEditorDelegate : public QStyledItemDelegate {
public:
    PlaybackCommandEditorDelegate(NotificationCenter& center, Executor& mainQueue, QObject* parent);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    NotificationCenter& center_;
    Executor& mainQueue_;
};

class OrvoPlaybackCommandEditorWindowController {
public:
    // `defaults` keeps the window frame (null: not kept).
    OrvoPlaybackCommandEditorWindowController(std::shared_ptr<OrvoLearningPlaybackController> controller,
                                              std::shared_ptr<UserDefaults> defaults,
                                              NotificationCenter& center = NotificationCenter::defaultCenter(),
                                              Executor* mainQueue = nullptr);
    ~OrvoPlaybackCommandEditorWindowController();
    OrvoPlaybackCommandEditorWindowController(const OrvoPlaybackCommandEditorWindowController&) = delete;
    OrvoPlaybackCommandEditorWindowController& operator=(const OrvoPlaybackCommandEditorWindowController&) = delete;

    QWidget* window() const { return window_.get(); }
    void showWindow();
    // The window's "Restore Defaults" button.
    void restoreDefaults();
    OrvoPlaybackCommandEditorOutlineView* outlineView() const { return outlineView_; }
    OrvoPlaybackCommandEditorOutlineViewController* outlineViewController() const { return model_; }
    QPushButton* restoreDefaultsButton() const { return restoreButton_; }

private:
    void saveFrame() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<QWidget> window_;
    OrvoPlaybackCommandEditorOutlineView* outlineView_ = nullptr;
    OrvoPlaybackCommandEditorOutlineViewController* model_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
};

} // namespace orvo
