// Sheets and presenters: window-modal alerts (with a "don't ask again" box),
// save panels with an accessory area, error presentation and opening URLs.
//
// Each is an interface with a Qt implementation (window-modal dialogs that
// return at once and call the completion later) and a recording fake that
// tests install with setShared and answer by hand. Completions run on the
// main thread. Main thread only.
#pragma once

#include "platform/foundation/Error.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace orvo::ui {

// Button responses: the first button returns 1000, the second 1001, ...
inline constexpr long kAlertFirstButtonReturn = 1000;
inline constexpr long kAlertSecondButtonReturn = 1001;
inline constexpr long kAlertThirdButtonReturn = 1002;
inline constexpr long kModalResponseOK = 1;
inline constexpr long kModalResponseCancel = 0;

struct Alert {
    enum class Style { Warning, Informational, Critical };
    Style style = Style::Warning;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons; // empty = one "OK" button
    bool showsSuppressionButton = false;
    std::string suppressionButtonTitle = "Do not show this message again";
};

class AlertPresenter {
public:
    using Completion = std::function<void(long response, bool suppressed)>;
    virtual ~AlertPresenter() = default;
    // As a sheet on `window` (application-modal when null).
    virtual void beginSheet(QWidget* window, const Alert& alert, Completion completion) = 0;

    static AlertPresenter& shared();
    // Installs a presenter (not owned); null restores the Qt one.
    static void setShared(AlertPresenter* presenter);
};

class QtAlertPresenter : public AlertPresenter {
public:
    void beginSheet(QWidget* window, const Alert& alert, Completion completion) override;
};

class RecordingAlertPresenter : public AlertPresenter {
public:
    struct Request {
        QPointer<QWidget> window;
        Alert alert;
        Completion completion;
    };
    void beginSheet(QWidget* window, const Alert& alert, Completion completion) override;
    std::vector<Request> requests;
    // Answers the oldest open request.
    void respond(long response, bool suppressed = false);
};

// What an accessory may change on a save panel while it is open (the
// export format pop-up changes the allowed type). The presenter of the open
// panel listens; without one the handle only keeps the list.
class SavePanelHandle {
public:
    explicit SavePanelHandle(std::vector<std::string> allowedFileTypes = {})
        : allowedFileTypes_(std::move(allowedFileTypes)) {}
    const std::vector<std::string>& allowedFileTypes() const { return allowedFileTypes_; }
    void setAllowedFileTypes(std::vector<std::string> types) {
        allowedFileTypes_ = std::move(types);
        if (listener_) listener_(allowedFileTypes_);
    }
    // For presenters: told of every change until cleared (empty function).
    void setListener(std::function<void(const std::vector<std::string>&)> listener) {
        listener_ = std::move(listener);
    }

private:
    std::vector<std::string> allowedFileTypes_;
    std::function<void(const std::vector<std::string>&)> listener_;
};

struct SavePanel {
    std::string title;
    std::string message;
    std::string prompt;               // the save button's title
    std::string nameFieldStringValue; // proposed file name
    std::string directory;
    std::vector<std::string> allowedFileTypes; // suffixes without the dot; the first is added when missing
    QWidget* accessoryView = nullptr;          // shown under the file area; the panel takes it
    // When set, its allowed types replace allowedFileTypes while the panel is open.
    std::shared_ptr<SavePanelHandle> handle;
};

class SavePanelPresenter {
public:
    using Completion = std::function<void(long response, const std::string& path)>;
    virtual ~SavePanelPresenter() = default;
    virtual void beginSheet(QWidget* window, const SavePanel& panel, Completion completion) = 0;

    static SavePanelPresenter& shared();
    static void setShared(SavePanelPresenter* presenter);
};

class QtSavePanelPresenter : public SavePanelPresenter {
public:
    void beginSheet(QWidget* window, const SavePanel& panel, Completion completion) override;
};

class RecordingSavePanelPresenter : public SavePanelPresenter {
public:
    struct Request {
        QPointer<QWidget> window;
        SavePanel panel;
        Completion completion;
    };
    void beginSheet(QWidget* window, const SavePanel& panel, Completion completion) override;
    std::vector<Request> requests;
    void respond(long response, const std::string& path);
};

// An open panel choosing one existing file.
struct OpenPanel {
    std::string title;
    std::string directory;                     // where it starts; empty: the last place
    std::vector<std::string> allowedFileTypes; // suffixes without the dot; empty: any file
};

class OpenPanelPresenter {
public:
    // response kModalResponseOK with the chosen path, or kModalResponseCancel.
    using Completion = std::function<void(long response, const std::string& path)>;
    virtual ~OpenPanelPresenter() = default;
    virtual void beginSheet(QWidget* window, const OpenPanel& panel, Completion completion) = 0;

    static OpenPanelPresenter& shared();
    static void setShared(OpenPanelPresenter* presenter);
};

class QtOpenPanelPresenter : public OpenPanelPresenter {
public:
    void beginSheet(QWidget* window, const OpenPanel& panel, Completion completion) override;
};

class RecordingOpenPanelPresenter : public OpenPanelPresenter {
public:
    struct Request {
        QPointer<QWidget> window;
        OpenPanel panel;
        Completion completion;
    };
    void beginSheet(QWidget* window, const OpenPanel& panel, Completion completion) override;
    std::vector<Request> requests;
    void respond(long response, const std::string& path);
};

// The path with the panel's first allowed suffix added when it has none of
// them (compared without case).
std::string pathWithAllowedSuffix(const std::string& path, const std::vector<std::string>& allowedFileTypes);

class ErrorPresenter {
public:
    virtual ~ErrorPresenter() = default;
    // As a sheet on `window`, or application-modal when null. The
    // completion (may be empty) runs once the user dismissed it.
    virtual void presentError(const Error& error, QWidget* window, std::function<void()> completion = {}) = 0;

    static ErrorPresenter& shared();
    static void setShared(ErrorPresenter* presenter);
};

class QtErrorPresenter : public ErrorPresenter {
public:
    void presentError(const Error& error, QWidget* window, std::function<void()> completion) override;
};

class RecordingErrorPresenter : public ErrorPresenter {
public:
    struct Presented {
        Error error;
        QPointer<QWidget> window;
        bool modalToApplication;
    };
    void presentError(const Error& error, QWidget* window, std::function<void()> completion) override;
    std::vector<Presented> presented;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openURL(const std::string& url) = 0;

    static UrlOpener& shared();
    static void setShared(UrlOpener* opener);
};

class QtUrlOpener : public UrlOpener {
public:
    bool openURL(const std::string& url) override;
};

class RecordingUrlOpener : public UrlOpener {
public:
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace orvo::ui
