/*
 * Runs one HTTP GET per call on a fresh libcurl easy handle, after a one-time process-wide library
 * setup. Each request gets its own Collector, which collectChunk fills either into a size-limited
 * body or, when a sink is given, straight into the sink. After the transfer the collector's flags
 * pick the failure message, and the HTTP status is reported whether or not the transfer succeeded.
 */
#include "CurlTransport.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <new>

namespace corvane {

namespace {

// curl_global_init is not thread-safe and must not run around every request;
// it runs once for the process, before the first handle is made.
CURLcode globalInitResult() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // Every later call returns the first result, so a failed initialisation fails every request.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    return result;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// The reply is collected as bytes; it is decoded only once the transfer is
// over, since a chunk may end inside a multi-byte character.
struct Collector {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    const CurlTransport::BodySink* sink = nullptr;
    bool stopped = false;
};

extern "C" size_t collectChunk(char* data, size_t size, size_t count, void* userData) {
    auto* collector = static_cast<Collector*>(userData);
    const size_t n = size * count;
    // With a sink the body stays empty and maxBytes is not checked; the sink's false or an
    // exception from it stops the transfer through the 0 return.
    if (collector->sink != nullptr) {
        try {
            collector->stopped = !(*collector->sink)(std::string_view(data, n));
        } catch (const std::exception&) {
            collector->stopped = true; // no exception may cross libcurl
        }
        return collector->stopped ? 0 : n;
    }
    // The check runs before appending, so a chunk that would push the body even one byte past
    // maxBytes is refused whole.
    if (collector->body.size() + n > collector->maxBytes) {
        collector->tooLarge = true;
        return 0; // anything but n ends the transfer with a write error
    }
    try {
        collector->body.append(data, n);
    } catch (const std::bad_alloc&) {
        collector->tooLarge = true;
        return 0;
    }
    return n;
}

TransferResult failed(std::string reason) {
    TransferResult result;
    result.failure = std::move(reason);
    return result;
}

} // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {}

TransferResult CurlTransport::get(const std::string& url) {
    return get(url, BodySink());
}

TransferResult CurlTransport::get(const std::string& url, const BodySink& sink) {
    if (const CURLcode init = globalInitResult(); init != CURLE_OK)
        return failed(std::string("libcurl could not be initialised: ") + curl_easy_strerror(init));
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return failed("libcurl could not create a handle");

    Collector collector;
    collector.maxBytes = options_.maxBodyBytes;
    // An empty std::function, as the one-argument get passes, means collecting into the body.
    if (sink)
        collector.sink = &sink;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    CURLcode rc = CURLE_OK;
    // Keeps only the first setopt error, so one check after all options reports the earliest
    // failure.
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK)
            rc = r;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectChunk));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str()));
    // Signals cannot interrupt name resolution safely in a threaded process.
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedLimit));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options_.lowSpeedTime.count())));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count())));
    if (rc != CURLE_OK)
        return failed(std::string("could not set up the request: ") + curl_easy_strerror(rc));

    rc = curl_easy_perform(h);
    TransferResult result;
    long status = 0;
    // Read even after a failed transfer, so a status that arrived before the failure is still
    // reported; 0 when none came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = status;
    if (rc != CURLE_OK) {
        // The collector's flags come first because libcurl reports both a stop and the size limit
        // as a generic write error.
        result.failure = collector.stopped        ? "stopped by its receiver"
                         : collector.tooLarge     ? "the reply is larger than the limit"
                         : errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                  : std::string(curl_easy_strerror(rc));
        return result;
    }
    // ok means the reply arrived whole; a 404 or 500 is still ok, with its status set.
    result.ok = true;
    result.body = std::move(collector.body);
    return result;
}

} // namespace corvane
