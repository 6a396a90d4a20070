#pragma once

#include <cstddef>
#include <string>

namespace corvane::bench {

// A compact rtm.tasks.getList reply with seriesCount task series spread over
// lists lists, the same for the same arguments: about 4 MB per 10,000 series,
// some names non-ASCII, some URLs with escaped slashes as the service sends
// them.
std::string rtmTasksReply(std::size_t seriesCount, std::size_t lists);

} // namespace corvane::bench
