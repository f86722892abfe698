/*
 * Makes blocking GET requests with libsoup, either into memory or into an open file descriptor.
 * Both entry points go through one fetch routine, which sets up a session for that request, checks
 * the headers and passes the body on chunk by chunk to a callback. Three limits apply along the
 * way: a timeout on silence, a deadline on the whole request, kept by a helper thread, and a cap
 * on the body size.
 */
#include "platform/updater_io.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/gobject_holder.h"

namespace tolm::platform::updater_io {

namespace {

// Cancels `cancellable` when `total` passes before `stop` is called: the
// session's own timeout only catches silence, not a trickle.
class Deadline {
  public:
    // Takes a reference of its own, so the thread can cancel at any moment of this object's life.
    Deadline(GCancellable* cancellable, std::chrono::seconds total)
        : cancellable_(G_CANCELLABLE(g_object_ref(cancellable))) {
        thread_ = std::thread([this, total] {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wake-ups, and against a stop that comes before
            // the thread starts to wait.
            if (!cv_.wait_for(lock, total, [this] { return stopped_; })) {
                // Set before the cancel, so a request that fails because of it already finds the
                // deadline expired.
                expired_ = true;
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    // Wakes the thread and joins it, so a request that ends early does not sit out the rest of its
    // time and the thread never outlives the members it uses.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

  private:
    gobj::Ref<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool expired_ = false;
    std::thread thread_;
};

// Released in reverse order: the stream, the message, the session, then the
// cancellable.
struct Request {
    gobj::Ref<GCancellable> cancellable;
    gobj::Ref<SoupSession> session;
    gobj::Ref<SoupMessage> message;
    gobj::Ref<GInputStream> stream;
};

std::string take_error(GError* error) {
    gobj::Error owned(error);
    return owned ? owned->message : "unknown error";
}

// Sends the request and reads the body in chunks, handing each to `sink`.
std::expected<unsigned, std::string> fetch(
    const std::string& url, const Options& options, const Limits& limits, std::string* content_type,
    bool need_success, const std::function<bool(const char*, std::size_t)>& sink) {
    Request r;
    // The session's timeout bounds connecting and every read alike; the
    // shorter of the two limits keeps both honest.
    const auto io = std::min(limits.connect, limits.idle);
    // With 10 seconds to connect and 30 idle, the session gets 10 for both.
    r.session = gobj::adopt(soup_session_new_with_options("timeout", static_cast<guint>(io.count()),
                                                          "user-agent",
                                                          "tolm-desktop/" TOLM_VERSION, nullptr));
    if (!options.ca_file.empty()) {
        GError* error = nullptr;
        auto db = gobj::adopt(g_tls_file_database_new(options.ca_file.c_str(), &error));
        if (!db)
            return std::unexpected("the update authority could not be read: " + take_error(error));
        // Server certificates are then checked against this file's authorities in place of the
        // system's.
        soup_session_set_tls_database(r.session.get(), db.get());
    }
    r.message = gobj::adopt(soup_message_new("GET", url.c_str()));
    if (!r.message) return std::unexpected("not a URL: " + url);
    if (!options.accept.empty())
        soup_message_headers_replace(soup_message_get_request_headers(r.message.get()), "Accept",
                                     options.accept.c_str());
    r.cancellable = gobj::adopt(g_cancellable_new());
    // The clock starts before the send, so connecting, waiting for headers and reading the body
    // all draw on the same total.
    Deadline deadline(r.cancellable.get(), limits.total);
    GError* error = nullptr;
    // Returns once the response headers are in; the body is still to be read from the stream.
    r.stream = gobj::adopt(
        soup_session_send(r.session.get(), r.message.get(), r.cancellable.get(), &error));
    if (!r.stream) {
        // A cancelled request fails with a general cancellation error, so the deadline is asked
        // first to give the real reason.
        if (deadline.expired()) return std::unexpected(std::string("the request took too long"));
        return std::unexpected(take_error(error));
    }
    const unsigned status = soup_message_get_status(r.message.get());
    if (content_type != nullptr) {
        const char* ct = soup_message_headers_get_content_type(
            soup_message_get_response_headers(r.message.get()), nullptr);
        *content_type = ct != nullptr ? ct : "";
    }
    if (need_success && (status < 200 || status > 299))
        return std::unexpected("the server answered " + std::to_string(status));
    const goffset declared =
        soup_message_headers_get_content_length(soup_message_get_response_headers(r.message.get()));
    // Refuses early, before any body is read. An answer that declares no length gives 0 here and
    // is held by the running count below.
    if (declared > 0 && static_cast<std::uint64_t>(declared) > limits.max_bytes)
        return std::unexpected(std::string("the answer is larger than allowed"));
    std::uint64_t total = 0;
    char buf[64 * 1024];
    for (;;) {
        const gssize n =
            g_input_stream_read(r.stream.get(), buf, sizeof buf, r.cancellable.get(), &error);
        if (n < 0) {
            if (deadline.expired())
                return std::unexpected(std::string("the request took too long"));
            return std::unexpected(take_error(error));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the chunk is handed on, so the sink never gets more than the limit. With
        // a limit of 100000 and two full chunks of 65536, the first is delivered and the second
        // refused at 131072.
        if (total > limits.max_bytes)
            return std::unexpected(std::string("the answer is larger than allowed"));
        if (!sink(buf, static_cast<std::size_t>(n)))
            return std::unexpected(std::string("could not store the answer"));
    }
    return status;
}

}  // namespace

std::expected<Reply, std::string> get(const std::string& url, const Options& options,
                                      const Limits& limits) {
    Reply reply;
    // Any HTTP status counts as a reply here: a 404 comes back with its body and content type for
    // the caller to judge.
    auto status = fetch(url, options, limits, &reply.content_type, false,
                        [&reply](const char* p, std::size_t n) {
                            reply.body.append(p, n);
                            return true;
                        });
    if (!status) return std::unexpected(status.error());
    reply.status = *status;
    return reply;
}

// Writes from the descriptor's current position and leaves it open. Only a 2xx answer reaches it,
// but a failure midway leaves the bytes written so far in place.
std::expected<std::uint64_t, std::string> download_to(const std::string& url,
                                                      const Options& options, const Limits& limits,
                                                      int fd) {
    std::uint64_t written = 0;
    auto status =
        fetch(url, options, limits, nullptr, true, [fd, &written](const char* p, std::size_t n) {
            // One write may take less than it was given: after 40000 of 65536 bytes, the loop goes
            // on with the remaining 25536.
            while (n > 0) {
                const ssize_t w = ::write(fd, p, n);
                if (w < 0 && errno == EINTR) continue;
                // Zero counts as failure too, or the loop could spin without progress; false ends
                // the fetch.
                if (w <= 0) return false;
                p += w;
                n -= static_cast<std::size_t>(w);
                written += static_cast<std::uint64_t>(w);
            }
            return true;
        });
    if (!status) return std::unexpected(status.error());
    return written;
}

}  // namespace tolm::platform::updater_io
