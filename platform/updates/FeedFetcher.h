// Fetches one small feed document over the network: https only (plain http
// only to a loopback host, and only when the caller allows it, as tests do),
// certificate checks on, redirects never to a less safe scheme, a cap on the
// response size and an overall time-out. The body is handed over whole or
// not at all.
//
// Threads: main thread only (QNetworkAccessManager); completions run there.
// Ownership: a FeedRequest aborts its transfer when the last reference goes
// and then never calls its completion.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvo::updates {

struct FeedLimits {
    std::int64_t maxBytes = 256 * 1024;
    std::chrono::milliseconds timeout{20000};
    bool allowLoopbackHttp = false; // tests only
};

class FeedRequest;

class FeedFetcher {
public:
    // `body` is set on success; otherwise `failure` says what went wrong in
    // plain words (no body text).
    using Completion = std::function<void(std::optional<QByteArray> body, QString failure)>;

    explicit FeedFetcher(FeedLimits limits = {});
    ~FeedFetcher();
    FeedFetcher(const FeedFetcher&) = delete;
    FeedFetcher& operator=(const FeedFetcher&) = delete;

    const FeedLimits& limits() const { return limits_; }

    // Starts the transfer. A refused address completes at once (on the next
    // turn of the event loop) with a failure.
    std::shared_ptr<FeedRequest> fetch(const QUrl& url, Completion completion);

    // https with a host, or (when allowed) http to localhost / 127.0.0.0/8 / ::1.
    static bool isAllowedAddress(const QUrl& url, bool allowLoopbackHttp);

private:
    FeedLimits limits_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

class FeedRequest {
public:
    ~FeedRequest();
    FeedRequest(const FeedRequest&) = delete;
    FeedRequest& operator=(const FeedRequest&) = delete;
    // Aborts; the completion is not called afterwards.
    void cancel();
    bool isFinished() const;

private:
    friend class FeedFetcher;
    struct State;
    explicit FeedRequest(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace orvo::updates
