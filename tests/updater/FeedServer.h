#pragma once

#include "tests/service/LocalHttpServer.h"

#include <map>
#include <mutex>
#include <string>

namespace corvane::testing {

// A loopback HTTP server whose replies a test sets by path at any time.
// cutAfter > 0 announces the whole body but sends only that many bytes and
// drops the connection.
class FeedServer {
  public:
    struct Reply {
        int status = 200;
        std::string contentType = "application/octet-stream";
        std::string body;
        std::size_t cutAfter = 0;
    };

    FeedServer() {
        server_.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) {
                Reply reply;
                {
                    std::lock_guard lock(mutex_);
                    auto it = replies_.find(request.path);
                    if (it == replies_.end()) {
                        response.status = 404;
                        response.set_content("<html><body>Not Found</body></html>", "text/html");
                        return;
                    }
                    reply = it->second;
                    ++requests_[request.path];
                }
                response.status = reply.status;
                if (reply.cutAfter == 0) {
                    response.set_content(reply.body, reply.contentType);
                    return;
                }
                response.set_content_provider(reply.body.size(), reply.contentType,
                                              [body = reply.body, cut = reply.cutAfter](
                                                  size_t offset, size_t, httplib::DataSink& sink) {
                                                  if (offset >= cut)
                                                      return false; // drops the connection mid-body
                                                  sink.write(body.data() + offset, cut - offset);
                                                  return true;
                                              });
            });
        server_.start();
    }

    void set(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }
    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> requests_;
    LocalHttpServer server_;
};

} // namespace corvane::testing
