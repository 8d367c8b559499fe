/*
 * Turns action names sent by menu items and learned commands into calls on the host's document,
 * playback control and sheets. commandForAction maps a name to a command and isActionEnabled gives
 * its rule, on which both paths depend: validateMenuItem adds titles, states and key strokes,
 * while perform refuses a disabled command and then branches to a helper. The document and the
 * controls are fetched from the host at each use. Validation and the volume commands share two
 * kept mute levels, where zero means that nothing is kept. Objects must come from make, and
 * install has to run before the sharing items have a target.
 */
#include "ui/window/commands/WindowCommands.h"

#include "platform/dispatch/DispatchQueue.h"
#include "commands/CommandMenuKeys.h"
#include "commands/CommandTable.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Menu.h"
#include "ui/window/commands/GoToSheets.h"
#include "ui/window/commands/SongExport.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

// Unmuting needs a level above zero even when the volume was already zero and nothing had been
// kept; this level is used then. Both mute fields also start at 0.7.
constexpr double kInitialMuteLevel = 0.7;

void beep() { QApplication::beep(); }

void setLocalizedTitle(ui::MenuItem& item, const char* key) { item.setTitle(localized(key)); }

} // namespace

// Built once, on the first call, and reused by later calls. install and validateMenuItem both read
// this list, so a row left out here gets neither a handler from install nor a key stroke on its
// item.
const std::vector<std::string>& WindowCommands::actions() {
    // The window's rows of the command table, but for closing and the strip's
    // customisation, which the window controller answers itself.
    static const std::vector<std::string> kActions = [] {
        std::vector<std::string> list;
        for (const CommandRow& row : commandTable())
            if (row.owner == CommandOwner::window && row.id != Command::performClose &&
                row.id != Command::toggleTouchBarCustomizationPalette)
                list.emplace_back(row.action);
        return list;
    }();
    return kActions;
}

// The constructor is private, so std::make_shared could not reach it. weak_from_this gives a
// usable pointer only once a shared_ptr owns the object, and isActionEnabled and windowWillClose
// dereference export_ without a check, so both steps have to be done before the object is handed
// out.
std::shared_ptr<WindowCommands> WindowCommands::make(WindowCommandsHost& host) {
    auto commands = std::shared_ptr<WindowCommands>(new WindowCommands(host));
    commands->export_ = std::make_shared<SongExportController>(host);
    return commands;
}

WindowCommands::WindowCommands(WindowCommandsHost& host) : host_(host) {}

// The submenu and its items are held weakly, so those already destroyed are simply skipped.
WindowCommands::~WindowCommands() {
    // Items of a window that is going must not stay in a submenu other
    // windows show.
    if (auto submenu = sharingSubmenu_.lock())
        for (const auto& weak : sharingSubmenuItems_)
            if (auto item = weak.lock()) submenu->removeItem(item);
}

// The responder is kept as a plain pointer and later becomes the target of the sharing items, so
// it has to stay alive as long as this object uses it. Each handler carries its own copy of the
// action name, because perform works out the command from that name.
void WindowCommands::install(ui::Responder& windowController) {
    responder_ = &windowController;
    std::weak_ptr<WindowCommands> weak = weak_from_this();
    for (const std::string& action : actions()) {
        windowController.addActionHandler(
            action,
            [weak, action](ui::ActionSender* sender) {
                if (auto self = weak.lock()) self->perform(action, sender);
            },
            [weak](ui::MenuItem& item) {
                // Once this object is gone its items are disabled. An action without a rule counts
                // as enabled, the same default that perform uses.
                auto self = weak.lock();
                return self && self->validateMenuItem(item).value_or(true);
            });
    }
}

void WindowCommands::windowWillClose() { export_->windowWillClose(); }

// ------------------------------------------------------------------ volume

double WindowCommands::nextVolumeLevel(double volume) {
    // Adds one step and then snaps to the grid, so a volume between steps lands on a multiple of
    // 1/16: 0.7 gives 11.2 + 1 = 12.2, rounded to 12, which is 0.75. A tie goes to the even step:
    // 0.09375 gives 2.5, rounded to 2, which is 0.125.
    return std::min(1.0, double(std::nearbyint(float(16.0 * volume + 1.0))) / 16.0);
}

double WindowCommands::previousVolumeLevel(double volume) {
    // The same snapping downwards: 0.7 gives 11.2 - 1 = 10.2, rounded to 10, which is 0.625. From
    // 1/16 or less the result is 0.
    return std::max(0.0, double(std::nearbyint(float(16.0 * volume - 1.0))) / 16.0);
}

// Brings the kept level in line with the present volume. A volume other than zero clears it; a
// zero volume leaves a kept level alone, or sets 0.7 if there is none. Afterwards exactly one of
// the two is non-zero, which toggleMute relies on when it swaps them.
void WindowCommands::keepMuteLevel(double volume, double& muteLevel) {
    if (volume != 0) muteLevel = 0;
    else if (muteLevel == 0) muteLevel = kInitialMuteLevel;
}

// While muted, the step starts from the kept level and so unmutes as well: with 0.5 kept, up sets
// 0.5625 and down sets 0.4375.
void WindowCommands::stepVolume(bool notes, bool up) {
    auto* control = host_.playbackControl();
    auto* info = host_.playbackInfoManager();
    if (!control || !info) return;
    // A reference, so that the bookkeeping below changes the field of the chosen channel.
    double& muteLevel = notes ? muteNoteLevel_ : muteMusicLevel_;
    const double current = notes ? info->noteEntryPlaybackVolume() : info->playbackVolume();
    // As the menu's validation would: a kept level counts only while muted.
    keepMuteLevel(current, muteLevel);
    const double base = muteLevel != 0 ? muteLevel : current;
    const double level = up ? nextVolumeLevel(base) : previousVolumeLevel(base);
    if (notes) control->setNoteEntryPlaybackVolume(level);
    else control->setPlaybackVolume(level);
    // Cleared because the step has used it. isActionEnabled reads a level above zero as muted and
    // would go on allowing a decrease at zero volume.
    muteLevel = 0;
}

// Swaps the volume and the kept level. With 0.5 playing, the level is 0 after the bookkeeping, so
// 0.5 is kept and the volume becomes 0; the next toggle finds 0 and 0.5 and swaps them back.
void WindowCommands::toggleMute(bool notes) {
    auto* control = host_.playbackControl();
    auto* info = host_.playbackInfoManager();
    if (!control || !info) return;
    double& muteLevel = notes ? muteNoteLevel_ : muteMusicLevel_;
    const double current = notes ? info->noteEntryPlaybackVolume() : info->playbackVolume();
    // The same bookkeeping as the menu's validation, so a command that comes
    // before the item was ever shown mutes and keeps what was playing.
    keepMuteLevel(current, muteLevel);
    const double restored = muteLevel;
    muteLevel = current;
    if (notes) control->setNoteEntryPlaybackVolume(restored);
    else control->setPlaybackVolume(restored);
}

// -------------------------------------------------------------- validation

bool WindowCommands::song() const {
    // A true result implies a document, which lets the rules below use the document pointer after
    // testing songValid alone.
    auto* document = host_.commandsDocument();
    return document && document->isSongValid();
}

// An action that maps to no command is unequal to every value compared here and reaches the
// nullopt at the end, as do commands that have no rule.
std::optional<bool> WindowCommands::isActionEnabled(const ui::Action& a) const {
    using C = Command;
    const std::optional<Command> c = commandForAction(a);
    const WindowCommandsDocument* document = host_.commandsDocument();
    const PlaybackInfoManager* info = host_.playbackInfoManager();
    const bool songValid = song();
    // One audio export at a time (a learned command can come while one runs).
    if (c == C::exportSong) return songValid && !export_->isExporting();
    // No region is asked for here; perform looks for one and beeps when it finds none.
    if (c == C::exportRegion) return !export_->isExporting();
    if (c == C::playFromPreviousMarker || c == C::gotoTime || c == C::gotoBeat || c == C::saveDocument ||
        c == C::saveDocumentAs || c == C::toggleEffects)
        return songValid;
    if (c == C::loop || c == C::loopFromBeginning) return songValid && document->isLoopValid();
    if (c == C::clearNoteEntrySelection) return songValid && document->hasSelectedNoteEntries();
    // A loop without length cannot be fitted.
    if (c == C::zoomToFitLoop)
        return songValid && document->hasActiveRegion() && document->activeRegionLoopRange().length > 0;
    if (c == C::exportNoteEntries) return songValid && document->canExportNoteEntries();
    if (c == C::runPageLayout || c == C::printDocument) return false;
    // Sharing depends on the document's own switch and does not ask for a valid song.
    if (c == C::shareMenuItemAction || c == C::presentSharingServices) return document && document->sharingEnabled();
    // A muted channel has volume 0, so increasing stays enabled without a look at the kept level.
    // Decreasing has to look at it, because at volume 0 it still steps down from that level.
    if (c == C::increaseNoteVolume) return info && info->noteEntryPlaybackVolume() < 1;
    if (c == C::decreaseNoteVolume) return info && (info->noteEntryPlaybackVolume() > 0 || muteNoteLevel_ > 0);
    if (c == C::increaseMusicVolume) return info && info->playbackVolume() < 1;
    if (c == C::decreaseMusicVolume) return info && (info->playbackVolume() > 0 || muteMusicLevel_ > 0);
    if (c == C::performChordDetection) return songValid && document->isChordDetectorInitialized();
    if (c == C::toggleHUDTimeDisplay || c == C::toggleMetronome || c == C::toggleMuteNotes || c == C::toggleLoop ||
        c == C::toggleMuteMusic || c == C::toggleLeftHandedChordDisplay)
        return true;
    return std::nullopt;
}

// The key stroke is set first because the Share item returns early below. Titles and states are
// then set for disabled items as well as enabled ones.
std::optional<bool> WindowCommands::validateMenuItem(ui::MenuItem& item) {
    using C = Command;
    const ui::Action& a = item.action();
    const std::optional<Command> c = commandForAction(a);
    // The key stroke the user taught (else the command's default), on items
    // of this window's own commands.
    if (responder_ && responder_->respondsToAction(a) &&
        std::find(actions().begin(), actions().end(), a) != actions().end()) {
        std::optional<TaughtKey> taught;
        if (auto learned = host_.keyboardMessageForAction(a))
            taught = TaughtKey{learned->unmodifiedDescription, learned->modifierFlags};
        showCommandKeyOnItem(item, taught);
    }
    WindowCommandsDocument* document = host_.commandsDocument();
    const PlaybackInfoManager* info = host_.playbackInfoManager();
    // The host's Share item is also recognised by identity, whatever action it carries. Its
    // submenu is refilled at each validation that finds sharing enabled, so the entries follow the
    // present document and services.
    if (&item == host_.shareMenuItem() || c == C::shareMenuItemAction) {
        const bool enabled = document && document->sharingEnabled();
        if (enabled) createSharingSubmenuForMenu(item);
        return enabled;
    }
    std::optional<bool> enabled = isActionEnabled(a);
    if (c == C::exportNoteEntries) {
        // isActionEnabled has an answer for this command in every case, so the optional can be
        // dereferenced. Once the answer is true the song is valid, so the document is not null in
        // the branches that follow.
        if (!*enabled) setLocalizedTitle(item, "Export MIDI...");
        else if (document->hasChords() && document->hasNotes()) setLocalizedTitle(item, "Export Notes and Chords...");
        else if (document->hasChords()) setLocalizedTitle(item, "Export Chords...");
        else setLocalizedTitle(item, "Export Notes...");
    } else if (c == C::toggleEffects) {
        setLocalizedTitle(item, document && document->effectsVisible() ? "Hide Song Settings" : "Show Song Settings");
    } else if (c == C::toggleHUDTimeDisplay) {
        // Type 1 offers bars and beats, type 0 offers time; with another value the title stays as
        // it was.
        if (host_.displayType() == 1) setLocalizedTitle(item, "Show Bars and Beats");
        else if (host_.displayType() == 0) setLocalizedTitle(item, "Show Time");
    } else if (c == C::toggleMetronome) {
        setLocalizedTitle(item, info && info->isMetronomeEnabled() ? "Disable Metronome" : "Enable Metronome");
    } else if (c == C::toggleMuteNotes) {
        // The title follows the kept level, so the level is first matched to the volume: if the
        // volume was raised since the mute, the level is cleared and the item reads "Mute Notes"
        // again.
        if (info) keepMuteLevel(info->noteEntryPlaybackVolume(), muteNoteLevel_);
        setLocalizedTitle(item, muteNoteLevel_ != 0 ? "Unmute Notes" : "Mute Notes");
    } else if (c == C::toggleMuteMusic) {
        if (info) keepMuteLevel(info->playbackVolume(), muteMusicLevel_);
        setLocalizedTitle(item, muteMusicLevel_ != 0 ? "Unmute Music" : "Mute Music");
    } else if (c == C::toggleLoop) {
        item.setTitle(info && info->isLoopEnabled() ? "Disable Looping" : "Enable Looping");
    } else if (c == C::toggleLeftHandedChordDisplay) {
        auto* settings = host_.noteDisplaySettingsControl();
        // Without a settings control the item is set to off, so no earlier state lingers.
        item.setState(settings && settings->leftHandedChords() ? ui::ControlStateValue::On
                                                               : ui::ControlStateValue::Off);
    }
    return enabled;
}

// ----------------------------------------------------------------- actions

void WindowCommands::perform(const ui::Action& a, ui::ActionSender* sender) {
    using C = Command;
    const std::optional<Command> c = commandForAction(a);
    // Actions without a rule, such as toggleTranscriptionCursor and sharingServiceSelected, pass
    // this test, so their branches check what they use themselves.
    if (!isActionEnabled(a).value_or(true)) {
        beep();
        return;
    }
    auto* control = host_.playbackControl();
    auto* info = host_.playbackInfoManager();
    // This may be null. toggleEffects uses it unchecked because its rule, tested above, needs a
    // valid song; the rule for exportRegion does not, so that branch checks it.
    WindowCommandsDocument* document = host_.commandsDocument();
    if (c == C::increaseNoteVolume || c == C::decreaseNoteVolume) stepVolume(true, c == C::increaseNoteVolume);
    else if (c == C::increaseMusicVolume || c == C::decreaseMusicVolume) stepVolume(false, c == C::increaseMusicVolume);
    else if (c == C::toggleMuteNotes) toggleMute(true);
    else if (c == C::toggleMuteMusic) toggleMute(false);
    else if (c == C::toggleEffects) document->setEffectsVisible(!document->effectsVisible());
    else if (c == C::toggleMetronome) {
        if (control && info) control->setMetronomeEnabled(!info->isMetronomeEnabled());
    } else if (c == C::toggleTranscriptionCursor) {
        if (auto* cursor = host_.transcriptionCursorControl())
            cursor->setTranscriptionCursorEnabled(!cursor->isTranscriptionCursorEnabled());
    } else if (c == C::toggleAudioFreezer) {
        if (control) control->setAudioFreezerEnabled(!control->isAudioFreezerEnabled());
    } else if (c == C::setTranscriptionCursorToCurrentFrame) {
        if (auto* cursor = host_.transcriptionCursorControl(); cursor && control)
            cursor->setTranscriptionCursorFrame(control->currentFrame());
    } else if (c == C::toggleLoop) {
        if (control) control->setLoopEnabled(!control->isLoopEnabled());
    } else if (c == C::toggleHUDTimeDisplay) {
        // Type 1 becomes 0 and any other type becomes 1.
        host_.setDisplayType(host_.displayType() != 1 ? 1 : 0);
    } else if (c == C::performChordDetection) {
        performChordDetection();
    } else if (c == C::toggleLeftHandedChordDisplay) {
        // This window's song only: its song view redraws its diagrams.
        if (auto* settings = host_.noteDisplaySettingsControl())
            settings->userDidChangeLeftHandedChords(!settings->leftHandedChords());
    } else if (c == C::gotoBeat) gotoBeat();
    else if (c == C::gotoTime) gotoTime();
    else if (c == C::zoomToFitLoop) zoomToFitLoop();
    else if (c == C::presentSharingServices) presentSharingServices(sender);
    else if (c == C::sharingServiceSelected) {
        if (!sender) return;
        const AnyValue represented = sender->representedObject();
        // Items made by sharingItems carry a SharingChoice. Another kind of object, or a choice
        // without a service, is ignored without a beep.
        if (const auto* choice = represented.get<SharingChoice>(); choice && choice->service)
            choice->service->performWithItems(choice->items);
    } else if (c == C::exportSong) export_->exportSong();
    else if (c == C::exportRegion) {
        OrvoRegionEntryPtr region;
        if (sender) {
            // The region bar's item carries the region as a region or as an entry.
            const AnyValue represented = sender->representedObject();
            region = represented.object<OrvoRegionEntry>();
            if (!region) region = std::dynamic_pointer_cast<OrvoRegionEntry>(represented.object<OrvoUserEntry>());
        }
        // From the main menu (or a learned command): the active region.
        if (!region && document) region = document->activeRegion();
        if (!region) {
            beep();
            return;
        }
        export_->exportRegion(region);
    } else if (c == C::exportNoteEntries) export_->exportNoteEntries();
    // "shareMenuItemAction:" does nothing: it only lets the Share item be
    // validated here; "runPageLayout:" and "printDocument:" are never enabled.
}

// perform calls this after the enabling rule has made sure of a valid song, so the document is not
// checked again. The warning is shown only when there are chord entries to replace and the user
// has not turned it off.
void WindowCommands::performChordDetection() {
    WindowCommandsDocument* document = host_.commandsDocument();
    if (document->noteEntryStorageHasChordEntries() &&
        !UserDefaults::standardUserDefaults()->boolForKey(kChordDetectionWarningSuppressionDefaultsKey))
        runChordDetectionWarningAlert();
    else
        document->detectAndReplaceChordsWithUndoDisabled(false);
}

void WindowCommands::runChordDetectionWarningAlert() {
    ui::Alert alert;
    alert.style = ui::Alert::Style::Warning;
    alert.messageText = localized("Replace existing chords?");
    alert.informativeText = localized("This operation will replace the current chord entries including any "
                                      "modifications you have made to them. You can undo this action.");
    alert.buttons = {localized("Replace"), localized("Cancel")};
    alert.showsSuppressionButton = true;
    std::weak_ptr<WindowCommands> weak = weak_from_this();
    ui::AlertPresenter::shared().beginSheet(host_.documentWindow(), alert, [weak](long response, bool suppressed) {
        // Stored for either button, and even when this object is gone: ticking the box and then
        // cancelling makes the next detection run without asking.
        UserDefaults::standardUserDefaults()->setBool(suppressed, kChordDetectionWarningSuppressionDefaultsKey);
        auto self = weak.lock();
        // Replace comes first in the button list above, so the first button's code means yes. A
        // new button order has to be matched here.
        if (!self || response != ui::kAlertFirstButtonReturn) return;
        // The answer comes after this method has returned, so the document is fetched again and
        // may be null by then.
        if (auto* document = self->host_.commandsDocument()) document->detectAndReplaceChordsWithUndoDisabled(false);
    });
}

void WindowCommands::gotoBeat() {
    auto* control = host_.playbackControl();
    if (!control) return;
    const OrvoBarBeatIndex index = control->barBeatIndex();
    // Before the first downbeat the beat is "none": start at the bar's first.
    const auto clamp = [](uint64_t v) { return v > uint64_t(std::numeric_limits<int64_t>::max()) ? 0 : int64_t(v); };
    // Held in a field so that the sheet's controller lives on after this method returns. The next
    // go-to command replaces it.
    gotoWindowController_ = GoToWindowController::make();
    std::weak_ptr<WindowCommands> weak = weak_from_this();
    gotoWindowController_->beginSheetWithBarBeat(
        {clamp(index.bar), clamp(index.beat)}, host_.documentWindow(), [weak](GoToWindowController&, auto result) {
            auto self = weak.lock();
            // Negative parts are refused before the casts below, which would turn -1 into the
            // largest uint64_t.
            if (!self || !result || result->size() != 2 || (*result)[0] < 0 || (*result)[1] < 0) return;
            auto* control = self->host_.playbackControl();
            if (!control) return;
            control->setBarBeatIndex({uint64_t((*result)[0]), uint64_t((*result)[1])});
            // The frame is read back from the control, so the host shows where playback now stands
            // and not what was typed.
            self->host_.reflectCurrentFrame(control->currentFrame());
        });
}

void WindowCommands::gotoTime() {
    auto* control = host_.playbackControl();
    if (!control) return;
    gotoWindowController_ = GoToWindowController::make();
    std::weak_ptr<WindowCommands> weak = weak_from_this();
    // The control works in milliseconds and the sheet in seconds: 75500 is shown as 75.5, and an
    // entry of 75.5 is set as 75500.
    gotoWindowController_->beginSheetWithTime(
        control->currentTime() / 1000.0, host_.documentWindow(), [weak](GoToWindowController&, std::optional<double> seconds) {
            auto self = weak.lock();
            if (!self || !seconds || !std::isfinite(*seconds)) return;
            auto* control = self->host_.playbackControl();
            if (!control) return;
            control->setCurrentTime(*seconds * 1000.0);
            self->host_.reflectCurrentFrame(control->currentFrame());
        });
}

void WindowCommands::zoomToFitLoop() {
    WindowCommandsDocument* document = host_.commandsDocument();
    if (!document) return;
    const OrvoEntryRange range = document->activeRegionLoopRange();
    // The zoom is set before the start frame is asked for, so a start that depends on the zoom is
    // worked out at the new level. The enabling rule has already refused a range of length zero.
    document->setZoomLevel(host_.zoomLevelToFitRange(range));
    host_.setVisibleStartFrame(host_.startFrameForRange(range));
}

// ----------------------------------------------------------------- sharing

std::vector<std::shared_ptr<ui::MenuItem>> WindowCommands::sharingItems() {
    // The list stays empty when there is no document, when sharing is off or when the document
    // gives nothing to share. presentSharingServices then shows no menu.
    std::vector<std::shared_ptr<ui::MenuItem>> result;
    WindowCommandsDocument* document = host_.commandsDocument();
    if (!document || !document->sharingEnabled()) return result;
    const auto shared = document->sharingItems();
    if (!shared) return result;
    // Each item carries the same two strings, the file's path first and the text second, so a
    // chosen item can act without asking the document again.
    const std::vector<std::string> items{shared->file.string(), shared->text};
    for (const auto& service : host_.sharingServices()) {
        auto item = std::make_shared<ui::MenuItem>(service->title(), actionOf(Command::sharingServiceSelected));
        if (!service->imageName().empty()) item->setImage(QIcon::fromTheme(QString::fromStdString(service->imageName())));
        item->setKeyEquivalent({});
        // The target is the responder that install gave the handlers to, so a choice comes back to
        // this window.
        item->setTarget(responder_);
        // Both menus that take these items turn automatic enabling off, so the state has to be set
        // here.
        item->setEnabled(true);
        item->setRepresentedObject(SharingChoice{service, items});
        result.push_back(std::move(item));
    }
    return result;
}

// The item may bring a submenu filled by another window, so that one is emptied and reused. The
// weak pointers noted here let the destructor take out this window's items and no others.
void WindowCommands::createSharingSubmenuForMenu(ui::MenuItem& shareItem) {
    auto submenu = shareItem.submenu();
    if (!submenu) {
        submenu = std::make_shared<ui::Menu>(shareItem.title());
        shareItem.setSubmenu(submenu);
    }
    submenu->removeAllItems();
    submenu->setAutoenablesItems(false);
    sharingSubmenu_ = submenu;
    sharingSubmenuItems_.clear();
    for (auto& item : sharingItems()) {
        sharingSubmenuItems_.push_back(item);
        submenu->addItem(item);
    }
}

void WindowCommands::presentSharingServices(ui::ActionSender* sender) {
    auto menu = std::make_shared<ui::Menu>(localized("Share"));
    menu->setAutoenablesItems(false);
    for (auto& item : sharingItems()) menu->addItem(item);
    if (menu->items().empty()) return;
    // Above the sender (its top edge), or at the pointer without a widget.
    QPoint at = QCursor::pos();
    // A sender that is null or not a widget fails the cast and leaves the pointer's position. With
    // the widget's top left corner at (300, 500) and a menu 120 high, the menu opens at (300, 380)
    // and ends at the widget's top edge.
    if (auto* widget = dynamic_cast<QWidget*>(sender)) {
        const QSize size = menu->qMenu()->sizeHint();
        at = widget->mapToGlobal(QPoint(0, 0)) - QPoint(0, size.height());
    }
    QMenu* shown = menu->qMenu();
    // popup returns at once, so the copy in the lambda keeps the menu alive while it is shown. The
    // lambda is mutable so that it can give this copy away; otherwise a connection on the menu
    // would go on holding the menu's own owner.
    QObject::connect(shown, &QMenu::aboutToHide, shown, [menu]() mutable {
        // Released once the chosen item has sent its action.
        releaseAfterCurrentEvent(std::move(menu));
    });
    shown->popup(at);
}

} // namespace orvo
