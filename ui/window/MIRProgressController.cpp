/*
 * Turns the analysis source's two notifications into calls on whichever display is set at the
 * time, one handler for a step and one for the end. The constructor registers both on the main
 * queue; the handlers look up display and source through weak references at each call, so either
 * may go away between notifications.
 */
#include "ui/window/MIRProgressController.h"

#include "platform/dispatch/DispatchQueue.h"

namespace orvo::ui {

namespace {
const std::string* description(const Notification& n) { return n.userInfoValue<std::string>("description"); }
} // namespace

MIRProgressController::MIRProgressController(const std::shared_ptr<AnalysisProgressSource>& analysis,
                                             ObjectIdentity sender_)
    : analysis_(analysis) {
    auto& center = NotificationCenter::defaultCenter();
    Executor* main = &mainQueue();
    const ObjectIdentity sender = sender_ ? sender_ : identityOf(analysis);
    observers_.push_back(center.addObserver(
        AnalysisProgressSource::kProgressNotification, sender,
        [this](const Notification& n) { progressReported(n); }, main));
    observers_.push_back(center.addObserver(
        AnalysisProgressSource::kDidFinishProcessingNotification, sender,
        [this](const Notification& n) { finishReported(n); }, main));
}

void MIRProgressController::progressReported(const Notification& notification) {
    const std::string* text = description(notification);
    // A report without a text is dropped whole, so the bar doesn't move either.
    if (!text) return;
    auto display = progressDisplay_.lock();
    if (!display) return;
    auto analysis = analysis_.lock();
    // A source that has gone counts as no progress, while the text it sent last is still shown.
    display->setProgress(analysis ? analysis->progress() : 0.0);
    display->setMessage(*text);
}

void MIRProgressController::finishReported(const Notification& notification) {
    const std::string* text = description(notification);
    if (!text) return;
    // Each step finds the display anew: an earlier one may have let it go.
    if (auto display = progressDisplay_.lock()) display->setProgress(1.0);
    if (auto display = progressDisplay_.lock()) display->setComplete(true);
    if (auto display = progressDisplay_.lock()) display->setMessage(*text);
}

} // namespace orvo::ui
