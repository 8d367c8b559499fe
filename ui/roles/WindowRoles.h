// Roles of the document and the window that the window's strips (transport
// bar, song header) program against. The document and the window
// controller adopt them; tests supply fakes.
// Only the members the strips use are declared here.
//
// Threads: main thread only. Ownership: the strips hold every role weakly.
#pragma once

#include "platform/foundation/Observable.h"

namespace orvo {

// The window controller's modifier-key state: YES while Alt is held.
class OrvoControlStatus : public virtual Observable {
public:
    static constexpr const char* kDisplayAlternateControlsKey = "displayAlternateControls";
    ~OrvoControlStatus() override = default;
    virtual bool displayAlternateControls() const = 0;
};

// The document's viewport: zoom and spectrogram intensity (0 to 1) and
// whether the song settings are shown; all observable.
class OrvoViewportControl : public virtual Observable {
public:
    static constexpr const char* kZoomLevelKey = "zoomLevel";
    static constexpr const char* kIntensityKey = "intensity";
    static constexpr const char* kEffectsVisibleKey = "effectsVisible";
    ~OrvoViewportControl() override = default;
    virtual double zoomLevel() const = 0;
    virtual void setZoomLevel(double level) = 0;
    virtual double intensity() const = 0;
    virtual void setIntensity(double intensity) = 0;
    virtual bool effectsVisible() const = 0;
};

// The document as the window sees it: whether the song settings are shown,
// the same flag of the document as OrvoViewportControl::effectsVisible.
class OrvoDocumentWindowControl : public virtual Observable {
public:
    static constexpr const char* kEffectsVisibleKey = "effectsVisible";
    ~OrvoDocumentWindowControl() override = default;
    virtual bool effectsVisible() const = 0;
};

// The background analysis as its progress display sees it: the fraction of
// its steps done, and the two notifications it posts (object: the analysis
// controller; user info: "description", the text of the step). The document
// answers it for its analysis controller (analysis/AnalysisController.h).
class AnalysisProgressSource {
public:
    static constexpr const char* kProgressNotification = "OrvoMusicInformationRetrievalProgressNotification";
    static constexpr const char* kDidFinishProcessingNotification =
        "OrvoMusicInformationRetrievalDidFinishProcessingNotification";
    virtual ~AnalysisProgressSource() = default;
    virtual double progress() const = 0;
};

} // namespace orvo
