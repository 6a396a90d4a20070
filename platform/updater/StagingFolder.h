#pragma once

#include <string>

namespace corvane {

// A fresh hidden folder inside the installation (so that moving files from
// it into place is a rename on one file system), removed with everything in
// it when the object goes, unless kept.
class StagingFolder {
  public:
    // Made under parent; valid() is false (and error says why) when it could
    // not be made.
    explicit StagingFolder(const std::string& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    // Leaves the folder in place: it holds what a failed roll-back could not
    // put back.
    void keep() { kept_ = true; }

  private:
    std::string path_;
    std::string error_;
    bool kept_ = false;
};

} // namespace corvane
