/*
 * Tests UpdateEngine's check and install through CurlUpdateFetcher against a FeedServer that
 * serves an appcast and a tarball. SetUp installs version 0.1.0 under prefix_, including
 * bin/someone-else, which no release contains. release builds a Publication from releaseFiles,
 * signed by publisher_ unless another key is given, and publish serves its archive and a feed
 * built from its length and signature. Tests change the entries before signing or the served bytes
 * after it, run checkAndInstall, and compare snapshot pictures of the prefix. A FileOperations is
 * passed in where a test needs renames to fail or folders to read as not writable.
 */
#include "platform/updater/UpdateEngine.h"

#include "FeedServer.h"
#include "ReleaseFixture.h"
#include "service/CurlUpdateFetcher.h"
#include "tests/support/ChildProcess.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace testing;
using Code = UpdateStatus::Code;

std::string appcastItem(const std::string& version, const std::string& url, std::uint64_t length,
                        const std::string& signature) {
    // Release notes go inside CDATA; the engine is expected to hand them back without the wrapper,
    // as TheNewestOfSeveralReleasesIsOffered checks.
    return "<item><title>Version " + version + "</title><sparkle:version>" + version +
           "</sparkle:version><description><![CDATA[<p>What is new in " + version +
           "</p>]]></description><enclosure url=\"" + url + "\" length=\"" +
           std::to_string(length) + "\" type=\"application/octet-stream\" sparkle:edSignature=\"" +
           signature + "\"/></item>";
}

std::string appcast(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>corvane</title>" +
           items + "</channel></rss>\n";
}

// The files of a release, as the package lays them out under its prefix.
std::vector<TarEntry> releaseFiles(const std::string& version, const std::string& publicKey,
                                   const std::string& feed) {
    using K = TarEntry::Kind;
    // Seven files. The last is an icon under share/icons that the old installation lacks, so
    // installing it has to make new folders.
    return {
        {"./", "", K::Folder, 0755},
        {"./bin/", "", K::Folder, 0755},
        {"./bin/corvane", "panel " + version, K::File, 0755},
        {"./libexec/corvane/corvaneHelper", "agent " + version, K::File, 0755},
        {"./libexec/corvane/CorvaneRestarter", "restarter " + version, K::File, 0755},
        {"./share/corvane/Info.plist", infoPlist(version, publicKey, feed), K::File, 0644},
        {"./share/corvane/corvane.png", "picture " + version, K::File, 0644},
        {"./share/applications/corvane.desktop", "desktop " + version, K::File, 0644},
        {"./share/icons/hicolor/48x48/apps/corvane.png", "icon " + version, K::File, 0644},
    };
}

// What a test publishes: the tarball's entries, then the bytes served and
// the feed that announces them. Each case changes one thing.
struct Publication {
    // entries is what was packed, tarball and signature are the bytes and the signature over them,
    // length is what the feed announces, and archive and feed are the replies served. A change
    // after release touches only its own field, so the served body can differ from what was
    // signed.
    std::vector<TarEntry> entries;
    std::string tarball;
    std::string signature;
    std::uint64_t length = 0;
    FeedServer::Reply archive;
    FeedServer::Reply feed;
};

class UpdateEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = folder_.path() + "/prefix";
        installOld(publisher_.publicKeyBase64());
    }

    void installOld(const std::string& publicKey) {
        writeFile(prefix_ + "/bin/corvane", "panel 0.1.0", 0755);
        writeFile(prefix_ + "/bin/someone-else", "another program's file", 0755);
        writeFile(prefix_ + "/libexec/corvane/corvaneHelper", "agent 0.1.0", 0755);
        writeFile(prefix_ + "/libexec/corvane/CorvaneRestarter", "restarter 0.1.0", 0755);
        writeFile(prefix_ + "/share/corvane/Info.plist",
                  infoPlist("0.1.0", publicKey, server_.url("/appcast.xml")));
        writeFile(prefix_ + "/share/corvane/corvane.png", "picture 0.1.0");
        writeFile(prefix_ + "/share/applications/corvane.desktop", "desktop 0.1.0");
    }

    Publication release(const std::string& version,
                        const std::function<void(std::vector<TarEntry>&)>& changeEntries = {},
                        const KeyPair* signer = nullptr) {
        Publication p;
        p.entries =
            releaseFiles(version, publisher_.publicKeyBase64(), server_.url("/appcast.xml"));
        if (changeEntries)
            changeEntries(p.entries);
        // The signature and length come from the tarball as packed, before any case alters what is
        // served.
        p.tarball = makeTarball(p.entries);
        // A stranger's signature over the right bytes tests that only the installed key is
        // accepted.
        p.signature = (signer != nullptr ? *signer : publisher_).sign(p.tarball);
        p.length = p.tarball.size();
        p.archive.body = p.tarball;
        p.feed.contentType = "application/rss+xml";
        return p;
    }

    void publish(Publication& p, const std::string& version) {
        // A feed body set by a case is served as is; otherwise the item is built now, from length
        // and signature as the case may have changed them.
        if (p.feed.body.empty())
            p.feed.body = appcast(appcastItem(
                version, server_.url("/corvane-" + version + ".tar.gz"), p.length, p.signature));
        server_.set("/appcast.xml", p.feed);
        server_.set("/corvane-" + version + ".tar.gz", p.archive);
    }

    // Returns the first failing step's status, so a failed check never reaches install.
    UpdateStatus checkAndInstall(FileOperations files = FileOperations::system()) {
        UpdateEngine engine(prefix_, fetcher_, std::move(files));
        UpdateEngine::Check found = engine.check();
        if (!found.status.ok())
            return found.status;
        // The empty braces are default install options; cancel_ stays false throughout.
        return engine.install(found, {}, cancel_);
    }

    TemporaryFolder folder_;
    std::string prefix_;
    KeyPair publisher_;
    FeedServer server_;
    CurlUpdateFetcher fetcher_;
    std::atomic<bool> cancel_{false};
};

TEST_F(UpdateEngineTest, ANewerVersionReplacesTheInstalledFilesAndLeavesOthersAlone) {
    Publication p = release("0.2.0");
    publish(p, "0.2.0");

    const UpdateStatus status = checkAndInstall();

    ASSERT_EQ(status.code, Code::Installed) << status.message;
    EXPECT_EQ(status.message, "corvane 0.2.0 is installed.");
    // Taken after the install, for the mode check and the leftover check below.
    std::map<std::string, std::string> expected = snapshot(prefix_);
    EXPECT_EQ(readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
    EXPECT_EQ(readWhole(prefix_ + "/libexec/corvane/corvaneHelper"), "agent 0.2.0");
    EXPECT_EQ(readWhole(prefix_ + "/libexec/corvane/CorvaneRestarter"), "restarter 0.2.0");
    EXPECT_EQ(readWhole(prefix_ + "/share/icons/hicolor/48x48/apps/corvane.png"), "icon 0.2.0");
    // A file no release contains is left as it was.
    EXPECT_EQ(readWhole(prefix_ + "/bin/someone-else"), "another program's file");
    // 493 is 0755 in decimal, as snapshot records it, so the executable bits came through from the
    // tarball.
    EXPECT_EQ(expected["bin/corvane"], "file 493 panel 0.2.0"); // 0755 kept
    EXPECT_EQ(InstalledBundle::read(prefix_).bundle.version, "0.2.0");
    // Nothing of the staging or the backup stays behind.
    for (const auto& [path, what] : expected)
        EXPECT_EQ(path.find(".update-"), std::string::npos) << path;
}

TEST_F(UpdateEngineTest, WhatFailsAnyCheckIsRefusedAndNothingChanges) {
    KeyPair stranger;
    using K = TarEntry::Kind;
    struct Case {
        const char* name;
        std::function<void(std::vector<TarEntry>&)> changeEntries;
        std::function<void(Publication&)> changeServed;
        Code expected;
        std::string inMessage;
        // When true, the tarball is signed by stranger instead of publisher_.
        bool signedByStranger = false;
    };
    // changeEntries edits the entries before they are packed and signed, so those archives carry a
    // valid signature and must be refused for their contents. changeServed edits the publication
    // after signing, so its bytes, length or signature disagree. For example, length -= 1
    // announces one byte fewer than is served, and resizing the body by -100 serves fewer bytes
    // than announced.
    const std::vector<Case> cases = {
        {"one flipped byte",
         {},
         [](Publication& p) { p.archive.body[p.archive.body.size() / 2] ^= 0x01; },
         Code::BadSignature,
         "does not match its signature"},
        {"signed with another key",
         {},
         {},
         Code::BadSignature,
         "does not match its signature",
         true},
        {"no signature in the feed",
         {},
         [](Publication& p) { p.signature.clear(); },
         Code::BadSignature,
         "carries no signature"},
        {"short download",
         {},
         [](Publication& p) { p.archive.body.resize(p.archive.body.size() - 100); },
         Code::ShortDownload,
         "ended after"},
        {"connection dropped halfway",
         {},
         [](Publication& p) { p.archive.cutAfter = p.archive.body.size() / 2; },
         Code::DownloadFailed,
         "failed"},
        {"longer than announced",
         {},
         [](Publication& p) { p.length -= 1; },
         Code::WrongLength,
         "longer than"},
        {"no length announced",
         {},
         [](Publication& p) { p.length = 0; },
         Code::WrongLength,
         "gives no length"},
        {"archive 404",
         {},
         [](Publication& p) { p.archive.status = 404; },
         Code::DownloadFailed,
         "HTTP 404"},
        {"a ../ entry",
         [](std::vector<TarEntry>& e) {
             // prefix_ is folder_/prefix, so ../x would land at folder_/x, which the end of the
             // loop checks does not exist.
             e.push_back({"../x", "escaped", K::File, 0644});
         },
         {},
         Code::UnsafeArchiveEntry,
         "\"../x\""},
        {"a .. inside a path",
         [](std::vector<TarEntry>& e) {
             // Read as text, share/../../x also resolves to folder_/x, outside the prefix.
             e.push_back({"share/../../x", "escaped", K::File, 0644});
         },
         {},
         Code::UnsafeArchiveEntry,
         "\"..\""},
        {"an absolute path",
         [](std::vector<TarEntry>& e) {
             e.push_back({"/tmp/corvane-x", "abs", K::File, 0644});
         },
         {},
         Code::UnsafeArchiveEntry,
         "absolute path"},
        {"a link leading outside",
         [](std::vector<TarEntry>& e) {
             e.push_back({"share/corvane/passwd", "../../../etc/passwd", K::Symlink, 0777});
         },
         {},
         Code::UnsafeArchiveEntry,
         "link"},
        {"a link to an absolute path",
         [](std::vector<TarEntry>& e) {
             e.push_back({"bin/sh", "/bin/sh", K::Symlink, 0777});
         },
         {},
         Code::UnsafeArchiveEntry,
         "link"},
        {"a link that leaves through another link",
         [](std::vector<TarEntry>& e) {
             // Each link alone stays inside: c, in share/q, points to share, and e read as text,
             // share/q/c/../../.., ends at the prefix root. Followed through c, e becomes
             // share/../../.., which is above the prefix, so links must be resolved in turn.
             e.push_back({"share/q/c", "..", K::Symlink, 0777});
             e.push_back({"share/q/e", "c/../../..", K::Symlink, 0777});
         },
         {},
         Code::UnsafeArchiveEntry,
         "\"share/q/e\""},
        {"a file written through a link",
         [](std::vector<TarEntry>& e) {
             // to-bin points at prefix/bin, so the next entry would overwrite bin/corvane by way
             // of the link.
             e.push_back({"share/to-bin", "../bin", K::Symlink, 0777});
             e.push_back({"share/to-bin/corvane", "sneaked in", K::File, 0755});
         },
         {},
         Code::UnsafeArchiveEntry,
         "goes through the link"},
        {"a hard link outside",
         [](std::vector<TarEntry>& e) {
             e.push_back({"bin/hard", "../../etc/passwd", K::Hardlink, 0644});
         },
         {},
         Code::UnsafeArchiveEntry,
         "hard link"},
        {"a device file",
         [](std::vector<TarEntry>& e) {
             // A character device carries no data; it has to be refused by its kind alone.
             e.push_back({"bin/null", "", K::CharDevice, 0666});
         },
         {},
         Code::UnsafeArchiveEntry,
         "character device"},
        {"not an archive",
         {},
         [](Publication& p) { p.archive.body = std::string(p.archive.body.size(), 'x'); },
         Code::BadSignature,
         "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh publication for each case, so one case's changes never carry into the next;
        // publish replaces the feed and archive on the server.
        Publication p = release("0.2.0", c.changeEntries, c.signedByStranger ? &stranger : nullptr);
        if (c.changeServed)
            c.changeServed(p);
        publish(p, "0.2.0");
        // Taken after publishing but before the attempt, so any change the attempt makes to the
        // prefix shows in the comparison.
        const std::map<std::string, std::string> before = snapshot(prefix_);

        const UpdateStatus status = checkAndInstall();

        EXPECT_EQ(status.code, c.expected)
            << UpdateStatus::name(status.code) << ": " << status.message;
        EXPECT_NE(status.message.find(c.inMessage), std::string::npos) << status.message;
        EXPECT_EQ(snapshot(prefix_), before);
        // Where the two ../ cases would have written if extraction had gone ahead.
        EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/x"));
    }
}

TEST_F(UpdateEngineTest, AFeedThatIsNoFeedIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        FeedServer::Reply feed;
        Code expected;
        std::string inMessage;
    };
    // A 404, an HTML page sent with 200, XML whose root is not rss, and XML cut off before its
    // closing tags; each needs its own code and reason.
    const std::vector<Case> cases = {
        {"404",
         {404, "text/html", "<html><body>Not Found</body></html>"},
         Code::FeedHttpError,
         "answered HTTP 404"},
        {"an HTML page",
         {200, "text/html", "<!DOCTYPE html>\n<html><head><title>Hello</title></head></html>"},
         Code::NotAnAppcast,
         "is a web page, not an update feed"},
        {"XML that is no RSS",
         {200, "text/xml", "<feed><entry/></feed>"},
         Code::NotAnAppcast,
         "not an RSS update feed"},
        {"broken XML",
         {200, "text/xml", "<rss><channel><item>"},
         Code::NotAnAppcast,
         "not readable XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set("/appcast.xml", c.feed);
        const std::map<std::string, std::string> before = snapshot(prefix_);
        const UpdateStatus status = checkAndInstall();
        EXPECT_EQ(status.code, c.expected) << status.message;
        EXPECT_NE(status.message.find(c.inMessage), std::string::npos) << status.message;
        EXPECT_EQ(snapshot(prefix_), before);
    }
}

TEST_F(UpdateEngineTest, NothingNewerMeansUpToDate) {
    // 0.1 counts as equal to the installed 0.1.0, and 0.0.9 as older, so neither is offered.
    for (const std::string offered : {"0.1.0", "0.1", "0.0.9"}) {
        SCOPED_TRACE(offered);
        Publication p = release(offered);
        publish(p, offered);
        UpdateEngine engine(prefix_, fetcher_);
        const UpdateEngine::Check found = engine.check();
        EXPECT_EQ(found.status.code, Code::UpToDate);
        EXPECT_EQ(found.status.message,
                  "You're up to date: corvane 0.1.0 is the newest version available.");
        EXPECT_FALSE(found.update);
        // The archive is never requested once the check finds nothing newer.
        EXPECT_EQ(server_.requests("/corvane-" + offered + ".tar.gz"), 0);
    }
}

TEST_F(UpdateEngineTest, TheNewestOfSeveralReleasesIsOffered) {
    // Compared part by part as numbers, 0.10.0 is newer than 0.9.0 even though it is not the first
    // item; only check runs here, so length 1 and signature s are never tested.
    const std::string feed = appcast(appcastItem("0.9.0", server_.url("/a"), 1, "s") +
                                     appcastItem("0.10.0", server_.url("/b"), 1, "s") +
                                     appcastItem("0.2.0", server_.url("/c"), 1, "s"));
    server_.set("/appcast.xml", {200, "application/rss+xml", feed});
    UpdateEngine engine(prefix_, fetcher_);
    const UpdateEngine::Check found = engine.check();
    ASSERT_TRUE(found.status.ok()) << found.status.message;
    EXPECT_EQ(found.update->version, "0.10.0");
    EXPECT_EQ(found.update->url, server_.url("/b"));
    EXPECT_EQ(found.update->releaseNotes, "<p>What is new in 0.10.0</p>");
}

TEST_F(UpdateEngineTest, AFailureHalfwayThroughReplacingPutsTheOldVersionBackWhole) {
    Publication p = release("0.2.0");
    publish(p, "0.2.0");
    const std::map<std::string, std::string> before = snapshot(prefix_);
    // The last new file, in folders made for it, fails to take its place
    // after every other old file was moved aside and its new one put in.
    FileOperations files = FileOperations::system();
    // Counts renames that move a file from a staging path containing /new/ into the prefix; the
    // condition short-circuits, so placed rises only for those renames.
    int placed = 0;
    auto rename = files.rename;
    files.rename = [&](const std::string& from, const std::string& to) {
        // The seventh such rename, the last of the release's seven files, fails with EIO; every
        // other rename goes to the real function.
        if (from.find("/new/") != std::string::npos && to.rfind(prefix_, 0) == 0 && ++placed == 7) {
            errno = EIO;
            return -1;
        }
        return rename(from, to);
    };

    const UpdateStatus status = checkAndInstall(files);

    EXPECT_EQ(status.code, Code::InstallFailed) << status.message;
    EXPECT_NE(status.message.find("The old version is back in place."), std::string::npos)
        << status.message;
    // Shows the failure came where intended, at the last new file.
    EXPECT_EQ(placed, 7);
    // Equal pictures mean the six placed files were swapped back for the old ones and the folders
    // made for the icon were removed.
    EXPECT_EQ(snapshot(prefix_), before);
}

TEST_F(UpdateEngineTest, APrefixTheUserCannotWriteIsLeftToThePackageManager) {
    Publication p = release("0.2.0");
    publish(p, "0.2.0");
    const std::map<std::string, std::string> before = snapshot(prefix_);
    // Root may write anywhere, so the test says which folders are read-only.
    FileOperations files = FileOperations::system();
    // Every folder reads as not writable, whatever its real permissions.
    files.writable = [](const std::string&) { return false; };
    UpdateEngine engine(prefix_, fetcher_, files);

    const UpdateEngine::Check found = engine.check();

    EXPECT_EQ(found.status.code, Code::PrefixNotWritable);
    // The check still finds the newer version and names it, pointing the user to the package
    // manager instead.
    EXPECT_NE(found.status.message.find("corvane 0.2.0 is available"), std::string::npos);
    EXPECT_NE(found.status.message.find("package manager"), std::string::npos);
    // install is handed a Check rebuilt from the found bundle and update with a default status,
    // and it still refuses, so writability is tested again at install time.
    EXPECT_EQ(engine.install({UpdateStatus(), found.bundle, found.update}, {}, cancel_).code,
              Code::PrefixNotWritable);
    // Neither the check nor the refused install downloads the archive.
    EXPECT_EQ(server_.requests("/corvane-0.2.0.tar.gz"), 0);
    EXPECT_EQ(snapshot(prefix_), before);
}

TEST_F(UpdateEngineTest, WithoutAUsableKeyNothingIsDownloaded) {
    // An empty key, text that is not base64, and valid base64 of 16 bytes, half of the 32 an
    // Ed25519 key needs.
    for (const std::string& key :
         {std::string(), std::string("not base64!"), base64("sixteen bytes!!!")}) {
        SCOPED_TRACE(key);
        // Rewrites the installed Info.plist with this case's key; the release itself still carries
        // publisher_'s key.
        installOld(key);
        Publication p = release("0.2.0");
        publish(p, "0.2.0");
        EXPECT_EQ(checkAndInstall().code, Code::NoPublicKey);
        EXPECT_EQ(server_.requests("/corvane-0.2.0.tar.gz"), 0);
        EXPECT_EQ(readWhole(prefix_ + "/bin/corvane"), "panel 0.1.0");
    }
}

TEST_F(UpdateEngineTest, PlainHttpToAnotherHostIsRefusedBeforeAnyTraffic) {
    UpdateEngine engine(prefix_, fetcher_);
    // The feed URL is passed in instead of read from Info.plist, and its scheme and host alone
    // make the check refuse it.
    const UpdateEngine::Check found = engine.check("http://updates.example.com/appcast.xml");
    EXPECT_EQ(found.status.code, Code::FeedUnreachable);
    EXPECT_NE(found.status.message.find("plain http is allowed only on 127.0.0.1"),
              std::string::npos)
        << found.status.message;
}

TEST_F(UpdateEngineTest, NoInstallationNoCheck) {
    // The folder has no share/corvane/Info.plist, so check stops at reading the installation.
    UpdateEngine engine(folder_.path() + "/empty", fetcher_);
    const UpdateEngine::Check found = engine.check();
    EXPECT_EQ(found.status.code, Code::NotInstalled);
    EXPECT_NE(found.status.message.find("Info.plist does not exist"), std::string::npos);
}

} // namespace
} // namespace corvane
