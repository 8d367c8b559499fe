/*
 * Turns one GET into at most one report, whichever event ends it first: a reply signal, the
 * deadline or a cancel. fetch() puts what a transfer needs in a State owned by the returned
 * FeedRequest; the signal and timer lambdas hold it only weakly, so dropping the request ends the
 * transfer. The handlers gather bytes in State::body and end through State::finish(), where the
 * first outcome wins. The caller must keep the request until the completion has run.
 */
#include "platform/updates/FeedFetcher.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace orvo::updates {

struct FeedRequest::State {
    FeedFetcher::Completion completion;
    QPointer<QNetworkReply> reply;
    QTimer deadline;
    QByteArray body;
    bool finished = false;

    // Ends the request once: tears the transfer down, then reports.
    void finish(std::optional<QByteArray> result, QString failure) {
        if (finished) return;
        // Set before the completion runs, so isFinished() already answers true inside it and a
        // completion that drops its FeedRequest finds cancel() doing nothing.
        finished = true;
        deadline.stop();
        if (reply) {
            // Disconnected first because abort() can emit finished() itself. deleteLater() is
            // needed because this often runs inside one of the reply's own signals.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
            reply = nullptr;
        }
        auto report = std::move(completion);
        completion = nullptr;
        if (report) report(std::move(result), std::move(failure));
    }
};

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

bool FeedFetcher::isAllowedAddress(const QUrl& url, bool allowLoopbackHttp) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == QStringLiteral("https")) return true;
    return allowLoopbackHttp && url.scheme() == QStringLiteral("http") && isLoopbackHost(url.host());
}

FeedFetcher::FeedFetcher(FeedLimits limits)
    : limits_(limits), manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

FeedFetcher::~FeedFetcher() = default;

std::shared_ptr<FeedRequest> FeedFetcher::fetch(const QUrl& url, Completion completion) {
    auto state = std::make_shared<FeedRequest::State>();
    state->completion = std::move(completion);
    std::shared_ptr<FeedRequest> request(new FeedRequest(state));
    std::weak_ptr<FeedRequest::State> weak = state;

    if (!isAllowedAddress(url, limits_.allowLoopbackHttp)) {
        // Posted rather than called, so the completion never runs before the caller holds the
        // request.
        QTimer::singleShot(0, [weak] {
            if (auto s = weak.lock()) s->finish(std::nullopt, QStringLiteral("refused address (https only)"));
        });
        return request;
    }

    QNetworkRequest networkRequest(url);
    networkRequest.setMaximumRedirectsAllowed(3);
    networkRequest.setRawHeader("Accept", "application/json");
    if (url.scheme() == QStringLiteral("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Set explicitly so that a changed process-wide default cannot turn certificate checking
        // off.
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        networkRequest.setSslConfiguration(tls);
    }
    QNetworkReply* reply = manager_->get(networkRequest);
    state->reply = reply;
    const std::int64_t cap = limits_.maxBytes;

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, reply, cap] {
        auto s = weak.lock();
        if (!s) return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the cap ends the transfer early; the header may be absent, so the
        // handlers below count real bytes too.
        if (length.isValid() && length.toLongLong() > cap)
            s->finish(std::nullopt, QStringLiteral("response larger than %1 bytes").arg(cap));
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [weak, reply, cap] {
        auto s = weak.lock();
        if (!s) return;
        // Counted before reading: with the default cap of 262144, 262000 bytes held plus 200
        // waiting is refused, while exactly 262144 passes.
        if (s->body.size() + reply->bytesAvailable() > cap) {
            s->finish(std::nullopt, QStringLiteral("response larger than %1 bytes").arg(cap));
            return;
        }
        s->body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, cap] {
        auto s = weak.lock();
        if (!s) return;
        if (reply->error() != QNetworkReply::NoError) {
            s->finish(std::nullopt, reply->errorString());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply can end without a network error and still carry no document, as a 204 does.
        if (status != 200) {
            s->finish(std::nullopt, QStringLiteral("HTTP status %1").arg(status));
            return;
        }
        // Picks up bytes not yet taken by the readyRead handler, hence another size check.
        s->body += reply->readAll();
        if (s->body.size() > cap) {
            s->finish(std::nullopt, QStringLiteral("response larger than %1 bytes").arg(cap));
            return;
        }
        QByteArray body = std::move(s->body);
        s->finish(std::move(body), {});
    });

    state->deadline.setSingleShot(true);
    QObject::connect(&state->deadline, &QTimer::timeout, reply, [weak, ms = limits_.timeout.count()] {
        if (auto s = weak.lock()) s->finish(std::nullopt, QStringLiteral("no complete answer within %1 ms").arg(ms));
    });
    // Started once and not extended by progress, so a feed that trickles in is cut off too.
    state->deadline.start(std::chrono::milliseconds(limits_.timeout));
    return request;
}

FeedRequest::FeedRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

FeedRequest::~FeedRequest() { cancel(); }

void FeedRequest::cancel() {
    if (!state_ || state_->finished) return;
    // Cleared first so that finish() tears the transfer down without reporting.
    state_->completion = nullptr;
    state_->finish(std::nullopt, {});
}

bool FeedRequest::isFinished() const { return !state_ || state_->finished; }

} // namespace orvo::updates
