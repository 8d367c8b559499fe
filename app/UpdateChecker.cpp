/*
 * Starts update and news checks, by schedule or on request, and shows their results in message
 * boxes. The constructor derives both feed addresses and builds the one delegate the checks share;
 * startSchedule sets two timers per kind, and a tick goes through startCheck, as does the user's
 * own request. A scheduled check is held in its Schedule's current, an asked one in askedChecks_
 * until a block on the main queue removes it. A controller must come from make, because timers and
 * completions reach it through weak_from_this.
 */
#include "app/UpdateChecker.h"

#include "app/ProductSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/Log.h"

#include <QMessageBox>

#include <algorithm>

namespace orvo {

namespace {

// Adds a slash only where the path lacks one: "/products/orvo" with "appcast" and "v3" becomes
// "/products/orvo/appcast/v3". The URL is taken by value, so the caller's base stays as it was.
QUrl appended(QUrl base, std::initializer_list<const char*> components) {
    QString path = base.path();
    for (const char* component : components) {
        if (!path.endsWith(u'/')) path += u'/';
        path += QString::fromUtf8(component);
    }
    base.setPath(path);
    return base;
}

// The two functions load and save the shown ids. Both capture the shared pointer, so the defaults
// live at least as long as the ledger.
updates::StandardUpdateCheckDelegate::NewsLedger ledgerIn(const std::shared_ptr<UserDefaults>& defaults) {
    return {
        [defaults] {
            std::set<std::string> shown;
            // A missing key gives an empty set, and list entries that are not strings are skipped.
            if (auto list = defaults->arrayForKey(kShownNewsIdentifiersKey))
                for (const PlistValue& value : *list)
                    if (value.string()) shown.insert(*value.string());
            return shown;
        },
        [defaults](const std::set<std::string>& shown) {
            PlistValue::Array list;
            // The set iterates in ascending order, so the erase below drops the lowest ids: of
            // 103, the first 3 go.
            for (const std::string& id : shown) list.emplace_back(id);
            // The newest items are the ones worth remembering; ids sort by
            // date in our feed, so keep the last 100.
            if (list.size() > 100) list.erase(list.begin(), list.end() - 100);
            defaults->setObject(PlistValue(std::move(list)), kShownNewsIdentifiersKey);
        },
    };
}

} // namespace

PlistValue::Dictionary updateDefaultsToRegister(std::int64_t runCount, const ProductSettings& settings) {
    PlistValue::Dictionary values;
    // From the fourth run on the key is left out of the result; the controller's predicate reads
    // an absent key as checks being on.
    if (runCount <= 3) values[kUpdateAutomaticChecksKey] = PlistValue(false);
    values[kUpdateFeedURLKey] = PlistValue("https://" + settings.feedHostSetting() + "/products/Orvo/appcast-3.0.xml");
    return values;
}

QUrl UpdateCheckController::feedBaseURL(const ProductSettings& settings) {
    auto host = settings.feedHost();
    // The empty URL makes the constructor leave both feed addresses empty, which startCheck tests
    // before it creates a check.
    if (!host) return {};
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(QString::fromStdString(*host));
    base.setPath(QStringLiteral("/products/orvo"));
    return base;
}

std::shared_ptr<UpdateCheckController> UpdateCheckController::make(Options options) {
    // The constructor is private, so make_shared cannot call it. Handing the object to a
    // shared_ptr here is also what makes weak_from_this work later.
    return std::shared_ptr<UpdateCheckController>(new UpdateCheckController(std::move(options)));
}

std::shared_ptr<UpdateCheckController> UpdateCheckController::makeForProgram(const ProductSettings& settings) {
    Options options;
    options.feedBase = feedBaseURL(settings);
    options.currentVersion = ORVO_VERSION;
    options.presenter = std::make_shared<MessageBoxUpdatePresenter>();
    return make(std::move(options));
}

UpdateCheckController::UpdateCheckController(Options options) : options_(std::move(options)) {
    if (!options_.defaults) options_.defaults = UserDefaults::standardUserDefaults();
    if (!options_.feedBase.isEmpty()) {
        const QUrl appcast = appended(options_.feedBase, {"appcast", "v3"});
        updateURL_ = appended(appcast, {"latest.json"});
        newsURL_ = appended(appcast, {"news.json"});
    }
    // The predicate reads the setting anew at each call. Only a key that is present and reads
    // false turns automatic checks off; an absent key, or defaults that are gone, count as on.
    std::weak_ptr<UserDefaults> defaults = options_.defaults;
    updateCheckDelegate_ = std::make_shared<updates::StandardUpdateCheckDelegate>(
        updateURL_, newsURL_, options_.currentVersion, options_.presenter, options_.limits,
        ledgerIn(options_.defaults), [defaults] {
            auto d = defaults.lock();
            return !d || !d->has(kUpdateAutomaticChecksKey) || d->boolForKey(kUpdateAutomaticChecksKey);
        });
}

// The list keeps the check alive, since its completion holds it only weakly. Several asked checks
// can run side by side; without a feed address startCheck returns null and nothing is stored.
void UpdateCheckController::checkForUpdates() {
    auto check = startCheck(false, true);
    if (check) askedChecks_.push_back(std::move(check));
}

// A scheduled check stays in current after it has finished, until the next tick, so a non-null
// pointer alone does not mean that it is running.
bool UpdateCheckController::isChecking() const {
    const auto running = [](const std::shared_ptr<updates::UpdateCheck>& check) { return check && check->isRunning(); };
    return running(updates_.current) || running(news_.current) || std::any_of(askedChecks_.begin(), askedChecks_.end(), running);
}

void UpdateCheckController::performScheduledUpdateChecks() { startSchedule(updates_, kUpdateFirstDelay, false); }

void UpdateCheckController::performScheduledNewsChecks() { startSchedule(news_, kNewsFirstDelay, true); }

// Both timers start counting now and share one handler: updates tick after 10 s, then at 43200 s,
// 86400 s and so on from this call. The handler is weak because the controller owns the timers,
// and a strong capture would form a cycle. Calling this again for the same schedule replaces its
// timers.
void UpdateCheckController::startSchedule(Schedule& schedule, std::chrono::seconds firstDelay, bool news) {
    std::weak_ptr<UpdateCheckController> weak = weak_from_this();
    auto handler = [weak, news] {
        if (auto self = weak.lock()) self->tick(news);
    };
    auto queue = mainQueue().shared_from_this();
    schedule.first = DispatchTimer::make(queue, options_.clock);
    schedule.first->setEventHandler(handler);
    schedule.first->schedule(firstDelay, DispatchInterval::zero(), std::chrono::seconds(1));
    schedule.repeating = DispatchTimer::make(queue, options_.clock);
    schedule.repeating->setEventHandler(handler);
    schedule.repeating->schedule(kCheckInterval, kCheckInterval, std::chrono::seconds(60));
}

void UpdateCheckController::tick(bool news) {
    Schedule& schedule = news ? news_ : updates_;
    // The new check replaces an unfinished one of the previous tick.
    if (schedule.current) schedule.current->cancel();
    schedule.current = startCheck(news, false);
}

// Shared by ticks and the user's request; userAsked matters for update checks and for the message
// when no feed is configured. The caller must store the returned check to keep it alive.
std::shared_ptr<updates::UpdateCheck> UpdateCheckController::startCheck(bool news, bool userAsked) {
    if (updateURL_.isEmpty()) {
        // The shipped state until the product's feed exists: not an error.
        logInfo(news ? "News check skipped: no feed address is configured"
                     : "Update check skipped: no feed address is configured");
        // A scheduled check skips with just the log line; a user who asked gets an answer on
        // screen as well.
        if (userAsked && options_.presenter) options_.presenter->announceCheckFailed();
        return nullptr;
    }
    auto check = std::make_shared<updates::UpdateCheck>(updateCheckDelegate_);
    std::weak_ptr<UpdateCheckController> weak = weak_from_this();
    // Weak, so that the completion given to the check does not make the check own itself.
    std::weak_ptr<updates::UpdateCheck> weakCheck = check;
    auto completion = [weak, weakCheck] {
        // Drop a finished user-asked check (later, off the check's own stack).
        mainQueue().async([weak, weakCheck] {
            auto self = weak.lock();
            if (!self) return;
            auto finished = weakCheck.lock();
            // Scheduled checks come through here too but match nothing in the list. If the check
            // is already gone, finished is null and nothing is erased, as the list holds no null
            // entries.
            std::erase_if(self->askedChecks_, [&](const auto& c) { return c == finished; });
        });
    };
    if (news)
        check->checkForNews(completion);
    else
        check->checkForUpdates(userAsked, completion);
    return check;
}

QMessageBox* MessageBoxUpdatePresenter::makeNewsBox(const updates::NewsItem& item) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(item.title.empty() ? "Orvo News" : item.title),
                                QString::fromStdString(item.text), QMessageBox::Ok);
    // QMessageBox guesses the format by default and would render text that looks like HTML.
    box->setTextFormat(Qt::PlainText);
    return box;
}

QMessageBox* MessageBoxUpdatePresenter::makeUpdateBox(const updates::VersionFeed& newer,
                                                      const std::string& currentVersion) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the feed's version
    // string is not replaced in turn.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                                QStringLiteral("Orvo %1 is available. You are using version %2.")
                                    .arg(QString::fromStdString(newer.version), QString::fromStdString(currentVersion)),
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    if (!newer.notes.empty()) box->setInformativeText(QString::fromStdString(newer.notes));
    // The informative text takes the main text's format; set it explicitly.
    box->setTextFormat(Qt::PlainText);
    return box;
}

namespace {
// The boxes have no parent; the delete-on-close attribute frees them, so callers must not keep the
// pointer. show() returns at once and the program runs on while the box is open.
void showLater(QMessageBox* box) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
} // namespace

void MessageBoxUpdatePresenter::announceUpdate(const updates::VersionFeed& newer, const std::string& currentVersion, bool) {
    showLater(makeUpdateBox(newer, currentVersion));
}

void MessageBoxUpdatePresenter::announceUpToDate(const std::string& currentVersion) {
    showLater(new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                              QStringLiteral("You are using the newest version of Orvo (%1).")
                                  .arg(QString::fromStdString(currentVersion)),
                              QMessageBox::Ok));
}

void MessageBoxUpdatePresenter::announceCheckFailed() {
    showLater(new QMessageBox(QMessageBox::Warning, QStringLiteral("Software Update"),
                              QStringLiteral("Orvo could not check for updates. Please try again later."),
                              QMessageBox::Ok));
}

void MessageBoxUpdatePresenter::showNews(const updates::NewsItem& item) { showLater(makeNewsBox(item)); }

} // namespace orvo
