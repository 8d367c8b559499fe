/*
 * Shows the playback commands in a two-level table and lets the user teach each one a key stroke
 * or a MIDI message. Editing a cell makes the delegate open a learning editor, which waits for one
 * stroke or message and reports it through a callback. The delegate then has the view commit the
 * editor, and the model stores the result in the command and saves the whole list at once.
 * Restoring the defaults resets the model, after which the window expands the groups again. The
 * window's frame is kept in the user defaults between uses.
 */
#include "app/commands/PlaybackCommandEditor.h"

#include "app/commands/LearnedCommands.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/midi/MIDIMessageListener.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <sstream>

namespace orvo {

// ---- model ----

namespace {
// The id alone tells the two levels apart, so command rows must never hold 0; adding 1 to the
// group index ensures that.
constexpr quintptr kGroupRow = 0; // internal id of group rows; command rows hold group index + 1
}

// The parameter has been moved from by the time groups_ is set, so the groups are read through the
// member. This needs a controller that is not null, and controller_ declared before groups_.
OrvoPlaybackCommandEditorOutlineViewController::OrvoPlaybackCommandEditorOutlineViewController(
    std::shared_ptr<OrvoLearningPlaybackController> controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(std::move(controller)), groups_(controller_->commandGroups()) {}

QModelIndex OrvoPlaybackCommandEditorOutlineViewController::index(int row, int column,
                                                                  const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= kColumnCount || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kGroupRow);
    // The second command of the third group gets row 1 and id 3 (parent row 2, plus 1).
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex OrvoPlaybackCommandEditorOutlineViewController::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kGroupRow) return {};
    // Undoes the id made in index(): id 3 leads back to group row 2. The parent is given in column
    // 0, the only column for which rowCount reports children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kGroupRow);
}

int OrvoPlaybackCommandEditorOutlineViewController::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(groups_.size());
    // Commands are leaves, and a group has its children under its first column only, as Qt's tree
    // models conventionally do.
    if (parent.internalId() != kGroupRow || parent.column() != 0) return 0;
    return static_cast<int>(groups_[parent.row()]->commands().size());
}

int OrvoPlaybackCommandEditorOutlineViewController::columnCount(const QModelIndex&) const { return kColumnCount; }

bool OrvoPlaybackCommandEditorOutlineViewController::isGroupItem(const QModelIndex& index) const {
    return index.isValid() && index.internalId() == kGroupRow;
}

OrvoPlaybackCommandPtr OrvoPlaybackCommandEditorOutlineViewController::commandAt(const QModelIndex& index) const {
    if (!index.isValid() || isGroupItem(index)) return nullptr;
    const auto& commands = groups_[index.internalId() - 1]->commands();
    // A row past the end of the group gives null, which data() and both setters take as nothing to
    // show or change.
    return index.row() < static_cast<int>(commands.size()) ? commands[index.row()] : nullptr;
}

QVariant OrvoPlaybackCommandEditorOutlineViewController::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (isGroupItem(index)) {
        // A group has text in its first column only; the view spans that column over the full row.
        if (role == Qt::DisplayRole && index.column() == kCommand)
            return QString::fromStdString(groups_[index.row()]->groupDescription());
        if (role == Qt::FontRole) {
            QFont bold = QApplication::font();
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::BackgroundRole) { // a light band of the text colour over the base
            const QPalette pal = QApplication::palette();
            const QColor base = pal.color(QPalette::Base), text = pal.color(QPalette::Text);
            // The band is 12% text colour and 88% base. With a white base (1.0) and black text
            // (0.0) each channel becomes 0.88, a light grey; with a dark palette the same sum
            // gives a band slightly lighter than the base.
            constexpr double k = 0.12;
            return QBrush(QColor::fromRgbF(float(base.redF() * (1 - k) + text.redF() * k),
                                           float(base.greenF() * (1 - k) + text.greenF() * k),
                                           float(base.blueF() * (1 - k) + text.blueF() * k)));
        }
        return {};
    }
    const auto command = commandAt(index);
    if (!command || role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case kCommand: return QString::fromStdString(command->commandDescription());
    // A command without a stroke or message shows an empty cell, which can still be edited to
    // teach it one.
    case kKeyboardShortcut:
        return command->keyboardMessage() ? QString::fromStdString(command->keyboardMessage()->description())
                                          : QString();
    case kMidiCommand:
        return command->midiMessage() ? QString::fromStdString(condensedDescription(*command->midiMessage()))
                                      : QString();
    default: return {};
    }
}

QVariant OrvoPlaybackCommandEditorOutlineViewController::headerData(int section, Qt::Orientation orientation,
                                                                    int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kCommand: return QStringLiteral("Command");
    case kKeyboardShortcut: return QStringLiteral("Keyboard Shortcut");
    case kMidiCommand: return QStringLiteral("MIDI Message");
    default: return {};
    }
}

Qt::ItemFlags OrvoPlaybackCommandEditorOutlineViewController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the two binding columns of command rows can open an editor; group rows and command
    // names can be selected but not changed.
    if (!isGroupItem(index) && (index.column() == kKeyboardShortcut || index.column() == kMidiCommand))
        f |= Qt::ItemIsEditable;
    return f;
}

bool OrvoPlaybackCommandEditorOutlineViewController::setKeyboardMessage(
    const QModelIndex& index, const std::optional<VKeyboardMessage>& message) {
    const auto command = commandAt(index);
    // The column has to match as well as the row, so a key stroke cannot be stored through an
    // index of the MIDI column.
    if (!command || index.column() != kKeyboardShortcut) return false;
    command->setKeyboardMessage(message);
    // Saved after the command has changed, so the stored list already holds the new stroke; there
    // is no separate apply step. The signal then makes the view redraw this one cell.
    controller_->saveCommandsToUserDefaults();
    Q_EMIT dataChanged(index, index);
    return true;
}

// The MIDI counterpart of setKeyboardMessage, with the same order: check the cell, change the
// command, save the list, then tell the view.
bool OrvoPlaybackCommandEditorOutlineViewController::setMidiMessage(const QModelIndex& index,
                                                                    const std::optional<VMIDIMessage>& message) {
    const auto command = commandAt(index);
    if (!command || index.column() != kMidiCommand) return false;
    command->setMidiMessage(message);
    controller_->saveCommandsToUserDefaults();
    Q_EMIT dataChanged(index, index);
    return true;
}

void OrvoPlaybackCommandEditorOutlineViewController::restoreDefaults() {
    controller_->resetCommandsToDefaults();
    // The groups are fetched again because the reset may have replaced the commands the rows refer
    // to.
    reload();
}

void OrvoPlaybackCommandEditorOutlineViewController::reload() {
    // The groups may only be swapped between these two calls. All earlier indexes become invalid,
    // and the view forgets its expanded and spanned rows, which the window controller restores on
    // modelReset.
    beginResetModel();
    groups_ = controller_->commandGroups();
    endResetModel();
}

// ---- outline view ----

OrvoPlaybackCommandEditorOutlineView::OrvoPlaybackCommandEditorOutlineView(QWidget* parent) : QTreeView(parent) {
    // Learning starts with a double click, or with a click on a row that is already selected; no
    // key starts it.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAlternatingRowColors(false);
    setUniformRowHeights(true);
    // Groups stay open: there is no arrow to click and the user cannot collapse them. expandAll
    // still works, since the setting limits the user and not the code.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
}

void OrvoPlaybackCommandEditorOutlineView::expandAllItems() {
    if (!model()) return;
    // Spanning is a property of the view for each row, not of the model, so it has to be set again
    // after every model reset.
    for (int row = 0; row < model()->rowCount(); ++row) setFirstColumnSpanned(row, {}, true);
    expandAll();
}

void OrvoPlaybackCommandEditorOutlineView::keyPressEvent(QKeyEvent* event) {
    if (state() == QAbstractItemView::EditingState) {
        // An open editor is closed with its change dropped before the key is passed on.
        if (QWidget* editor = indexWidget(currentIndex())) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
    // The base class is not called, so arrows and typed letters do not move the selection; the
    // ignored key goes on to the parent widget.
    event->ignore();
}

// ---- learning editors ----

LearningFieldEditor::LearningFieldEditor(QString prompt, QWidget* parent) : QWidget(parent), prompt_(std::move(prompt)) {
    // The editor must be able to hold the keyboard focus, or the key to be learned would not reach
    // it.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // Makes the application-wide filter for learned commands leave key presses on this widget
    // alone, so a stroke already in use can be taught again instead of starting playback.
    setProperty(kTakesKeysProperty, true);
}

void LearningFieldEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    // A one-pixel outline drawn by drawRect reaches one pixel past the rectangle's right and
    // bottom edges, so the rectangle is made smaller to keep it inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, pal.color(QPalette::Base));
    p.setPen(QPen(pal.color(QPalette::Highlight), 1));
    p.drawRect(r);
    QFont f = font();
    f.setItalic(true);
    p.setFont(f);
    p.setPen(pal.color(QPalette::PlaceholderText));
    // The 4-pixel margins on both sides are the 8 taken off the width when the prompt is
    // shortened.
    p.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(prompt_, Qt::ElideRight, r.width() - 8));
}

void LearningFieldEditor::learned() const {
    if (onLearned) onLearned();
}

void LearningFieldEditor::cancelled() const {
    if (onCancelled) onCancelled();
}

VKeyboardCommandFieldEditor::VKeyboardCommandFieldEditor(QWidget* parent)
    : LearningFieldEditor(QStringLiteral("Type a shortcut…"), parent) {}

bool VKeyboardCommandFieldEditor::event(QEvent* event) {
    // Accepting the override makes Qt deliver the stroke as an ordinary key press instead of
    // firing a shortcut. Handling it all in event() also comes before QWidget uses Tab to move the
    // focus.
    if (event->type() == QEvent::ShortcutOverride) { // every key is the editor's, menu shortcuts too
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) { // Tab and Escape included
        // A lone modifier or a key without a code gives no message, so the editor stays open:
        // Shift goes by and the P that follows is learned as Shift+P.
        if (auto message = VKeyboardMessage::keyboardMessageWithQKeyEvent(*static_cast<QKeyEvent*>(event))) {
            // Stored before learned() is called, because the commit it starts reads the message
            // back from this editor.
            keyboardMessage_ = message;
            learned();
        }
        return true;
    }
    return LearningFieldEditor::event(event);
}

VMIDICommandFieldEditor::VMIDICommandFieldEditor(QWidget* parent, NotificationCenter& center, Executor& mainQueue)
    : LearningFieldEditor(QStringLiteral("Play a MIDI control…"), parent) {
    // Delivery goes through the given queue because the handler closes a widget, which has to
    // happen on the main thread.
    midiListenerObserver_ = center.addObserver(
        VMIDIMessagesReceivedNotification, nullptr,
        [this](const Notification& n) {
            const auto* messages = n.userInfoValue<std::vector<VMIDIMessage>>(kVMIDIMessagesKey);
            // A batch without messages says nothing to learn: keep waiting
            // rather than end the edit and drop the command's binding.
            if (!messages || messages->empty() || midiMessage_) return;
            // The last message of a batch wins. Once it is set, later batches are ignored, so an
            // editor that is already closing does not commit twice.
            midiMessage_ = messages->back();
            learned();
        },
        &mainQueue);
}

bool VMIDICommandFieldEditor::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) { // any key cancels learning
        // The observer goes first, so a MIDI message that arrives while the editor is closing
        // cannot bring back a cancelled edit. Unlike in the keyboard editor, a lone modifier
        // counts as a key here.
        midiListenerObserver_.remove();
        cancelled();
        return true;
    }
    return LearningFieldEditor::event(event);
}

// ---- delegate ----

PlaybackCommandEditorDelegate::PlaybackCommandEditorDelegate(NotificationCenter& center, Executor& mainQueue,
                                                             QObject* parent)
    : QStyledItemDelegate(parent), center_(center), mainQueue_(mainQueue) {}

QWidget* PlaybackCommandEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                     const QModelIndex& index) const {
    LearningFieldEditor* editor = nullptr;
    if (index.column() == OrvoPlaybackCommandEditorOutlineViewController::kKeyboardShortcut)
        editor = new VKeyboardCommandFieldEditor(parent);
    else if (index.column() == OrvoPlaybackCommandEditorOutlineViewController::kMidiCommand)
        editor = new VMIDICommandFieldEditor(parent, center_, mainQueue_);
    // Other columns have nothing to learn, and null tells the view not to start an edit.
    if (!editor) return nullptr;
    // createEditor is const, but the callbacks later emit the delegate's signals, which are not.
    auto* self = const_cast<PlaybackCommandEditorDelegate*>(this);
    // Commit has to come before close: the view answers commitData by calling setModelData with
    // this editor, and closeEditor makes it let go of the editor. NoHint keeps it from opening the
    // next cell.
    editor->onLearned = [self, editor] {
        Q_EMIT self->commitData(editor);
        Q_EMIT self->closeEditor(editor, QAbstractItemDelegate::NoHint);
    };
    // Closes without commitData, so the command keeps the binding it had.
    editor->onCancelled = [self, editor] { Q_EMIT self->closeEditor(editor, QAbstractItemDelegate::RevertModelCache); };
    return editor;
}

void PlaybackCommandEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                 const QModelIndex& index) const {
    auto* outline = dynamic_cast<OrvoPlaybackCommandEditorOutlineViewController*>(model);
    if (!outline) return;
    // An edit can also end with nothing learned, for example when the focus moves away. The test
    // for a message then keeps the old binding from being replaced by an empty one.
    if (auto* keys = dynamic_cast<VKeyboardCommandFieldEditor*>(editor); keys && keys->keyboardMessage())
        outline->setKeyboardMessage(index, keys->keyboardMessage());
    if (auto* midi = dynamic_cast<VMIDICommandFieldEditor*>(editor); midi && midi->midiMessage())
        outline->setMidiMessage(index, midi->midiMessage());
}

void PlaybackCommandEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                         const QModelIndex&) const {
    // Covers the whole cell, where the base class would fit the editor to the item's text area.
    editor->setGeometry(option.rect);
}

bool PlaybackCommandEditorDelegate::eventFilter(QObject* object, QEvent* event) {
    // The learning editors take every key themselves (Tab, Return, Escape).
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        dynamic_cast<LearningFieldEditor*>(object))
        return false;
    // Other events keep the base class's handling; losing the focus, for instance, commits and
    // closes the editor.
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---- window ----

OrvoPlaybackCommandEditorWindowController::OrvoPlaybackCommandEditorWindowController(
    std::shared_ptr<OrvoLearningPlaybackController> controller, std::shared_ptr<UserDefaults> defaults,
    NotificationCenter& center, Executor* queue)
    : defaults_(std::move(defaults)), window_(std::make_unique<QWidget>()) {
    window_->setWindowTitle(QStringLiteral("Playback Commands"));
    window_->setObjectName(QStringLiteral("OrvoPlaybackCommandEditor"));

    // The widgets, the model and the delegate all have the window as parent, directly or through
    // its layout, and are deleted with it. The raw pointers kept here are valid only as long as
    // window_ is.
    model_ = new OrvoPlaybackCommandEditorOutlineViewController(std::move(controller), window_.get());
    outlineView_ = new OrvoPlaybackCommandEditorOutlineView(window_.get());
    outlineView_->setModel(model_);
    // The view does not take ownership of its delegate, hence the explicit parent. Without a
    // queue, MIDI messages are delivered on the main queue.
    outlineView_->setItemDelegate(
        new PlaybackCommandEditorDelegate(center, queue ? *queue : static_cast<Executor&>(mainQueue()), window_.get()));
    outlineView_->header()->setStretchLastSection(true);
    outlineView_->header()->resizeSection(0, 240);
    outlineView_->header()->resizeSection(1, 150);
    outlineView_->expandAllItems();
    // Connected after setModel, so the view's own reset, which forgets expanded and spanned rows,
    // runs before they are set again. The call above covers the first filling, which sends no
    // reset.
    QObject::connect(model_, &QAbstractItemModel::modelReset, outlineView_, [this] { outlineView_->expandAllItems(); });

    auto* hint = new QLabel(QStringLiteral("Double-click a shortcut or MIDI cell, then press the key or play the "
                                           "control. A key press cancels MIDI learning."),
                            window_.get());
    hint->setWordWrap(true);
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    hint->setPalette(pal);
    restoreButton_ = new QPushButton(QStringLiteral("Restore Defaults"), window_.get());
    restoreButton_->setAutoDefault(false);
    // The button can be reached with Tab, but a click on it does not take the keyboard focus.
    restoreButton_->setFocusPolicy(Qt::TabFocus);
    QObject::connect(restoreButton_, &QPushButton::clicked, window_.get(), [this] { restoreDefaults(); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(hint, 1);
    bottom->addWidget(restoreButton_, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(outlineView_, 1);
    layout->addLayout(bottom);

    // The saved frame, else a centred window of the default size.
    window_->resize(620, 460);
    bool placed = false;
    if (defaults_)
        if (auto frame = defaults_->stringForKey(kPlaybackCommandEditorFrameKey)) {
            std::istringstream in(*frame);
            int x, y, w, h;
            // A stored "40 60 620 460" places the window at (40, 60) with size 620 by 460. Text
            // with fewer than four numbers, or a width or height of 100 or less, is passed over
            // and the window is centred.
            if (in >> x >> y >> w >> h && w > 100 && h > 100) {
                window_->setGeometry(x, y, w, h);
                placed = true;
            }
        }
    // On a free area of 1920 by 1080 at the origin, the centre (959, 539) less the window's own
    // centre (309, 229) puts the corner at (650, 310).
    if (!placed)
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
}

// Members are destroyed after this body has run, so the window still exists and its geometry can
// be read.
OrvoPlaybackCommandEditorWindowController::~OrvoPlaybackCommandEditorWindowController() { saveFrame(); }

void OrvoPlaybackCommandEditorWindowController::saveFrame() const {
    if (!defaults_ || !window_) return;
    // geometry() leaves out the title bar and borders, as setGeometry() does when the frame is
    // restored, so the window does not drift from one use to the next. The order x, y, width,
    // height is the one the constructor reads.
    const QRect g = window_->geometry();
    defaults_->setString(std::to_string(g.x()) + " " + std::to_string(g.y()) + " " + std::to_string(g.width()) + " " +
                             std::to_string(g.height()),
                         kPlaybackCommandEditorFrameKey);
}

void OrvoPlaybackCommandEditorWindowController::showWindow() {
    window_->show();
    // show() alone does nothing for a window that is already open behind others, so it is also
    // raised and activated.
    window_->raise();
    window_->activateWindow();
}

// Goes through the model rather than straight to the controller, so that the table is reloaded
// too.
void OrvoPlaybackCommandEditorWindowController::restoreDefaults() { model_->restoreDefaults(); }

} // namespace orvo
