/*
 * Every path is answered by one handler that runs on the server's threads. Under mutex_ it copies
 * the reply set for that path and counts the request, so set() may replace replies while requests
 * are in flight. A held reply's content provider blocks on released_ until release() sets open_,
 * which then stays true, so later holds do not wait. The destructor releases before members go,
 * and server_ is declared last, so it is destroyed first.
 */
#pragma once

#include "tests/service/LocalHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace corvane::testing {

// A loopback HTTP server whose replies a test sets by path at any time.
// cutAfter > 0 announces the whole body but sends only that many bytes and
// drops the connection; holdAfter > 0 sends that many bytes, then waits until
// the test calls release().
class FeedServer {
  public:
    // cutAfter and holdAfter count bytes from the start of body; zero in both sends body whole.
    struct Reply {
        int status = 200;
        std::string contentType = "application/octet-stream";
        std::string body;
        std::size_t cutAfter = 0;
        std::size_t holdAfter = 0;
    };

    FeedServer() {
        server_.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) {
                Reply reply;
                {
                    std::lock_guard lock(mutex_);
                    auto it = replies_.find(request.path);
                    // An unset path gets a 404 and is not counted in requests().
                    if (it == replies_.end()) {
                        response.status = 404;
                        response.set_content("<html><body>Not Found</body></html>", "text/html");
                        return;
                    }
                    // Copied under the lock, so a later set() cannot change a reply already being
                    // sent.
                    reply = it->second;
                    ++requests_[request.path];
                }
                response.status = reply.status;
                if (reply.cutAfter == 0 && reply.holdAfter == 0) {
                    response.set_content(reply.body, reply.contentType);
                    return;
                }
                response.set_content_provider(
                    reply.body.size(), reply.contentType,
                    [this, body = reply.body, cut = reply.cutAfter,
                     hold = reply.holdAfter](size_t offset, size_t, httplib::DataSink& sink) {
                        // Waits at most 30 seconds; on timeout the body goes on as if released.
                        if (hold != 0 && offset >= hold) {
                            std::unique_lock lock(mutex_);
                            released_.wait_for(lock, std::chrono::seconds(30),
                                               [this] { return open_; });
                        }
                        const std::size_t end = cut != 0 ? cut : body.size();
                        if (offset >= end)
                            return false; // drops the connection mid-body
                        // With a 10-byte body and hold 4, the first call writes bytes 0-4 and the
                        // next, at offset 4, waits and then writes 4-10; with cut 4 instead, the
                        // call at offset 4 returns false.
                        const std::size_t upTo = hold != 0 && offset < hold ? hold : end;
                        sink.write(body.data() + offset, upTo - offset);
                        return true;
                    });
            });
        server_.start();
    }

    ~FeedServer() { release(); } // before the server waits for its handlers

    // Lets every held reply go on.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

    void set(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        // A path never requested reads as 0, which operator[] also inserts.
        return requests_[path];
    }
    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> requests_;
    std::condition_variable released_;
    bool open_ = false;
    LocalHttpServer server_;
};

} // namespace corvane::testing
