// Analysis progress: ProgressDisplay is what shows it (the song header);
// MIRProgressController forwards the analysis controller's step and finish
// notifications to one. Only notifications of its own analysis controller
// that carry a string "description" count.
//
// Threads: main thread only; notifications are delivered on the main
// queue. Ownership: the display and the analysis controller are held
// weakly; the controller owns its registrations, which end with it.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "ui/roles/WindowRoles.h"

#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual double progress() const = 0;
    virtual void setProgress(double progress) = 0;
    virtual std::string message() const = 0;
    virtual void setMessage(const std::string& message) = 0;
    virtual bool complete() const = 0;
    virtual void setComplete(bool complete) = 0;
};

class MIRProgressController {
public:
    // The notifications are those posted with `sender` as object (default:
    // the analysis controller itself).
    explicit MIRProgressController(const std::shared_ptr<AnalysisProgressSource>& analysis,
                                   ObjectIdentity sender = nullptr);
    MIRProgressController(const MIRProgressController&) = delete;
    MIRProgressController& operator=(const MIRProgressController&) = delete;

    std::weak_ptr<ProgressDisplay> progressDisplay() const { return progressDisplay_; }
    void setProgressDisplay(std::weak_ptr<ProgressDisplay> display) { progressDisplay_ = std::move(display); }
    std::weak_ptr<AnalysisProgressSource> musicInformationRetrievalController() const {
        return analysis_;
    }
    const std::vector<NotificationToken>& observers() const { return observers_; }

private:
    void progressReported(const Notification& notification);
    void finishReported(const Notification& notification);

    std::vector<NotificationToken> observers_;
    std::weak_ptr<ProgressDisplay> progressDisplay_;
    std::weak_ptr<AnalysisProgressSource> analysis_;
};

} // namespace orvo::ui
