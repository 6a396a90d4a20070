#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Lowercase hexadecimal MD5 digest, the form the service's request signatures take.
class MD5Gen {
  public:
    // Digest of all bytes of text (a UTF-8 string); 32 lowercase hex digits.
    static std::string returnMD5Hash(std::string_view text);
};

} // namespace corvane
