/*
 * Builds what the updater tests publish and install into. base64 wraps OpenSSL's block encoder.
 * KeyPair makes an Ed25519 key whose raw public key and signatures come out in that base64.
 * makeTarball turns a list of TarEntry into gzip-compressed tar bytes held in memory, and
 * writeFile, readWhole and infoPlist lay out an installation on disk. A test typically writes an
 * old installation, signs a tarball with the KeyPair whose public key sits in the installed
 * Info.plist, and compares snapshot pictures taken before and after to show what changed.
 */
#pragma once

// What the updater's tests publish and install into: an Ed25519 key pair,
// release tarballs written with libarchive (unsafe entries included), a
// temporary installation, and a picture of a folder tree to compare.

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace corvane::testing {

inline std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
    // NUL, so the buffer gets one extra byte; a 32-byte key needs 4*((32+2)/3)+1 = 45 bytes, and n
    // comes back as 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // Drops the NUL, leaving only the encoded characters; empty input gives an empty string.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class KeyPair {
  public:
    // The key is generated once per object, and publicKeyBase64 and every sign call use this same
    // pair, so a test that puts publicKeyBase64 into an Info.plist can verify what sign returned.
    KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!key_)
            throw std::runtime_error("no Ed25519 key");
    }
    std::string publicKeyBase64() const {
        // An Ed25519 raw public key is 32 bytes; length comes back as the number of bytes written.
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return base64(std::string_view(reinterpret_cast<char*>(raw), length));
    }
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        // Ed25519 signatures are 64 bytes. The digest arguments are null because Ed25519 signs the
        // whole message in one pass, which is why EVP_DigestSign is called once instead of update
        // and final.
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return base64(std::string_view(reinterpret_cast<char*>(signature), length));
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};

  public:
    KeyPair(const KeyPair&) = delete;
};

// One entry of a test tarball.
struct TarEntry {
    // Besides plain files, the other kinds let tests build entries that the updater must handle or
    // refuse.
    enum class Kind { File, Folder, Symlink, Hardlink, CharDevice };
    std::string path;
    std::string content; // the file's bytes, or the link's target
    Kind kind = Kind::File;
    // Permission bits only; the entry's type comes from kind.
    int mode = 0644;
};

inline std::string makeTarball(const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    // Output is gzip over a pax-restricted tar, the same shape as a .tar.gz release.
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // Written into a string that grows: a release may hold a whole program.
    std::string out;
    // The write callback appends each block libarchive hands over to out and reports all of it
    // written; a string needs no open or close callback.
    archive_write_open(
        writer.get(), &out, nullptr,
        [](archive*, void* target, const void* bytes, size_t length) -> la_ssize_t {
            static_cast<std::string*>(target)->append(static_cast<const char*>(bytes), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const TarEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        // A fixed modification time keeps the tar headers the same on every run.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // Only File entries get a size, and only they get data written below; every other kind
            // is a header alone.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.content.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            // A hard link is a regular-file header that names content as the path it links to.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.content.c_str());
            break;
        case TarEntry::Kind::CharDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        // A rejected header aborts the whole tarball with libarchive's message instead of
        // returning a partial one.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (e.kind == TarEntry::Kind::File && !e.content.empty())
            archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
    // Closing flushes the gzip trailer into out, so the string is complete only after this call.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    return out;
}

inline void writeFile(const std::string& path, std::string_view content, int mode = 0644) {
    // Missing parent folders are made first, so a deep path such as libexec/corvane/corvaneHelper
    // needs no setup.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // The mode is applied after writing and replaces the bits outright, so the process umask does
    // not alter them.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened reads as an empty string instead of throwing.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string infoPlist(const std::string& version, const std::string& publicKey,
                             const std::string& feedUrl) {
    // Values are inserted as given; an empty publicKey yields an empty SUPublicEDKey string, which
    // tests use for an installation without a key.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" +
           version + "</string>\n\t<key>SUFeedURL</key>\n\t<string>" + feedUrl +
           "</string>\n\t<key>SUPublicEDKey</key>\n\t<string>" + publicKey +
           "</string>\n</dict>\n</plist>\n";
}

// Every file, link and folder under root: path → kind, mode and content (or
// link target), so two pictures compare equal only when nothing changed.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> picture;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Keys are relative to root, such as bin/corvane, so pictures of one prefix taken at
        // different times line up.
        const std::string relative = fs::relative(it->path(), root).string();
        // symlink_status describes a link itself rather than its target, so a link is recorded as
        // a link and never followed.
        const fs::file_status status = it->symlink_status();
        // Permissions are written as a decimal number: 0755 becomes 493, which is what tests
        // compare against.
        const auto mode = std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_symlink(status))
            picture[relative] = "link -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            picture[relative] = "folder " + mode;
        else
            picture[relative] = "file " + mode + " " + readWhole(it->path().string());
    }
    return picture;
}

} // namespace corvane::testing
