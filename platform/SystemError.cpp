#include "SystemError.h"

#include <cstring>

namespace corvane {

std::string SystemError::message() const {
    return what + " " + path + ": " + errnoText(code);
}

std::string errnoText(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

} // namespace corvane
