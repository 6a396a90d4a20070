/*
 * Lets the updater download through CurlTransport once each address passes
 * ServiceEndpoints::refusal.
 */
#include "CurlUpdateFetcher.h"

#include "RtmService.h"

namespace corvane {

CurlUpdateFetcher::CurlUpdateFetcher(CurlTransportOptions options)
    : transport_(std::move(options)) {}

FetchResult CurlUpdateFetcher::fetch(const std::string& url, const Sink& sink) {
    // A non-empty refusal returns before any transfer, with status 0 and the reason in the
    // message.
    if (const std::string refusal = ServiceEndpoints::refusal(url); !refusal.empty())
        return {false, "the address " + url + " was refused: " + refusal, 0};
    TransferResult result = transport_.get(url, sink);
    return {result.ok, std::move(result.failure), result.httpStatus};
}

} // namespace corvane
